// Data header scanner: bounded consumption, a length in range, and the same verdict for
// every way of feeding the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ferryd_wire.h"

using ferryd_wire::DataHeader;
using ferryd_wire::Scan;

// Scans the input with three DataHeader objects, fed whole, byte by byte and in two parts, and
// aborts if one breaks its bounds or they disagree. Each object carries its progress in state and
// used from one feed to the next.
static void check(const DataHeader& h, std::size_t consumed, std::size_t size) {
  if (consumed > size || h.used != consumed || h.used > ferryd_wire::kMaxHeaderBytes) abort();
  if (h.state == Scan::Done && (h.length < 0 || h.length > ferryd_wire::kMaxLength)) abort();
}

static bool same(const DataHeader& a, const DataHeader& b) {
  // length counts only once the scan is Done, so unfinished or failed scans may differ in it.
  return a.state == b.state && a.used == b.used && (a.state != Scan::Done || a.length == b.length);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const char* p = reinterpret_cast<const char*>(data);
  DataHeader whole;
  check(whole, whole.feed(p, size), size);
  DataHeader bytes;
  std::size_t taken = 0;
  for (std::size_t i = 0; i < size && bytes.state == Scan::NeedMore; ++i)
    taken += bytes.feed(p + i, 1);
  check(bytes, taken, size);
  if (!same(whole, bytes)) abort();
  // The cut ranges from 0 to size: size 4 with last byte 13 gives 13 % 5 = 3.
  const std::size_t cut = size ? data[size - 1] % (size + 1) : 0;
  DataHeader split;
  std::size_t first = split.feed(p, cut);
  if (first == cut) first += split.feed(p + cut, size - cut);
  check(split, first, size);
  if (!same(whole, split)) abort();
  return 0;
}
