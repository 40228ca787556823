// CJPEG_LS: the object (construction, messages, allocation, headers, image types) and the
// image and line buffers between the caller's samples and the scan coders.
#include "JPEG_LS_impl.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

// Sets up and tears down the codec object, names image types by number, and moves samples between
// the caller's byte buffers and lines of 16-bit samples. The coders work on two lines at a time:
// read_one_line fills the current line for encoding, write_one_line empties it after decoding, and
// a swap then makes it the line above. Encoder and decoder allocate separate pairs but share the
// working pointers, so setting up one redirects the other. The image dimensions must be in place
// before the lines are allocated.
CJPEG_LS::CJPEG_LS() {
  // Everything is plain data: clear it wholesale, then set what is not zero.
  std::memset(static_cast<void*>(&m_type), 0,
              reinterpret_cast<char*>(&m_imgFull[5] + 1) - reinterpret_cast<char*>(&m_type));
  m_T1 = m_T2 = m_T3 = -1;
  m_buff = m_negbuff + 4;
  m_msgfile = nullptr;
  // The log is opened for appending. If it cannot be opened, the pointer stays null and msg drops
  // its text, so logging never affects the codec's results.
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

// A size of 0 is raised to 1, so a null result can only mean that memory ran out. The caller has
// to test for it.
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

// A header owns its mapping tables, so they go with it. The null result lets callers free a
// pointer and clear it in one assignment.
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

// Records start zeroed, so their TABLE pointers are null and free_headers can clean up after a
// failure halfway through.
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

// The low byte of the code holds the bits a pixel and the next byte tells grey (1) from colour
// (2): "GRAY12" gives 0x10C, "BGR" gives 0x218, "RGBA" gives 0x220. 0 means the text was refused.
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

// Grey depths are rounded up to a storage width, so 12 bits give 0x110 here but 0x10C from the
// text form.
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

// Rounds bits up to whole bytes: 0x10C holds 12, and 11 / 8 + 1 is 2; 0x218 holds 24, which gives
// 3.
int CJPEG_LS::bytesize_image_type(int code) {
  int n = code & 0xFF;
  return n ? (n - 1) / 8 + 1 : 0;
}

// JLSDecoder sets m_type once the headers are accepted, so the geometry can be read even when the
// scan then fails or the output buffer proves too small. With m_type at 0 the outputs are left
// untouched.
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
  // Tested before the source pointer is formed, so an empty slot stops here and a short line
  // consumes nothing.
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
    // Only whole entries are written: with 10 bytes left and 3-byte entries, 3 entries (9 bytes)
    // go out and the slot is marked full.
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
        // Three-byte entries go out high byte first, while two-byte entries go low byte first:
        // 0x112233 becomes 11 22 33, but 0x1122 becomes 22 11.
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
  // Frees the pair of an earlier image first, so one object can be set up repeatedly.
  free_lines(lines, clines);
  const int n = layout ? (comps < 6 ? comps : 6) : 1;
  for (int i = 0; i < n; ++i) {
    pixel** pair = layout ? clines[i] : lines;
    // The three extra places let a line be indexed from -1 to columns + 1. For 10 columns of 3
    // interleaved components that is 39 samples, or pixels -1 to 11.
    const size_t len = layout ? static_cast<size_t>(m_c_columns[i]) + 3
                              : (static_cast<size_t>(m_columns) + 3) * comps;
    for (int k = 0; k < 2; ++k) {
      pair[k] = static_cast<pixel*>(safecalloc(len, sizeof(pixel)));
      if (!pair[k]) return JLS_ERR_NOMEM;
    }
    if (layout) {
      // The working pointers are swapped after every row, while the pair arrays keep the addresses
      // that malloc returned. Only the latter may be passed to free.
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

// Returns the stream length as it stands after the flush. Only the interleaved pair is freed here;
// per-component lines stay until the next alloc_lines or the destructor.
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

// Exchanges pointers instead of copying samples, which works because both lines have the same
// length and the same offset.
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

// Clears the whole line above, edge samples included, so the next row is predicted from zeros. The
// current line needs no clearing, as its left edge is set from the line above and its samples are
// overwritten.
void CJPEG_LS::zero_encoder_previous() {
  if (m_multi) {
    for (int i = 0; i < m_components && i < 6; ++i)
      if (m_c_pscanline[i])
        std::memset(m_c_pscanline[i] - 1, 0,
                    (static_cast<size_t>(m_c_columns[i]) + 3) * sizeof(pixel));
  } else if (m_pscanline) {
    std::memset(m_pscanline - m_components, 0,
                (static_cast<size_t>(m_columns) + 3) * m_components * sizeof(pixel));
  }
}

void CJPEG_LS::zero_decoder_previous() { zero_encoder_previous(); }
