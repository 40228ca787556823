// CJPEG_LS: object and buffers, coding parameters and tables, stream and bit layer, marker
// segments, and the encoding and decoding drivers.
#include "JPEG_LS_impl.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

namespace {
constexpr int kSOI = 0xFFD8, kEOI = 0xFFD9, kSOS = 0xFFDA, kDRI = 0xFFDD, kSOF55 = 0xFFF7,
              kLSE = 0xFFF8, kRST0 = 0xFFD0;

int smallest_pow2_at_least(int minimum, int value) {
  int b = minimum;
  while ((1 << b) < value && b < 30) ++b;
  return b;
}
}  // namespace

const int CJPEG_LS::J[32] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2,  2,  3,  3,  3,  3,
                             4, 4, 5, 5, 6, 6, 7, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// ============================================================ object

CJPEG_LS::CJPEG_LS() {
  // Everything is plain data: clear it wholesale, then set what is not zero.
  std::memset(static_cast<void*>(&m_type), 0,
              reinterpret_cast<char*>(&m_imgFull[5] + 1) - reinterpret_cast<char*>(&m_type));
  m_T1 = m_T2 = m_T3 = -1;
  m_buff = m_negbuff + 4;
  m_msgfile = nullptr;
  if (const char* path = std::getenv("JPEG_LS_MSGFILE")) m_msgfile = std::fopen(path, "at");
  createzeroLUT();
}

CJPEG_LS::~CJPEG_LS() {
  encode_freebuffers();
  decode_freebuffers();
  free_headers();
  free_qtables();
  if (m_msgfile) std::fclose(m_msgfile);
}

void CJPEG_LS::msg(const char* fmt, ...) {
  if (!m_msgfile) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(m_msgfile, fmt, ap);
  va_end(ap);
}

void* CJPEG_LS::safealloc(size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) msg("Error:safealloc: Out of memory. Aborting...\n");
  return p;
}

void* CJPEG_LS::safecalloc(size_t count, size_t size) {
  void* p = std::calloc(count ? count : 1, size ? size : 1);
  if (!p) msg("Error:safecalloc: Out of memory. Aborting...\n");
  return p;
}

jpeg_ls* CJPEG_LS::free_jpeg_ls_header(jpeg_ls* h) {
  if (!h) return nullptr;
  for (auto& t : h->TABLE) std::free(t);
  std::free(h);
  return nullptr;
}

void CJPEG_LS::free_headers() {
  m_head_frame = free_jpeg_ls_header(m_head_frame);
  for (auto& s : m_head_scan) s = free_jpeg_ls_header(s);
}

int CJPEG_LS::alloc_headers(int scans) {
  free_headers();
  m_head_frame = static_cast<jpeg_ls*>(safecalloc(1, sizeof(jpeg_ls)));
  if (!m_head_frame) return JLS_ERR_NOMEM;
  for (int i = 0; i < scans && i < 6; ++i) {
    m_head_scan[i] = static_cast<jpeg_ls*>(safecalloc(1, sizeof(jpeg_ls)));
    if (!m_head_scan[i]) return JLS_ERR_NOMEM;
  }
  return 0;
}

double CJPEG_LS::get_utime() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

int CJPEG_LS::check_image_type(const char* type) {
  if (!type || !*type) return 0;
  if (std::strncmp(type, "GRAY", 4) == 0 || std::strncmp(type, "GREY", 4) == 0) {
    long n = std::strtol(type + 4, nullptr, 10);
    return (n >= 8 && n <= 16) ? 0x100 + static_cast<int>(n) : 0;
  }
  int r = 0, g = 0, b = 0, a = 0;
  for (const char* p = type; *p; ++p) {
    switch (*p) {
      case 'R': ++r; break;
      case 'G': ++g; break;
      case 'B': ++b; break;
      case 'A':
      case '0': ++a; break;
      default: return 0;
    }
  }
  if (r != 1 || g != 1 || b != 1) return 0;
  if (a == 0) return 0x218;
  if (a == 1) return 0x220;
  return 0;
}

int CJPEG_LS::check_image_type(int bpp, int comps) {
  if (comps == 1) {
    if (bpp <= 8) return 0x108;
    if (bpp <= 16) return 0x110;
    return 0;
  }
  if (comps == 3) return 0x218;
  if (comps == 4) return 0x220;
  return 0;
}

int CJPEG_LS::bytesize_image_type(int code) {
  int n = code & 0xFF;
  return n ? (n - 1) / 8 + 1 : 0;
}

void CJPEG_LS::JLSDecoderParam(int* cols, int* rows, int* bpp, int* comps) {
  if (m_type == 0) return;
  if (cols) *cols = m_columns;
  if (rows) *rows = m_rows;
  if (bpp) *bpp = m_bpp;
  if (comps) *comps = m_components;
}

// ============================================================ image and line buffers

void CJPEG_LS::encodeInitInBuffer(const unsigned char* data, int len, int slot) {
  // Without data (or with a negative length) the slot is empty, never the last call's buffer.
  m_imgIn[slot] = (data && len > 0) ? data : nullptr;
  m_imgBufferSize[slot] = (data && len > 0) ? len : 0;
  m_imgBufferCnt[slot] = 0;
}

void CJPEG_LS::decodeInitOutBuffer(unsigned char* data, int cap, int slot) {
  m_imgBuffer[slot] = (data && cap > 0) ? data : nullptr;
  m_imgBufferSize[slot] = (data && cap > 0) ? cap : 0;
  m_imgBufferCnt[slot] = 0;
  m_imgFull[slot] = 0;
}

int CJPEG_LS::read_one_line(pixel* dst, int n, int slot) {
  const int width = m_bpp16 ? 2 : 1;
  const long long need = static_cast<long long>(n) * width;
  if (need > m_imgBufferSize[slot] - m_imgBufferCnt[slot]) {
    msg("Input data is truncated\n.");
    return -1;
  }
  const unsigned char* src = m_imgIn[slot] + m_imgBufferCnt[slot];
  if (width == 2) {
    for (int i = 0; i < n; ++i) dst[i] = static_cast<pixel>(src[2 * i] | (src[2 * i + 1] << 8));
  } else {
    for (int i = 0; i < n; ++i) dst[i] = src[i];
  }
  m_imgBufferCnt[slot] += static_cast<int>(need);
  return static_cast<int>(need);
}

int CJPEG_LS::write_one_line(const pixel* src, int n, int slot) {
  const jpeg_ls* scan = m_head_scan[0];
  const int room = m_imgBufferSize[slot] - m_imgBufferCnt[slot];
  unsigned char* dst = m_imgBuffer[slot] + m_imgBufferCnt[slot];
  if (scan && scan->need_table) {
    if (m_bpp16) {
      msg("Sorry, mapping tables are only supported for 8 bpp images in this implementation.\n");
      return JLS_ERR_MAPPING;
    }
    const unsigned* table = (scan->TID >= 0 && scan->TID < 6) ? scan->TABLE[scan->TID] : nullptr;
    const int wt = scan->Wt;
    if (!table || wt < 1 || wt > 3) return JLS_ERR_MAPPING;
    int fit = room / wt;
    if (fit > n) fit = n;
    for (int i = 0; i < fit; ++i) {
      if (src[i] > scan->MAXTAB) return JLS_ERR_MAPPING;
      const unsigned v = table[src[i]];
      if (wt == 1) {
        dst[0] = static_cast<unsigned char>(v);
      } else if (wt == 2) {
        dst[0] = static_cast<unsigned char>(v);
        dst[1] = static_cast<unsigned char>(v >> 8);
      } else {
        dst[0] = static_cast<unsigned char>(v >> 16);
        dst[1] = static_cast<unsigned char>(v >> 8);
        dst[2] = static_cast<unsigned char>(v);
      }
      dst += wt;
    }
    if (fit < n) m_imgFull[slot] = 1;
    m_imgBufferCnt[slot] += fit * wt;
    return fit * wt;
  }
  const int width = m_bpp16 ? 2 : 1;
  int fit = room / width;
  if (fit > n) fit = n;
  if (width == 2) {
    for (int i = 0; i < fit; ++i) {
      dst[2 * i] = static_cast<unsigned char>(src[i]);
      dst[2 * i + 1] = static_cast<unsigned char>(src[i] >> 8);
    }
  } else {
    for (int i = 0; i < fit; ++i) dst[i] = static_cast<unsigned char>(src[i]);
  }
  if (fit < n) m_imgFull[slot] = 1;
  m_imgBufferCnt[slot] += fit * width;
  return fit * width;
}

