// The coded stream between the caller's buffer and the bit layer: byte staging, bit writer
// and reader set-up and flush, marker search and multi-byte fields.
#include "JPEG_LS_impl.h"

#include <cstdio>
#include <cstring>

// Carries coded bytes between the caller's buffer and the staging buffer m_buff, and whole bytes
// for header fields. One of the two init calls binds the caller's memory without copying it, so it
// must outlive the coding. Written bits pass from m_buff through flushbuff, while write_n_bytes
// goes straight to the caller's buffer, so bitoflush has to come before a marker. On input
// fillinbuff refills m_buff, and bitiflush gives back bytes read ahead before markers are read.
// m_jlsFlag records an overflow or a short read until the next init.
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
  // The product is formed in 64 bits and compared with the space left, so a large size times count
  // cannot wrap. A block that does not fit is refused whole.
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
  // A short read is not an error return: what is left gets copied, the flag is set and the smaller
  // count comes back. fillinbuff depends on this for the last block.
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
  // Keeps the last four bytes of the old block, because bitiflush may step back across the refill
  // and looks at indices down to -4.
  std::memcpy(m_negbuff, m_buff + BUFSIZE - 4, 4);
  const int got = readFromJLSBuffer(m_buff, 1, BUFSIZE);
  if (got < BUFSIZE) std::memset(m_buff + got, 0, static_cast<size_t>(BUFSIZE - got));
  m_truebufsize = got;
  if (got == 0) {
    // The first empty refill passes as a zero byte, since the bit reader fetches ahead of what it
    // decodes. Only a second one sets m_eod.
    if (!m_foundeof) {
      m_foundeof = 1;
    } else {
      std::fprintf(stderr, "*** Premature EOF in compressed file\n");
      m_eod = 1;
      m_fp = BUFSIZE;
      return 0;
    }
  }
  // Byte 0 is returned here, so the next read starts at 1.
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
  // Estimates how many whole bytes are still unread. A byte below 0x80 after 0xFF holds only 7
  // bits, so three bytes may fill just 22 bits; adding 2 still gives 24 / 8 = 3. The loop below
  // lowers the guess until the bytes fit.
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
    std::fprintf(stderr,
                 "bitiflush: Warning: discarding nonzero bits; reg=%08x bits=%d discard=%d\n",
                 m_reg, m_bits, discard);
  // Steps over the zero byte that the writer's flush leaves after a final 0xFF, so the next read
  // begins at the marker.
  if (m_fp >= -3 && m_fp < BUFSIZE && m_buff[m_fp - 1] == 0xFF && m_buff[m_fp] == 0x00) ++m_fp;
  m_reg = 0;
  m_bits = 0;
}

void CJPEG_LS::createzeroLUT() {
  // Set apart because the loop below needs a set bit to stop; 0x10, for instance, gives 3.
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

// The short-read flag alone is not the end, as valid bytes may remain in m_buff; the position must
// also have passed them.
bool CJPEG_LS::input_used_up() const { return m_eod || (m_jlsFlag && m_fp > m_truebufsize); }

// Returns the bytes consumed including the marker: 12 FF D8 gives 3. A byte below 0x80 after 0xFF
// is coded data, so the search goes on.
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

// Most significant byte first: 0x1234 with n = 2 writes 12, then 34. Bytes stored before a failure
// stay in the buffer.
int CJPEG_LS::write_n_bytes(unsigned int value, int n) {
  if (n > 4) {
    msg("write_n_bytes: Only 32 bits variables supported.\n");
    return -1;
  }
  for (int i = n - 1; i >= 0; --i)
    if (putToJLSBuffer(static_cast<int>((value >> (8 * i)) & 0xFF)) < 0) return -1;
  return n;
}

// End of file reads as 0xFF bytes, so the result alone does not tell it from data.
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
