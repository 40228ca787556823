// Command line splitter: fields stay inside the stored text and the limits, consumption is
// bounded, and the result does not depend on how the bytes arrive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ferryd_wire.h"

using ferryd_wire::CommandLine;
using ferryd_wire::Scan;

// Feeds the same bytes to three fresh CommandLine scanners: whole, one at a time, and in two
// parts. check tests each scanner's own limits and same compares the last two with the first, so
// any state lost between feed calls ends in an abort.
static void check(const CommandLine& c, std::size_t consumed, std::size_t size) {
  if (consumed > size || c.used != consumed) abort();
  if (c.stored > ferryd_wire::kMaxCommandChars) abort();
  if (c.fieldCount < 0 || c.fieldCount > ferryd_wire::kMaxCommandFields) abort();
  std::size_t end = 0;
  for (int i = 0; i < c.fieldCount; ++i) {
    // Fields lie back to back in the stored text, without separators: lengths 2 and 1 need starts
    // 0 and 2, and a finished line then has stored 3.
    if (c.fieldStart[i] != end) abort();
    end = c.fieldStart[i] + c.fieldLength[i];
    if (end > c.stored) abort();
  }
  if (c.state == Scan::Done && end != c.stored) abort();
}

static bool same(const CommandLine& a, const CommandLine& b) {
  if (a.state != b.state || a.fault != b.fault || a.used != b.used || a.sawCR != b.sawCR ||
      a.fieldCount != b.fieldCount || a.stored != b.stored)
    return false;
  if (std::memcmp(a.text, b.text, a.stored) != 0) return false;
  for (int i = 0; i < a.fieldCount; ++i)
    if (a.fieldStart[i] != b.fieldStart[i] || a.fieldLength[i] != b.fieldLength[i]) return false;
  return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  const char* p = reinterpret_cast<const char*>(data);
  auto whole = std::make_unique<CommandLine>();
  check(*whole, whole->feed(p, size), size);
  auto bytes = std::make_unique<CommandLine>();
  std::size_t taken = 0;
  for (std::size_t i = 0; i < size && bytes->state == Scan::NeedMore; ++i)
    taken += bytes->feed(p + i, 1);
  check(*bytes, taken, size);
  if (!same(*whole, *bytes)) abort();
  const std::size_t cut = size ? data[0] % (size + 1) : 0;
  auto split = std::make_unique<CommandLine>();
  std::size_t first = split->feed(p, cut);
  // A short count means the scan ended before the cut. If it ended exactly at the cut, the second
  // feed must consume nothing, or used would differ from the whole run.
  if (first == cut) first += split->feed(p + cut, size - cut);
  check(*split, first, size);
  if (!same(*whole, *split)) abort();
  return 0;
}