// Two zero-filled lines per component (per-component layout) or two interleaved lines, with
// the line pointers one sample (one pixel) into them for the left neighbours.
int CJPEG_LS::alloc_lines(int layout, int comps, pixel* (&lines)[2], pixel* (&clines)[6][2]) {
  free_lines(lines, clines);
  const int n = layout ? (comps < 6 ? comps : 6) : 1;
  for (int i = 0; i < n; ++i) {
    pixel** pair = layout ? clines[i] : lines;
    const size_t len = layout ? static_cast<size_t>(m_c_columns[i]) + 3
                              : (static_cast<size_t>(m_columns) + 3) * comps;
    for (int k = 0; k < 2; ++k) {
      pair[k] = static_cast<pixel*>(safecalloc(len, sizeof(pixel)));
      if (!pair[k]) return JLS_ERR_NOMEM;
    }
    if (layout) {
      m_c_pscanline[i] = pair[0] + 1;
      m_c_cscanline[i] = pair[1] + 1;
    } else {
      m_pscanline = pair[0] + comps;
      m_cscanline = pair[1] + comps;
    }
  }
  return 0;
}

void CJPEG_LS::free_lines(pixel* (&lines)[2], pixel* (&clines)[6][2]) {
  for (auto& l : lines) {
    std::free(l);
    l = nullptr;
  }
  for (auto& c : clines)
    for (auto& l : c) {
      std::free(l);
      l = nullptr;
    }
}

int CJPEG_LS::encode_initbuffers(int layout, int comps) {
  if (alloc_lines(layout, comps, m_encLine, m_encCLine) != 0) return JLS_ERR_NOMEM;
  bitoinit();
  return 0;
}

int CJPEG_LS::decode_initbuffers(int layout, int comps) {
  if (alloc_lines(layout, comps, m_decLine, m_decCLine) != 0) return JLS_ERR_NOMEM;
  createzeroLUT();
  return 0;
}

void CJPEG_LS::encode_freebuffers() { free_lines(m_encLine, m_encCLine); }

void CJPEG_LS::decode_freebuffers() { free_lines(m_decLine, m_decCLine); }

int CJPEG_LS::encode_closebuffers(int) {
  bitoflush();
  for (auto& l : m_encLine) {
    std::free(l);
    l = nullptr;
  }
  return m_jlsBufferCnt;
}

void CJPEG_LS::decode_closebuffers(int) {
  for (auto& l : m_decLine) {
    std::free(l);
    l = nullptr;
  }
}

void CJPEG_LS::encode_swaplines() {
  pixel* t = m_pscanline;
  m_pscanline = m_cscanline;
  m_cscanline = t;
}

void CJPEG_LS::encode_c_swaplines(int i) {
  pixel* t = m_c_pscanline[i];
  m_c_pscanline[i] = m_c_cscanline[i];
  m_c_cscanline[i] = t;
}

void CJPEG_LS::decode_swaplines() { encode_swaplines(); }
void CJPEG_LS::decode_c_swaplines(int i) { encode_c_swaplines(i); }

void CJPEG_LS::zero_encoder_previous() {
  if (m_multi) {
    for (int i = 0; i < m_components && i < 6; ++i)
      if (m_c_pscanline[i])
        std::memset(m_c_pscanline[i] - 1, 0, (static_cast<size_t>(m_c_columns[i]) + 3) * sizeof(pixel));
  } else if (m_pscanline) {
    std::memset(m_pscanline - m_components, 0,
                (static_cast<size_t>(m_columns) + 3) * m_components * sizeof(pixel));
  }
}

void CJPEG_LS::zero_decoder_previous() { zero_encoder_previous(); }

// ============================================================ coding parameters and tables

void CJPEG_LS::set_derived(int alpha, int near_) {
  m_alpha = alpha;
  m_ceil_half_alpha = (alpha + 1) / 2;
  m_highmask = -alpha;
  m_NEAR = near_;
  m_lossy = near_ > 0;
  m_bpp = smallest_pow2_at_least(2, alpha);
  if (m_lossy) {
    m_qdiv_near = 2 * near_ + 1;
    m_range = (alpha + 4 * near_) / m_qdiv_near;
    m_beta = m_range * m_qdiv_near;
    m_qbeta = m_range;
    m_ceil_half_qbeta = (m_range + 1) / 2;
    m_negNEAR = -near_;
    m_alpha1eps = alpha - 1 + near_;
    msg("Near-lossless mode: NEAR = %d  beta = %d  qbeta = %d\n", near_, m_beta, m_qbeta);
  } else {
    m_qdiv_near = 1;
    m_range = alpha;
    m_beta = m_qbeta = alpha;
    m_ceil_half_qbeta = m_ceil_half_alpha;
    m_negNEAR = 0;
    m_alpha1eps = alpha - 1;
  }
  m_qbpp = smallest_pow2_at_least(1, m_range);
  const int limit = m_bpp < 8 ? 2 * (m_bpp + 8) : 4 * m_bpp;
  m_limit = limit - m_qbpp - 1;
  m_lutmax = alpha <= 256 ? 256 : LUTMAX;
  m_bpp16 = alpha > 256;
}

void CJPEG_LS::set_thresholds(int alpha, int near_, int* t1, int* t2, int* t3) {
  if (alpha <= 0) return;
  const int factor = ((alpha < 4096 ? alpha : 4096) + 127) / 256;
  int b1, b2, b3;
  if (factor >= 1) {
    b1 = factor + 2 + 3 * near_;
    b2 = 4 * factor + 3 + 5 * near_;
    b3 = 17 * factor + 4 + 7 * near_;
  } else {
    const int l = 256 / alpha;
    b1 = (3 / l > 2 ? 3 / l : 2) + 3 * near_;
    b2 = (7 / l > 3 ? 7 / l : 3) + 5 * near_;
    b3 = (21 / l > 4 ? 21 / l : 4) + 7 * near_;
  }
  if (*t1 <= 0) {
    *t1 = b1;
    if (*t1 < near_ + 1 || *t1 > alpha - 1) *t1 = near_ + 1;
  }
  if (*t2 <= 0) {
    *t2 = b2;
    if (*t2 < *t1 || *t2 > alpha - 1) *t2 = *t1;
  }
  if (*t3 <= 0) {
    *t3 = b3;
    if (*t3 < *t2 || *t3 > alpha - 1) *t3 = *t2;
  }
}

