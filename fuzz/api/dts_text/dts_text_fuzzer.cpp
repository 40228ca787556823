// Text readers of the timing calls over arbitrary bytes: link comments, channel texts, rate
// texts and numbers, and bounded copies into buffers that end exactly where they must.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DTScore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  // The text ends at the end of its allocation so that any over-read faults.
  std::vector<char> buf(data, data + size);
  buf.push_back('\0');
  const char* text = buf.data();

  vdz_dts::LinkComment c = vdz_dts::parseLinkComment(text);
  for (const std::string* s :
       {&c.preSample, &c.sampInterval, &c.clkKind, &c.clkHost, &c.clkModule}) {
    char* out = static_cast<char*>(std::malloc(32));
    vdz_dts::boundedCopy(out, 32, *s);
    if (std::strlen(out) > 31) std::abort();
    std::free(out);
  }
  (void)vdz_dts::channelNumber(text);
  (void)vdz_dts::isClockOut(text);
  (void)vdz_dts::checkFPGA(text);
  (void)vdz_dts::normaliseSource(text);
  bool over = false;
  (void)vdz_dts::readNumber(text, &over);

  int clock = size > 0 ? static_cast<int8_t>(data[0]) * 1000 : 0;
  int64_t base = vdz_dts::kUnset;
  int before = clock;
  if (vdz_dts::internalBasePeriod(text, &clock, &base) != 0 &&
      (clock != before || base != vdz_dts::kUnset))
    std::abort();

  size_t cap = size % 40;
  char* out = static_cast<char*>(std::malloc(cap ? cap : 1));
  vdz_dts::trimCopy(out, static_cast<int>(cap), text);
  if (cap && std::strlen(out) >= cap) std::abort();
  std::free(out);
  return 0;
}
