/*
 * Parses the text replies of the control connection and rebuilds a block from its numbered
 * datagrams. Nothing here does I/O or keeps state of its own: the caller owns the Assembly and the
 * block buffer and passes both to take() for one datagram after another until it reports Complete
 * or Error. Offsets follow from the distance to the first piece's serial, and place() checks every
 * write against the buffer. acceptBlock then judges the finished bytes.
 */
#include "QRTwire.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "RTBlock.h"

namespace qrtwire {

namespace {

enum Flag : int32_t { kWhole = 0, kFirst = 1, kMiddle = 2, kLast = 3, kEnd = 99 };

// Positions of the reception errors.
constexpr int kWholeOverflow = 27, kSecondFirst = 28, kFirstOverflow = 29;
constexpr int kMiddleMisordered = 30, kMiddleOverflow = 31, kLastMisordered = 32;
constexpr int kLostPieces = 33, kLastOverflow = 34;

int32_t le32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                 uint32_t(p[3]) << 24);
}

bool place(Assembly& a, uint8_t* buf, size_t bufSize, int64_t offset, const uint8_t* piece,
           size_t n) {
  // The order matters: once the offset is known to lie within the buffer, the subtraction cannot
  // wrap, and no sum is formed that could overflow.
  if (offset < 0 || uint64_t(offset) > bufSize || n > bufSize - size_t(offset)) return false;
  std::memcpy(buf + offset, piece, n);
  if (size_t(offset) + n > a.filled) a.filled = size_t(offset) + n;
  return true;
}

}  // namespace

int replyCode(const char* reply) {
  if (!reply) return 0;
  long v = std::strtol(reply, nullptr, 10);
  // Where long is wider than int, a code outside the int range is clamped instead of wrapping to
  // an unrelated one.
  return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v);
}

void afterComma(const char* reply, char* out, size_t cap) {
  if (cap == 0) return;
  out[0] = '\0';
  const char* c = reply ? std::strchr(reply, ',') : nullptr;
  if (!c) return;
  ++c;
  size_t n = 0;
  while (c[n] && !std::isspace(static_cast<unsigned char>(c[n])) && n + 1 < cap) ++n;
  std::memcpy(out, c, n);
  out[n] = '\0';
}

// For example "0,5,7" gives 2 with 5 and 7 in `out`, while "0,5,x" and "0 ,5" give -1. Values
// parsed before a bad field have already been stored, so `out` counts only when the result is not
// negative.
int replyInts(const char* reply, int* out, int max) {
  if (!reply) return -1;
  const char* p = reply;
  while (*p == ' ' || *p == '\t') ++p;
  char* end = nullptr;
  std::strtol(p, &end, 10);
  if (end == p) return -1;
  p = end;
  int n = 0;
  while (*p == ',') {
    ++p;
    errno = 0;
    long v = std::strtol(p, &end, 10);
    if (end == p || errno == ERANGE || v > INT_MAX || v < INT_MIN) return -1;
    if (n < max) out[n] = int(v);
    ++n;
    p = end;
  }
  while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
  return *p ? -1 : n;
}

size_t quoted(const char* src, char* dst, size_t cap) {
  if (cap > 0) dst[0] = '\0';
  const char* q1 = src ? std::strchr(src, '\'') : nullptr;
  if (!q1) return 0;
  const char* start = q1 + 1;
  const char* q2 = std::strchr(start, '\'');
  size_t n = q2 ? size_t(q2 - start) : std::strlen(start);
  if (cap > 0) {
    size_t k = n < cap - 1 ? n : cap - 1;
    std::memmove(dst, start, k);
    dst[k] = '\0';
  }
  // Counted on the source even when the copy was cut, so a caller can go on from there: 'ab' 'cd'
  // with its quotes returns 4, just past the first text.
  return size_t((q2 ? q2 + 1 : start + n) - src);
}

StepResult take(Assembly& a, const uint8_t* dg, size_t length, uint8_t* buf, size_t bufSize,
                int32_t stride) {
  if (length < size_t(rtblock::kDatagramHeaderSize)) return {Step::Error, 26, 0};
  const int32_t serial = le32(dg), flag = le32(dg + 4);
  const uint8_t* piece = dg + rtblock::kDatagramHeaderSize;
  const size_t payload = length - rtblock::kDatagramHeaderSize;
  a.payloadBytes += int64_t(payload);
  // Formed in 64 bits, since the difference of two int32 serials may not fit an int32.
  const int64_t gap = int64_t(serial) - int64_t(a.firstSerial);
  const bool after = a.firstSerial != 0 && a.firstSerial < serial;
  switch (flag) {
    case kWhole:
      if (!place(a, buf, bufSize, 0, piece, payload)) return {Step::Error, kWholeOverflow, 0};
      return {Step::Complete, 0, payload};
    case kFirst:
      if (a.firstTaken) return {Step::Error, kSecondFirst, 0};
      if (!place(a, buf, bufSize, 0, piece, payload)) return {Step::Error, kFirstOverflow, 0};
      a.firstTaken = true;
      a.firstSerial = serial;
      ++a.pieces;
      return {Step::More, 0, 0};
    case kMiddle:
      if (!after) return {Step::Error, kMiddleMisordered, 0};
      // A middle piece needs its full slot inside the buffer, even when it is shorter than the
      // stride. With stride 1000 and first serial 5, serial 7 has gap 2 and needs 3000 bytes.
      if ((gap + 1) * stride > int64_t(bufSize) ||
          !place(a, buf, bufSize, gap * stride, piece, payload))
        return {Step::Error, kMiddleOverflow, 0};
      ++a.pieces;
      return {Step::More, 0, 0};
    case kLast:
      if (!after) return {Step::Error, kLastMisordered, 0};
      // Pieces are counted as they arrive. With serials 5, 6 and 7 the last has gap 2 and two
      // pieces came before it; had 6 been lost, the count would be 1 and the block is refused.
      if (gap != a.pieces) return {Step::Error, kLostPieces, 0};
      if (!place(a, buf, bufSize, int64_t(a.pieces) * stride, piece, payload))
        return {Step::Error, kLastOverflow, 0};
      return {Step::Complete, 0, a.filled};
    case kEnd: return {Step::Complete, 0, a.filled};
    default: ++a.pieces; return {Step::More, 0, 0};
  }
}

bool acceptBlock(const uint8_t* buf, size_t received, Block& out) {
  out = Block{-1, 0, 0, 0, 0, 0, 0};
  if (received < size_t(rtblock::kHeaderSize)) return false;
  rtblock::Header h = rtblock::parseHeader(buf);
  out = Block{h.status, h.shot, h.subShot, h.block, h.value1, h.value2, h.dataLen};
  // The length test cannot wrap, as fewer than 44 received bytes have already been turned away.
  return h.status >= 0 && h.status <= 10 && h.shot >= 0 && h.subShot >= 0 && h.block >= 0 &&
         h.dataLen >= 0 && size_t(h.dataLen) <= received - size_t(rtblock::kHeaderSize);
}

}  // namespace qrtwire