int CJPEG_LS::check_compatibility(const jpeg_ls* frame, const jpeg_ls* scan, int scanIndex) {
  if (scan->color_mode > 2) {
    msg("Color mode %d not supported\n", scan->color_mode);
    return -301;
  }
  if (frame->columns <= 0 || frame->rows <= 0) {
    msg("Image size must be positive for this implementation.\n");
    return -302;
  }
  if (frame->alp < 4) {
    msg("Alphabet size must be >= 4, got %d\n", frame->alp);
    return -303;
  }
  if (!(scan->_near < scan->T1 && scan->T1 <= scan->T2 && scan->T2 <= scan->T3 &&
        scan->T3 < scan->alp)) {
    msg("Bad thresholds: must be %d <= T1 <= T2 <= T3 <= %d\n", scan->_near + 1, scan->alp - 1);
    return -304;
  }
  if (frame->comp >= 256) {
    msg("Too many components (must be less than 255)\n");
    return -305;
  }
  if (scan->_near >= scan->alp) {
    msg("Error for near-lossless must be smaller than alphabet (%d), got %d", scan->alp,
        scan->_near);
    return -306;
  }
  if (scan->RES < 3 || scan->RES >= (scan->alp > 256 ? scan->alp : 256)) {
    msg("Reset parameter must be between %d and %d\n", 3, scan->alp - 1);
    return -307;
  }
  for (int i = 0; i < frame->comp && i < 6; ++i) {
    if (frame->comp_ids[i] != i + 1) {
      msg("Components id in frame not compatible with this implementation.\n");
      return -308;
    }
  }
  if (scan->color_mode != 0 || frame->comp == 1) {
    if (scan->comp != frame->comp) {
      msg("In this implementation, when single scan, all components must be in the scan.\n");
      return -309;
    }
    for (int i = 0; i < scan->comp && i < 6; ++i) {
      if (scan->comp_ids[i] != i + 1) {
        msg("Components id in single scan not compatible with this implementation.\n");
        return -310;
      }
    }
  } else {
    if (scan->comp != 1) {
      msg("Only 1 component per scan for plane interleaved mode\n");
      return -311;
    }
    if (scan->comp_ids[0] != scanIndex + 1) {
      msg("Components id in multiple scan not compatible with this implementation.\n");
      return -312;
    }
  }
  return 0;
}

int CJPEG_LS::prepareLUTs() {
  const int h = m_lutmax;
  const int m = h < m_alpha ? h : m_alpha;
  if (m_T3 >= m) {
    msg("Sorry, current implementation does not support threshold T3 > %d, got %d\n", m - 1, m_T3);
    return -201;
  }
  for (int i = 0; i < 3; ++i) m_lutp[i] = &m_vLUT[i][h];
  const bool all_zero = m_lossy && m_NEAR >= m_alpha - 1;
  for (int d = -(m - 1); d <= m - 1; ++d) {
    int r;
    if (all_zero) {
      r = 0;
    } else if (d <= -m_T3) {
      r = 7;
    } else if (d <= -m_T2) {
      r = 5;
    } else if (d <= -m_T1) {
      r = 3;
    } else if (d < -m_NEAR) {
      r = 1;
    } else if (d <= m_NEAR) {
      r = 0;
    } else if (d < m_T1) {
      r = 2;
    } else if (d < m_T2) {
      r = 4;
    } else if (d < m_T3) {
      r = 6;
    } else {
      r = 8;
    }
    m_lutp[0][d] = 81 * r;
    m_lutp[1][d] = 9 * r;
    m_lutp[2][d] = r;
  }
  // Context map: each unfilled index gets the next number, its mirror the negated one.
  std::memset(m_classmap, 0, sizeof m_classmap);
  bool done[729] = {};
  done[0] = true;
  int next = 0;
  for (int idx = 1; idx < 729; ++idx) {
    if (done[idx]) continue;
    const int q1 = idx / 81, q2 = (idx / 9) % 9, q3 = idx % 9;
    const int first = q1 ? q1 : (q2 ? q2 : q3);
    const int sign = (first % 2 == 0) ? 1 : -1;
    auto neg = [](int c) { return c == 0 ? 0 : ((c % 2) ? c + 1 : c - 1); };
    const int mirror = 81 * neg(q1) + 9 * neg(q2) + neg(q3);
    ++next;
    m_classmap[idx] = sign * next;
    m_classmap[mirror] = -sign * next;
    done[idx] = done[mirror] = true;
  }
  return 0;
}

void CJPEG_LS::free_qtables() {
  std::free(m_qdiv0);
  std::free(m_qmul0);
  m_qdiv0 = m_qmul0 = m_qdiv = m_qmul = nullptr;
}

int CJPEG_LS::prepare_qtables(int alpha, int near_) {
  free_qtables();
  const size_t n = 2 * static_cast<size_t>(alpha) - 1;
  m_qdiv0 = static_cast<int*>(safecalloc(n, sizeof(int)));
  if (!m_qdiv0) {
    msg("qdiv  table\n");
    return -202;
  }
  m_qmul0 = static_cast<int*>(safecalloc(n, sizeof(int)));
  if (!m_qmul0) {
    msg("qmul  table\n");
    return -203;
  }
  m_qdiv = m_qdiv0 + alpha - 1;
  m_qmul = m_qmul0 + alpha - 1;
  const int q = 2 * near_ + 1;
  for (int e = -(alpha - 1); e <= alpha - 1; ++e) {
    m_qdiv[e] = e >= 0 ? (near_ + e) / q : -((near_ - e) / q);
    m_qmul[e] = q * e;
  }
  return 0;
}

void CJPEG_LS::init_stats(int range) {
  const int a = (range + 32) / 64 > 2 ? (range + 32) / 64 : 2;
  for (int i = 0; i < CONTEXTS; ++i) {
    m_N[i] = 1;
    m_A[i] = a;
    m_B[i] = 0;
    m_C[i] = 0;
  }
}

void CJPEG_LS::init_process_run(int) {
  for (int i = 0; i < 6; ++i) {
    m_melcstate[i] = 0;
    m_melclen[i] = J[0];
    m_melcorder[i] = 1 << J[0];
  }
  m_limit_reduce = 0;
}

// ============================================================ stream buffer and bits

void CJPEG_LS::encodeInitOutBuffer(unsigned char* data, int size) {
  m_jlsBuffer = (data && size > 0) ? data : nullptr;
  m_jlsIn = nullptr;
  m_jlsBufferSize = (data && size > 0) ? size : 0;
  m_jlsBufferCnt = 0;
  m_jlsFlag = 0;
}

void CJPEG_LS::decodeInitInBuffer(const unsigned char* data, int size) {
  m_jlsIn = (data && size > 0) ? data : nullptr;
  m_jlsBuffer = nullptr;
  m_jlsBufferSize = (data && size > 0) ? size : 0;
  m_jlsBufferCnt = 0;
  m_jlsFlag = 0;
}

int CJPEG_LS::putToJLSBuffer(int byte) {
  if (m_jlsBufferCnt >= m_jlsBufferSize) {
    msg("Error:output buffer is full.\n");
    m_jlsFlag = 1;
    return -1;
  }
  m_jlsBuffer[m_jlsBufferCnt++] = static_cast<unsigned char>(byte);
  return m_jlsBufferCnt;
}

int CJPEG_LS::writeToJLSBuffer(const void* src, int size, int count) {
  const long long n = static_cast<long long>(size) * count;
  if (size <= 0 || count <= 0) return 0;
  if (n > m_jlsBufferSize - m_jlsBufferCnt) {
    msg("Error:output buffer is full.\n");
    m_jlsFlag = 1;
    return -1;
  }
  std::memcpy(m_jlsBuffer + m_jlsBufferCnt, src, static_cast<size_t>(n));
  m_jlsBufferCnt += static_cast<int>(n);
  return static_cast<int>(n);
}

