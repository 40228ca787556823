// Range texts and the channel ranges and pieces made from them: the first 16 bytes give the
// type, the channel geometry and the timing values, the rest is the range text (ending at
// the end of its allocation). Every piece must lie within its block and segment, and the
// pieces must cover the channel range in order without gaps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "CretrieveRange.h"

namespace {

int64_t pick(uint8_t b, int64_t scale) {
  if (b == 255) return INT64_MAX;  // not available
  return (int64_t(b) - 64) * scale;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16 || size > 256) return 0;
  std::vector<char> text(data + 16, data + size);
  text.push_back('\0');
  CretrieveTimeRange r;
  const int type = data[0] % 5;
  if (type <= 2)
    r.setTimeRange(text.data(), type);
  else
    r.setNumberRange(text.data(), type);
  if (data[1] & 1) r.firstSubNumber = 0;
  CretrieveTimeRange copy(r);
  copy = r;
  const long lastSample = data[2] == 255 ? INT64_MAX : long(data[2]) * 40 - 40;
  const long cycle = long(pick(data[3], 1000000));
  const long sample0 = long(pick(data[4], 1000000000));
  const long adjust = long(pick(data[5], 1000000));
  const int perFrame = int(data[6]) - 2;
  const int pre = int(data[7]) - 1;
  std::unique_ptr<CchannelRetrieveRange> ch(
      r.makeChannelRange(1, 2, lastSample, cycle, sample0, adjust, perFrame, pre));
  if (!ch) return 0;
  if (ch->firstSample < 1 || ch->lastSample > lastSample) std::abort();
  const long seg = long(data[8]) - 1;
  const long per = long(data[9]) - 1;
  // At most a few thousand pieces: segment and block sizes of at least 1 over 10200 samples.
  ch->makeRetrieveRangeTBL(seg, per);
  int64_t next = ch->firstSample;
  for (int i = 0; const CretrieveRange* p = ch->getRetrieveRange(i); ++i) {
    if (p->first < 1 || p->last < p->first) std::abort();
    const int64_t blockLen = per >= 1 ? per : ch->lastSample;
    const int64_t k = p->subShot - ch->firstSub;
    int64_t start = k * blockLen + p->first;
    if (seg >= 1) {
      if (p->segment < 1 || p->last > seg) std::abort();
      start += (p->segment - 1) * seg;
    }
    if (start != next) std::abort();
    next = start + (p->last - p->first + 1);
  }
  if (ch->pieceCount() > 0 && next != ch->lastSample + 1) std::abort();
  unsigned sub = 0;
  int in = 0;
  (void)ch->toRetrieveFrame(int(data[10]) - 3, &sub, &in);
  return 0;
}
