// The timing description of one digitizer channel as a descriptor gathers it: which timing
// module triggers it, which clock drives it, rate, interval, pre-samples and module type.
// Texts hold 31 characters and a NUL.
#ifndef VDZ_CCHANNELTIMEPARAM_H
#define VDZ_CCHANNELTIMEPARAM_H

#include <cstdint>
#include <cstring>

class CchannelTimeParam {
 public:
  static constexpr int kTextSize = 32;

  explicit CchannelTimeParam(int ch) : channel(ch) { ini(); }
  virtual ~CchannelTimeParam() {}

  // Empties every text and zeroes the numbers and the flag; the channel stays.
  void ini() {
    char* texts[] = {trigKind,     trigHost,      trigModule, trigChannel, clkKind,
                     clkHost,      clkModule,     clkChannel, clockSource, rateText,
                     intervalText, preSampleText, moduleType, measureMode, clockEdge};
    for (char* t : texts) std::memset(t, 0, kTextSize);
    clockValue = 0;
    freeRunning = false;
    horizOffset = 0;
    clockDelay = 0;
  }

  int32_t channel;
  char trigKind[kTextSize], trigHost[kTextSize], trigModule[kTextSize], trigChannel[kTextSize];
  char clkKind[kTextSize], clkHost[kTextSize], clkModule[kTextSize], clkChannel[kTextSize];
  char clockSource[kTextSize], rateText[kTextSize], intervalText[kTextSize],
      preSampleText[kTextSize];
  char moduleType[kTextSize], measureMode[kTextSize], clockEdge[kTextSize];
  int32_t clockValue;
  bool freeRunning;
  double horizOffset;
  int32_t clockDelay;
};

#endif