int CJPEG_LS::readFromJLSBuffer(void* dst, int size, int count) {
  if (size <= 0 || count <= 0) return 0;
  long long n = static_cast<long long>(size) * count;
  msg("size=%d cnt =%d jlsBufferCnt=%d jlsBufferSize=%d\n", size, count, m_jlsBufferCnt,
      m_jlsBufferSize);
  const long long left = m_jlsBufferSize - m_jlsBufferCnt;
  if (n > left) {
    msg("Error:input buffer is end. (%d+%lld>%d)\n", m_jlsBufferCnt, n, m_jlsBufferSize);
    m_jlsFlag = 1;
    n = left > 0 ? left : 0;
  }
  if (n > 0) std::memcpy(dst, m_jlsIn + m_jlsBufferCnt, static_cast<size_t>(n));
  m_jlsBufferCnt += static_cast<int>(n);
  return static_cast<int>(n);
}

void CJPEG_LS::bitoinit() {
  m_reg = 0;
  m_bits = 32;
  m_fp = 0;
}

void CJPEG_LS::flushbuff() {
  writeToJLSBuffer(m_buff, 1, m_fp);
  m_fp = 0;
}

void CJPEG_LS::bitoflush() {
  if (m_bits < 32) {
    // Pad the last partial byte with zero bits; a stuffed bit after 0xFF is pending here,
    // so a final 0xFF is always followed by a byte below 0x80.
    m_bits = 24;
    emit_byte();
  }
  flushbuff();
  bitoinit();
}

void CJPEG_LS::bufiinit() {
  m_foundeof = 0;
  m_eod = 0;
  m_fp = BUFSIZE;
  m_truebufsize = 0;
  std::memset(m_negbuff, 0, sizeof m_negbuff);
}

int CJPEG_LS::fillinbuff() {
  std::memcpy(m_negbuff, m_buff + BUFSIZE - 4, 4);
  const int got = readFromJLSBuffer(m_buff, 1, BUFSIZE);
  if (got < BUFSIZE) std::memset(m_buff + got, 0, static_cast<size_t>(BUFSIZE - got));
  m_truebufsize = got;
  if (got == 0) {
    if (!m_foundeof) {
      m_foundeof = 1;
    } else {
      std::fprintf(stderr, "*** Premature EOF in compressed file\n");
      m_eod = 1;
      m_fp = BUFSIZE;
      return 0;
    }
  }
  m_fp = 1;
  return m_buff[0];
}

void CJPEG_LS::bitiinit() {
  m_reg = 0;
  m_bits = 24;
  fill();
}

void CJPEG_LS::bitiflush() {
  if (m_eod) {
    m_reg = 0;
    m_bits = 0;
    return;
  }
  const int filled = 24 - m_bits;
  auto byte_bits = [this](int j) {
    const int prev = j - 1 >= -4 ? m_buff[j - 1] : 0;
    return (prev == 0xFF && m_buff[j] < 0x80) ? 7 : 8;
  };
  int d = (filled + 2) / 8;
  if (d > m_fp + 4) d = m_fp + 4;
  int given = 0;
  for (; d > 0; --d) {
    given = 0;
    for (int j = m_fp - d; j < m_fp; ++j) given += byte_bits(j);
    if (given <= filled) break;
  }
  if (d == 0) given = 0;
  m_fp -= d;
  const int discard = filled - given;
  if (discard > 0 && (m_reg >> (32 - discard)) != 0)
    std::fprintf(stderr, "bitiflush: Warning: discarding nonzero bits; reg=%08x bits=%d discard=%d\n",
                 m_reg, m_bits, discard);
  if (m_fp >= -3 && m_fp < BUFSIZE && m_buff[m_fp - 1] == 0xFF && m_buff[m_fp] == 0x00) ++m_fp;
  m_reg = 0;
  m_bits = 0;
}

void CJPEG_LS::createzeroLUT() {
  m_zeroLUT[0] = 8;
  for (int b = 1; b < 256; ++b) {
    int z = 0;
    while (!(b & (0x80 >> z))) ++z;
    m_zeroLUT[b] = static_cast<unsigned char>(z);
  }
}

void CJPEG_LS::unpadzeros() {
  if (m_bits != 24) {
    m_reg <<= (m_bits & 7);
    m_bits += m_bits % 8;
  }
}

int CJPEG_LS::read_n_bytes(int n) {
  unsigned v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned>(get_byte());
  return static_cast<int>(v);
}

bool CJPEG_LS::input_used_up() const { return m_eod || (m_jlsFlag && m_fp > m_truebufsize); }

int CJPEG_LS::seek_marker(int* marker) {
  int count = 0;
  for (;;) {
    int b = get_byte();
    if (m_eod) return -1;
    if (b != 0xFF) {
      ++count;
      continue;
    }
    int c = get_byte();
    if (m_eod) return -1;
    // Fill bytes (0xFF before a marker's 0xFF) are passed over.
    while (c == 0xFF) {
      ++count;
      c = get_byte();
      if (m_eod) return -1;
    }
    count += 2;
    if (c >= 0x80) {
      *marker = 0xFF00 | c;
      msg("seek_marker=%x count=%d iocnt=%d\n", *marker, count, m_fp);
      return count;
    }
  }
}

int CJPEG_LS::read_marker(int* marker) {
  if (input_used_up()) return -1;
  int b = get_byte();
  int c = get_byte();
  if (input_used_up()) return -1;
  if (b == 0xFF) {
    *marker = 0xFF00 | c;
    return 2;
  }
  std::fprintf(stderr, "read_marker: Expected marker, got %04x\n", (b << 8) | c);
  return -1;
}

int CJPEG_LS::write_n_bytes(unsigned int value, int n) {
  if (n > 4) {
    msg("write_n_bytes: Only 32 bits variables supported.\n");
    return -1;
  }
  for (int i = n - 1; i >= 0; --i)
    if (putToJLSBuffer(static_cast<int>((value >> (8 * i)) & 0xFF)) < 0) return -1;
  return n;
}

int CJPEG_LS::read_n_bytes_std(FILE* f, int n) {
  unsigned v = 0;
  for (int i = 0; i < n; ++i) {
    int c = std::fgetc(f);
    v = (v << 8) | static_cast<unsigned>(c == EOF ? 0xFF : c);
  }
  return static_cast<int>(v);
}

int CJPEG_LS::check_range(int value, const char* name, int low, int high) {
  if (value >= low && value <= high) return 0;
  msg("Allowed range for %s is [%d..%d]: got %d\n", name, low, high, value);
  return 1;
}

// ============================================================ marker segments

int CJPEG_LS::write_jpegls_frame(const jpeg_ls* h) {
  int ct = 0;
  if (write_marker(kSOF55) < 0) return -1;
  ct += 2;
  if (check_range(h->comp, "frame components", 1, 255)) return -101;
  const int bpp = smallest_pow2_at_least(1, h->alp);
  if (write_2_bytes(8 + 3 * h->comp) < 0 || write_n_bytes(static_cast<unsigned>(bpp), 1) < 0)
    return -1;
  ct += 3;
  if (check_range(h->rows, "rows", 1, 65535)) return -102;
  if (write_2_bytes(h->rows) < 0) return -1;
  if (check_range(h->columns, "columns", 1, 65535)) return -103;
  if (write_2_bytes(h->columns) < 0 || write_n_bytes(static_cast<unsigned>(h->comp), 1) < 0)
    return -1;
  ct += 5;
  for (int i = 0; i < h->comp && i < 6; ++i) {
    if (write_n_bytes(static_cast<unsigned>(h->comp_ids[i]), 1) < 0) return -1;
    if (check_range(h->samplingx[i], "sampling(x)", 1, 4)) return -104;
    if (check_range(h->samplingy[i], "sampling(y)", 1, 4)) return -105;
    if (write_n_bytes(static_cast<unsigned>(h->samplingx[i] * 16 + h->samplingy[i]), 1) < 0 ||
        write_n_bytes(0, 1) < 0)
      return -1;
    ct += 3;
  }
  return ct;
}

