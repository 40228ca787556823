// Reply header scanner: bounded consumption, body length within N, and the same verdict
// for the input fed whole, byte by byte, or split at any point.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ferryd_wire.h"

using ferryd_wire::ReplyHeader;
using ferryd_wire::Scan;

// Parses the input with three ReplyHeader scanners that differ only in how the bytes are handed
// over. Each must pass check by itself, then match the whole-input run in same; lengths and status
// text are looked at only when the scan is Done.
static void check(const ReplyHeader& h, std::size_t consumed, std::size_t size) {
  if (consumed > size || h.used != consumed) abort();
  if (h.used > ferryd_wire::kMaxHeaderBytes) abort();
  if (h.state == Scan::Done) {
    if (h.bodyLength < 0 || h.bodyLength > h.n) abort();
    // n covers the status, one more byte and the body: n 10 with a 2-byte status leaves a body of
    // 7.
    if (h.n - h.bodyLength != static_cast<long>(h.statusLength) + 1) abort();
    // The terminator must stand right after the status; a shorter strlen passes only when the
    // status itself holds a NUL.
    if (std::strlen(h.status) != h.statusLength &&
        std::memchr(h.status, 0, h.statusLength) == nullptr)
      abort();
  }
}

static bool same(const ReplyHeader& a, const ReplyHeader& b) {
  return a.state == b.state && a.used == b.used &&
         (a.state != Scan::Done ||
          (a.n == b.n && a.bodyLength == b.bodyLength && a.statusLength == b.statusLength &&
           std::memcmp(a.status, b.status, a.statusLength) == 0));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const char* p = reinterpret_cast<const char*>(data);
  ReplyHeader whole;
  const std::size_t consumed = whole.feed(p, size);
  check(whole, consumed, size);

  ReplyHeader bytes;
  std::size_t taken = 0;
  for (std::size_t i = 0; i < size && bytes.state == Scan::NeedMore; ++i)
    taken += bytes.feed(p + i, 1);
  check(bytes, taken, size);
  if (!same(whole, bytes)) abort();

  const std::size_t cut = size ? data[0] % (size + 1) : 0;
  ReplyHeader split;
  std::size_t first = split.feed(p, cut);
  // The rest is fed only if the first part was used up, as a scanner that stopped early has its
  // verdict.
  if (first == cut) first += split.feed(p + cut, size - cut);
  check(split, first, size);
  if (!same(whole, split)) abort();
  return 0;
}