int CJPEG_LS::write_jpegls_scan(const jpeg_ls* h) {
  int ct = 0;
  if (write_marker(kSOS) < 0) return -1;
  ct += 2;
  if (check_range(h->comp, "scan components", 1, 4)) return -106;
  if (h->comp == 1 && h->color_mode != 0) {
    msg("Interleave for 1 component must be PLANE_INT: got %d\n", h->color_mode);
    return -107;
  }
  if (h->comp > 1 && h->color_mode == 0) {
    msg("Interleave for multi-component scan must be nonzero: got %d\n", 0);
    return -108;
  }
  if (write_2_bytes(6 + 2 * h->comp) < 0 || write_n_bytes(static_cast<unsigned>(h->comp), 1) < 0)
    return -1;
  ct += 3;
  for (int i = 0; i < h->comp; ++i) {
    if (write_n_bytes(static_cast<unsigned>(h->comp_ids[i]), 1) < 0 || write_n_bytes(0, 1) < 0)
      return -1;
    ct += 2;
  }
  if (check_range(h->_near, "NEAR", 0, 255)) return -109;
  if (write_n_bytes(static_cast<unsigned>(h->_near), 1) < 0) return -1;
  if (check_range(h->color_mode, "INTERLEAVE", 0, 2)) return -110;
  if (write_n_bytes(static_cast<unsigned>(h->color_mode), 1) < 0) return -1;
  if (check_range(h->shift, "SHIFT", 0, 15)) return -111;
  if (write_n_bytes(static_cast<unsigned>(h->shift), 1) < 0) return -1;
  return ct + 3;
}

int CJPEG_LS::write_jpegls_extmarker(jpeg_ls* h, int id, const char* path) {
  if (id == 1) {
    if (write_marker(kLSE) < 0 || write_2_bytes(13) < 0 || write_n_bytes(1, 1) < 0 ||
        write_2_bytes(h->alp - 1) < 0 || write_2_bytes(h->T1) < 0 || write_2_bytes(h->T2) < 0 ||
        write_2_bytes(h->T3) < 0 || write_2_bytes(h->RES) < 0)
      return -1;
    return 15;
  }
  if (id == 2) {
    if (m_bpp16) {
      msg("Sorry, mapping tables are only supported for 8 bpp images in this implementation.\n");
      return -112;
    }
    if (!path) {
      msg("Error:mapping file is undefine.\n");
      return -113;
    }
    FILE* f = std::fopen(path, "rb");
    if (!f) {
      msg("Error:mapping file(%s) open.\n", path);
      return -114;
    }
    const int tid = read_n_bytes_std(f, 1);
    const int wt = read_n_bytes_std(f, 1);
    const unsigned maxtab = static_cast<unsigned>(read_n_bytes_std(f, 4));
    if (tid > 5 || wt < 1 || wt > 3 || maxtab > 65535) {
      std::fclose(f);
      return JLS_ERR_TABLE_FILE;
    }
    unsigned* table = static_cast<unsigned*>(safecalloc(maxtab + 1, sizeof(unsigned)));
    if (!table) {
      std::fclose(f);
      return JLS_ERR_NOMEM;
    }
    for (unsigned i = 0; i <= maxtab; ++i) {
      unsigned v = 0;
      for (int b = 0; b < wt; ++b) {
        int c = std::fgetc(f);
        if (c == EOF) {
          msg("Error Reading Table File - Premature EOF found.\n");
          std::free(table);
          std::fclose(f);
          return -115;
        }
        v = (v << 8) | static_cast<unsigned>(c);
      }
      table[i] = v;
    }
    std::fclose(f);
    std::free(h->TABLE[tid]);
    h->TABLE[tid] = table;
    h->TID = tid;
    h->Wt = wt;
    h->MAXTAB = static_cast<int>(maxtab);
    const int ll = wt * static_cast<int>(maxtab + 1) + 5;
    if (write_marker(kLSE) < 0 || write_2_bytes(ll) < 0 || write_n_bytes(2, 1) < 0 ||
        write_n_bytes(static_cast<unsigned>(tid), 1) < 0 ||
        write_n_bytes(static_cast<unsigned>(wt), 1) < 0)
      return -1;
    for (unsigned i = 0; i <= maxtab; ++i)
      if (write_n_bytes(table[i], wt) < 0) return -1;
    return ll + 2;
  }
  msg("LSE Parameter %i not defined in this implementation.\n", id);
  return -116;
}

int CJPEG_LS::write_jpegls_restartmarker(const jpeg_ls* h) {
  const bool wide = h->restart_interval > 65535;
  if (write_marker(kDRI) < 0 || write_2_bytes(wide ? 6 : 4) < 0 ||
      write_n_bytes(h->restart_interval, wide ? 4 : 2) < 0)
    return -1;
  return wide ? 8 : 6;
}

int CJPEG_LS::read_jpegls_frame(jpeg_ls* h) {
  const int lf = read_n_bytes(2);
  const int p = read_n_bytes(1);
  check_range(p, "bpp", 2, 16);
  // Precisions above 16 bits cannot be held; alphabet 0 refuses them unless an LSE MAXVAL
  // sets the alphabet.
  h->alp = p <= 16 ? 1 << p : 0;
  h->rows = read_n_bytes(2);
  h->columns = read_n_bytes(2);
  const int nf = read_n_bytes(1);
  check_range(nf, "COMP", 1, 255);
  if (input_used_up()) {
    msg("read_jpegls_frame: EOF while reading frame marker\n");
    return -1;
  }
  if (nf == 0 || nf > 6) return -1;
  h->comp = nf;
  for (int i = 0; i < nf; ++i) {
    h->comp_ids[i] = read_n_bytes(1);
    const int s = read_n_bytes(1);
    h->samplingx[i] = s >> 4;
    h->samplingy[i] = s & 15;
    check_range(h->samplingx[i], "sampling(x)", 1, 4);
    check_range(h->samplingy[i], "sampling(y)", 1, 4);
    check_range(read_n_bytes(1), "Tq", 0, 0);
  }
  if (input_used_up()) {
    msg("read_jpegls_frame: EOF while reading frame marker\n");
    return -1;
  }
  if (lf != 8 + 3 * nf) {
    std::fprintf(stderr, "read_jpegls_frame: inconsistent marker length: expected %d, got %d\n", lf,
                 8 + 3 * nf);
    return -1;
  }
  return 8 + 3 * nf;
}

int CJPEG_LS::read_jpegls_scan(jpeg_ls* h) {
  const int ls = read_n_bytes(2);
  const int ns = read_n_bytes(1);
  if (check_range(ns, "scan components", 1, 4)) return -1;
  h->comp = ns;
  for (int i = 0; i < ns; ++i) {
    h->comp_ids[i] = read_n_bytes(1);
    if (read_n_bytes(1) != 0) {
      std::fprintf(stderr, "read_jpegls_scan: found nonzero table identifier, not supported\n");
      return -1;
    }
  }
  h->_near = read_n_bytes(1);
  check_range(h->_near, "NEAR", 0, 255);
  h->color_mode = read_n_bytes(1);
  check_range(h->color_mode, "INTERLEAVE", 0, 2);
  if (ns == 1) h->color_mode = 0;
  if (ns > 1 && h->color_mode == 0) {
    std::fprintf(stderr, "Interleave for multi-component scan must be nonzero: got %d\n", 0);
    return -1;
  }
  h->shift = read_n_bytes(1);
  check_range(h->shift, "SHIFT", 0, 15);
  if (input_used_up()) {
    std::fprintf(stderr, "read_jpegls_scan: EOF while reading frame marker\n");
    return -1;
  }
  if (ls != 6 + 2 * ns) {
    std::fprintf(stderr, "read_jpegls_scan: inconsistent marker length: expected %d, got %d\n", ls,
                 6 + 2 * ns);
    return -1;
  }
  return 6 + 2 * ns;
}

int CJPEG_LS::read_jpegls_extmarker(jpeg_ls* h) {
  const int ll = read_n_bytes(2);
  const int id = read_n_bytes(1);
  if (id == 1) {
    if (ll != 13) {
      std::fprintf(stderr, "read_jpegls_extmarker: bad marker length %d\n", ll);
      return -1;
    }
    const int maxval = read_n_bytes(2);
    const int t1 = read_n_bytes(2), t2 = read_n_bytes(2), t3 = read_n_bytes(2);
    const int reset = read_n_bytes(2);
    if (input_used_up()) {
      std::fprintf(stderr, "read_jpegls_extmarker: EOF while reading frame marker\n");
      return -1;
    }
    // MAXVAL 0 and RESET 0 stand for their defaults (2^P - 1 and 64).
    if (maxval != 0) h->alp = maxval + 1;
    h->T1 = t1;
    h->T2 = t2;
    h->T3 = t3;
    h->RES = reset != 0 ? reset : 64;
    return ll;
  }
  if (id == 2) {
    h->need_table = 1;
    const int tid = read_n_bytes(1);
    const int wt = read_n_bytes(1);
    if (wt < 1 || wt > 3) {
      std::fprintf(stderr,
                   "Width of mapping table entries must be either 1,2 or 3 in this "
                   "implementation. Sorry!\n");
      return -1;
    }
    const int entries = (ll - 5) / wt;
    if (tid > 5 || entries < 1) return -1;
    unsigned* table = static_cast<unsigned*>(safecalloc(static_cast<size_t>(entries), sizeof(unsigned)));
    if (!table) return -1;
    for (int i = 0; i < entries; ++i) table[i] = static_cast<unsigned>(read_n_bytes(wt));
    if (input_used_up()) {
      std::free(table);
      return -1;
    }
    std::free(h->TABLE[tid]);
    h->TABLE[tid] = table;
    h->TID = tid;
    h->Wt = wt;
    h->MAXTAB = entries - 1;
    return wt * entries + 5;
  }
  std::fprintf(stderr, "LSE marker type %i not supported in this implementation.\n", id);
  return -1;
}

int CJPEG_LS::read_jpegls_restartmarker(jpeg_ls* h) {
  const int lr = read_n_bytes(2);
  uint32_t v = 0;
  for (int i = 0; i < lr - 2; ++i) v = (v << 8) | static_cast<uint32_t>(get_byte());
  h->restart_interval = v;
  return lr;
}

// ============================================================ encoding

int CJPEG_LS::JLSEncoderParam(int cols, int rows, const char* type) {
  m_encoderReady = false;
  if (cols < 1 || cols > 65535 || rows < 1 || rows > 65535) return 1;
  m_type = check_image_type(type);
  if (m_type == 0) return 2;
  m_columns = cols;
  m_rows = rows;
  m_NEAR = 0;
  m_T1 = m_T2 = m_T3 = 0;
  m_RESET = 64;
  m_shift = 0;
  m_need_lse = m_need_table = m_need_restart = 0;
  m_restart_interval = 0;
  int alpha;
  if (m_type & 0x100) {
    m_components = 1;
    m_color_mode = 0;
    m_multi = 1;
    m_c_columns[0] = cols;
    m_c_rows[0] = rows;
    alpha = 1 << (m_type & 0xFF);
  } else {
    m_components = m_type == 0x218 ? 3 : 4;
    m_color_mode = 2;
    m_multi = 0;
    alpha = 256;
  }
  for (int i = 0; i < 6; ++i) {
    m_samplingx[i] = m_samplingy[i] = 1;
    if (i > 0 || !m_multi) {
      m_c_columns[i] = cols;
      m_c_rows[i] = rows;
    }
  }
  m_whose_max_size_columns = m_whose_max_size_rows = 0;
  set_derived(alpha, 0);
  static const char* const kModes[] = {"plane by plane", "line intlv", "sample intlv"};
  msg("Number of contexts (non-run): %d regular + %d EOR = %d\n", 364, 2, 366);
  if (m_multi)
    msg("Image: cols= %d rows= %d alpha=%d comp=%d mode=%d (%s)", cols, rows, m_alpha,
        m_components, m_color_mode, kModes[m_color_mode]);
  else
    msg("Image: cols=%d rows=%d alpha=%d comp=%d mode=%d (%s)", cols, rows, m_alpha, m_components,
        m_color_mode, kModes[m_color_mode]);
  msg("\n");
  if (encode_initbuffers(m_multi, m_components) != 0) return JLS_ERR_NOMEM;
  m_encoderReady = true;
  return 0;
}

// Codes the rows of one scan; 0, 1 (input short), 2 (output full) or a refusal.
int CJPEG_LS::encode_rows() {
  const int comps = m_components;
  const int cols = m_columns;
  const int maxval = m_alpha - 1;
  const bool check_samples = m_multi && m_bpp16 && m_alpha < 65536;
  for (int row = 0; row < m_rows; ++row) {
    if (m_need_restart && m_restart_interval && row > 0 && row % m_restart_interval == 0) {
      // Each interval is coded on its own: statistics, run state and the row above restart.
      bitoflush();
      if (write_marker(kRST0 + static_cast<int>((row / m_restart_interval - 1) % 8)) < 0) return 2;
      m_marker_bytes += 2;
      init_stats(m_lossy ? m_range : m_alpha);
      init_process_run(comps);
      zero_encoder_previous();
    }
    if (m_multi) {
      pixel* cur = m_c_cscanline[0];
      pixel* prev = m_c_pscanline[0];
      if (read_one_line(cur + 1, cols) < 0) return 1;
      if (check_samples) {
        pixel top = 0;
        for (int i = 1; i <= cols; ++i) top = cur[i] > top ? cur[i] : top;
        if (top > maxval) return JLS_ERR_SAMPLE_RANGE;
      }
      cur[0] = cur[-1] = prev[1];
      if (m_lossy)
        lossy_doscanline(prev, cur, cols, 0);
      else
        lossless_doscanline(prev, cur, cols, 0);
      cur[cols + 1] = cur[cols];
      encode_c_swaplines(0);
    } else {
      pixel* cur = m_cscanline;
      pixel* prev = m_pscanline;
      if (read_one_line(cur + comps, cols * comps) < 0) return 1;
      for (int k = 0; k < comps; ++k) cur[k] = cur[k - comps] = prev[comps + k];
      if (m_lossy)
        lossy_doscanline_pixel(prev, cur, cols * comps);
      else
        lossless_doscanline_pixel(prev, cur, cols * comps);
      for (int k = 0; k < comps; ++k) cur[(cols + 1) * comps + k] = cur[cols * comps + k];
      encode_swaplines();
    }
    if (m_jlsFlag) return 2;
  }
  bitoflush();
  return m_jlsFlag ? 2 : 0;
}

int CJPEG_LS::JLSEncoder(const unsigned char* in, int inLen, unsigned char* out, int outCap,
                         int* outLen) {
  m_marker_bytes = 0;
  if (m_type == 0 || !m_encoderReady) return 3;
  m_encoderReady = false;
  encodeInitOutBuffer(out, outCap);
  encodeInitInBuffer(in, inLen);
  bitoinit();
  const long long expected =
      static_cast<long long>(m_columns) * m_rows * (m_bpp16 ? 2 : m_components);
  if (inLen != expected) return 1;
  const double t0 = get_utime();
  m_number_of_scans = m_color_mode != 0 ? 1 : m_components;
  struct HeaderGuard {
    CJPEG_LS* s;
    ~HeaderGuard() { s->free_headers(); }
  } guard{this};
  if (alloc_headers(m_number_of_scans) != 0) return JLS_ERR_NOMEM;
  jpeg_ls* f = m_head_frame;
  f->columns = m_columns;
  f->rows = m_rows;
  f->alp = m_alpha;
  f->comp = m_components;
  for (int i = 0; i < m_components; ++i) {
    f->samplingx[i] = m_samplingx[i];
    f->samplingy[i] = m_samplingy[i];
    f->comp_ids[i] = i + 1;
  }
  f->_near = m_NEAR;
  f->color_mode = m_color_mode;
  f->need_lse = m_need_lse;
  f->shift = m_shift;
  for (int s = 0; s < m_number_of_scans; ++s) {
    jpeg_ls* h = m_head_scan[s];
    h->alp = m_alpha;
    h->_near = m_NEAR;
    h->T1 = m_T1;
    h->T2 = m_T2;
    h->T3 = m_T3;
    h->RES = m_RESET;
    h->shift = m_shift;
    h->color_mode = m_color_mode;
    h->restart_interval = m_restart_interval;
    if (m_color_mode != 0) {
      h->comp = m_components;
      for (int i = 0; i < m_components; ++i) h->comp_ids[i] = i + 1;
    } else {
      h->comp = 1;
      h->comp_ids[0] = s + 1;
    }
  }
  if (write_marker(kSOI) < 0) return 2;
  int r = write_jpegls_frame(f);
  if (m_jlsFlag) return 2;
  if (r < 0) return r;
  m_marker_bytes += 2 + r;

  jpeg_ls* s0 = m_head_scan[0];
  set_thresholds(m_alpha, m_NEAR, &m_T1, &m_T2, &m_T3);
  for (int s = 0; s < m_number_of_scans; ++s) {
    m_head_scan[s]->T1 = m_T1;
    m_head_scan[s]->T2 = m_T2;
    m_head_scan[s]->T3 = m_T3;
  }
  if (m_need_lse) {
    r = write_jpegls_extmarker(s0, 1, nullptr);
    if (m_jlsFlag) return 2;
    if (r < 0) return r;
    m_marker_bytes += r;
  }
  if (m_need_table) {
    r = write_jpegls_extmarker(s0, 2, m_mappingtablefilename);
    if (m_jlsFlag) return 2;
    if (r < 0) return r;
    m_marker_bytes += r;
  }
  if (m_need_restart) {
    r = write_jpegls_restartmarker(s0);
    if (m_jlsFlag) return 2;
    if (r < 0) return r;
    m_marker_bytes += r;
  }
  msg("Parameters: T1=%d T2=%d T3=%d RESET=%d limit=%d\n", m_T1, m_T2, m_T3, m_RESET, m_limit);
  if ((r = prepareLUTs()) < 0) return r;
  if (m_lossy && (r = prepare_qtables(m_alpha, m_NEAR)) < 0) return r;
  if ((r = check_compatibility(f, s0, 0)) < 0) return r;

  // Images set up here always have one scan.
  r = write_jpegls_scan(s0);
  if (m_jlsFlag) return 2;
  if (r < 0) return r;
  m_marker_bytes += r;
  init_stats(m_lossy ? m_range : m_alpha);
  init_process_run(m_components);
  zero_encoder_previous();
  r = encode_rows();
  if (r != 0) return r;
  if (write_marker(kEOI) < 0) return 2;
  m_marker_bytes += 2;
  encode_closebuffers(0);
  if (m_jlsFlag) return 2;

  const long long samples = static_cast<long long>(m_columns) * m_rows * m_components;
  const double bits = 8.0 * m_jlsBufferCnt;
  const double secs = get_utime() - t0;
  msg("Marker segment bytes: %ld\n", m_marker_bytes);
  msg("Total bits out: %ld  Symbols in: %ld  %5.3lf bps  (%5.3lf : 1)\n",
      static_cast<long>(bits), static_cast<long>(samples), bits / static_cast<double>(samples),
      m_bpp * static_cast<double>(samples) / bits);
  msg("Time = %1.3lf secs : %1.0lf KSymbols/sec\n", secs,
      secs > 0 ? static_cast<double>(samples) / (1024 * secs) : 0.0);
  if (outLen) *outLen = m_jlsBufferCnt;
  return 0;
}

// ============================================================ decoding

int CJPEG_LS::decode_initialize() {
  m_multi = 0;
  m_got_restart = 0;
  bufiinit();
  if (alloc_headers(6) != 0) return JLS_ERR_NOMEM;
  for (auto* s : m_head_scan) s->RES = 64;
  jpeg_ls* f = m_head_frame;
  jpeg_ls* s0 = m_head_scan[0];
  long count = 0;
  int marker = 0;
  int r = seek_marker(&marker);
  if (r < 0) {
    msg("*** Premature End of File seeking SOI\n");
    return -2001;
  }
  if (marker != kSOI) {
    msg("Marker %04x found: first marker must be SOI (%04x) in this implementation\n", marker, kSOI);
    return -2002;
  }
  count += r;
  r = seek_marker(&marker);
  if (r < 0) {
    msg("*** Premature End of File seeking SOF_LS\n");
    return -2003;
  }
  if (marker != kSOF55) {
    msg("Marker %04x found: second marker must be SOF_LS (%04x) in this implementation\n", marker,
        kSOF55);
    return -2004;
  }
  count += r;
  r = read_jpegls_frame(f);
  if (r < 0) {
    msg("*** Premature End of File reading frame header\n");
    return -2005;
  }
  count += r;
  s0->alp = f->alp;
  for (;;) {
    r = seek_marker(&marker);
    if (r < 0) {
      msg("*** Premature End of File seeking SOS or LSE marker\n");
      return -2006;
    }
    count += r;
    if (marker == kDRI) {
      count += read_jpegls_restartmarker(s0);
      m_got_restart = s0->restart_interval != 0;
    } else if (marker == kLSE) {
      r = read_jpegls_extmarker(s0);
      if (r < 0) {
        msg("*** Premature End of File\n");
        return -2007;
      }
      count += r;
    } else if (marker == kSOS) {
      break;
    }
  }
  r = read_jpegls_scan(s0);
  if (r < 0) {
    msg("*** Premature End of File reading scan marker segment\n");
    return -2008;
  }
  count += r;
  if (s0->shift != 0) {
    msg("Got shift = %d != 0 : not implemented.\n", s0->shift);
    return -2009;
  }
  m_NEAR = s0->_near;
  m_color_mode = s0->color_mode;
  m_columns = f->columns;
  m_rows = f->rows;
  m_components = f->comp;
  f->alp = s0->alp;
  m_number_of_scans = m_color_mode ? 1 : m_components;
  m_restart_interval = s0->restart_interval;
  const int alpha = s0->alp;
  // The alphabet is checked before the thresholds, whose defaults divide by it.
  if (alpha < 1 || alpha > 65536) {
    msg("Got alpha = %d\n", alpha);
    return -2011;
  }
  set_thresholds(alpha, s0->_near, &s0->T1, &s0->T2, &s0->T3);
  m_T1 = s0->T1;
  m_T2 = s0->T2;
  m_T3 = s0->T3;
  m_RESET = s0->RES;
  m_lossy = m_NEAR != 0;
  r = check_compatibility(f, s0, 0);
  if (r < 0) {
    msg("check_compatibility = %d\n", r);
    return r;
  }
  if (m_components > 1) {
    for (int i = 0; i < m_components; ++i) {
      if (f->samplingx[i] != 1 || f->samplingy[i] != 1) {
        msg("ERROR: Cannot use -P (PPM output) with subsampled compressed components\n");
        return -2013;
      }
    }
  }
  if (m_color_mode == 0) {
    if (m_components > 1) {
      msg("ERROR: Cannot use -P (PPM output) with plane intereleaved mode\n");
      return -2014;
    }
    m_multi = 1;
  } else if (m_color_mode == 1) {
    m_multi = 1;
    if (m_components != 1) {
      msg("ERROR: Number of files, %d, for output must be equal to number of image components, %d\n",
          1, m_components);
      return -2017;
    }
  } else {
    m_multi = 0;
  }
  if (alpha & (alpha - 1)) {
    msg("Sorry, this version has been optimized for alphabet size = power of 2, got %d\n", alpha);
    return -2021;
  }
  if (s0->need_table && alpha > 256) {
    msg("Sorry, mapping tables are only supported for 8 bpp images in this implementation.\n");
    return JLS_ERR_MAPPING;
  }
  set_derived(alpha, m_NEAR);
  m_c_columns[0] = m_columns;
  m_c_rows[0] = m_rows;
  static const char* const kModes[] = {"plane by plane", "line intlv", "sample intlv"};
  if (m_multi)
    msg("Image: cols= %d rows= %d alpha=%d comp=%d mode=%d (%s)\nParameters: Ta=%d Tb=%d Tc=%d "
        "RESET=%d limit=%d",
        m_columns, m_rows, m_alpha, m_components, m_color_mode, kModes[m_color_mode], m_T1, m_T2,
        m_T3, m_RESET, m_limit);
  else
    msg("Image: cols=%d rows=%d alpha=%d comp=%d mode=%d (%s)\nParameters: Ta=%d Tb=%d Tc=%d "
        "RESET=%d limit=%d",
        m_columns, m_rows, m_alpha, m_components, m_color_mode, kModes[m_color_mode], m_T1, m_T2,
        m_T3, m_RESET, m_limit);
  msg("\n");
  m_marker_bytes = count;
  return static_cast<int>(count);
}

// At a restart point: the marker RSTm with m = index mod 8 must follow the scan data.
int CJPEG_LS::expect_restart(uint32_t index) {
  bitiflush();
  int b = get_byte();
  if (m_eod || b != 0xFF) return -1;
  int c;
  do {
    c = get_byte();
  } while (c == 0xFF && !m_eod);
  if (m_eod || c != (kRST0 & 0xFF) + static_cast<int>(index % 8)) return -1;
  m_marker_bytes += 2;
  bitiinit();
  return 0;
}

// Decodes the rows of the scan: 0, 2 (output full) or -1 (the data ended early or are damaged).
int CJPEG_LS::decode_rows() {
  const int comps = m_components;
  const int cols = m_columns;
  for (int row = 0; row < m_rows; ++row) {
    if (m_imgFull[0]) return 2;
    if (m_got_restart && row > 0 && row % m_restart_interval == 0) {
      if (expect_restart(static_cast<uint32_t>(row / m_restart_interval - 1)) != 0) {
        msg("*** Premature EOF: expected %d rows, got %d\n", m_rows, row);
        return -1;
      }
      init_stats(m_lossy ? m_range : m_alpha);
      init_process_run(comps);
      zero_decoder_previous();
    }
    int bad;
    int w;
    if (m_multi) {
      pixel* cur = m_c_cscanline[0];
      pixel* prev = m_c_pscanline[0];
      cur[0] = cur[-1] = prev[1];
      bad = m_lossy ? lossy_undoscanline(prev, cur, cols, 0) : lossless_undoscanline(prev, cur, cols, 0);
      if (bad) {
        msg("*** Premature EOF: expected %d rows, got %d\n", m_rows, row);
        return -1;
      }
      w = write_one_line(cur + 1, cols);
      cur[cols + 1] = cur[cols];
      decode_c_swaplines(0);
    } else {
      pixel* cur = m_cscanline;
      pixel* prev = m_pscanline;
      for (int k = 0; k < comps; ++k) cur[k] = cur[k - comps] = prev[comps + k];
      bad = m_lossy ? lossy_undoscanline_pixel(prev, cur, cols * comps)
                    : lossless_undoscanline_pixel(prev, cur, cols * comps);
      if (bad) {
        msg("*** Premature EOF: expected %d rows, got %d\n", m_rows, row);
        return -1;
      }
      w = write_one_line(cur + comps, cols * comps);
      for (int k = 0; k < comps; ++k) cur[(cols + 1) * comps + k] = cur[cols * comps + k];
      decode_swaplines();
    }
    if (w < 0) return w;
  }
  return 0;
}

int CJPEG_LS::JLSDecoder(const unsigned char* in, int inLen, unsigned char* out, int outCap,
                         int* outLen) {
  decodeInitInBuffer(in, inLen);
  decodeInitOutBuffer(out, outCap);
  struct HeaderGuard {
    CJPEG_LS* s;
    ~HeaderGuard() {
      s->free_headers();
      s->decode_closebuffers(0);
    }
  } guard{this};
  m_type = 0;
  const double t0 = get_utime();
  int r = decode_initialize();
  if (r < 0) return r;
  m_type = check_image_type(m_bpp, m_components);
  if (decode_initbuffers(m_multi, m_components) != 0) return JLS_ERR_NOMEM;
  zero_decoder_previous();
  if ((r = prepareLUTs()) < 0) return r;
  if (m_lossy && (r = prepare_qtables(m_alpha, m_NEAR)) < 0) return r;
  bitiinit();
  init_stats(m_lossy ? m_range : m_alpha);
  init_process_run(m_components);
  r = decode_rows();
  if (r == 2) return 2;
  if (r == -1) {
    // Every early end of the scan is a damaged stream, whatever follows it.
    msg("Did not get EOI at end of compressed image\n");
    return -2506;
  }
  if (r < 0) return r;
  bitiflush();
  if (m_imgFull[0]) return 2;
  int marker = 0;
  r = seek_marker(&marker);
  if (r < 0) {
    msg("Did not get EOI at end of compressed image\n");
    return -2506;
  }
  if (r > 2) {
    msg("*** WARNING: %d extra bytes between end of scan and next marker.\n", r - 2);
    msg("***          Added to marker segment count.\n");
  }
  m_marker_bytes += r;
  if (marker != kEOI) {
    msg("In this implementation last marker must be EOI\n");
    return -2507;
  }
  const jpeg_ls* s0 = m_head_scan[0];
  if (s0->need_table)
    msg("A mapping table was used which had %i entries of %i bytes each.\n", s0->MAXTAB, s0->Wt);
  if (m_got_restart)
    msg("Restart markers were found with a restart interval of %i.\n",
        static_cast<int>(m_restart_interval));
  const long samples = static_cast<long>(m_columns) * m_rows * m_components;
  const double secs = get_utime() - t0;
  msg("Marker segment bytes: %ld\n", m_marker_bytes);
  msg("Total bits  in: %ld  Symbols out: %ld  %5.3lf bps\n", 8L * m_jlsBufferCnt, samples,
      samples ? 8.0 * m_jlsBufferCnt / static_cast<double>(samples) : 0.0);
  msg("Time = %1.3lf secs : %1.0lf KSymbols/sec\n", secs,
      secs > 0 ? static_cast<double>(samples) / (1024 * secs) : 0.0);
  if (outLen) *outLen = m_imgBufferCnt[0];
  return 0;
}
