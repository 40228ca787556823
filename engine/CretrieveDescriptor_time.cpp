// Descriptor time axis: the timing description of the current channel, its sampling
// cycle, first-sample adjustment and time of sample 0 (picoseconds, in the channel's
// CarcChInfo), and the time outputs of the information and data calls.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "CarcChInfo.h"
#include "CchannelTimeParam.h"
#include "CretrieveDescriptor.h"
#include "CretrieveRange.h"
#include "DTSretrieve.h"

namespace {

// INT64_MAX marks a value that is not known yet. TimeInfo and TimeData test for it before
// calculating, because adding to it would overflow. Keeping it in the long variables below relies
// on a 64-bit long. CretrieveRange.cpp uses the same value as kNotAvailable.
constexpr int64_t kUnset = INT64_MAX;
constexpr int kBugCode = -999;

// Steps of the time-axis operations, as stored with their error codes.
enum Step {
  kStepLink = 10801,
  kStepCycle = 10803,
  kStepSample0 = 10806,
  kStepInfoChannel = 10811,
  kStepInfoSample0 = 10812,
  kStepInfoCycle = 10813,
  kStepInfoRange = 10816,
  kStepDataChannel = 10821,
  kStepDataCycle = 10823,
  kStepDataAdjust = 10824,
  kStepDataSample0 = 10825,
  kStepDataRange = 10826,
};

// The sign of precision picks the type behind out: positive writes a double and zero a float, both
// in seconds, while negative writes the int64_t picoseconds unchanged. The caller's variable must
// have that type, which cannot be checked through a void pointer. For example, 2500000 ps comes
// out as 2.5e-6 s.
void putTime(void* out, int64_t ps, int precision) {
  if (!out) return;
  if (precision > 0)
    *static_cast<double*>(out) = static_cast<double>(ps) / 1e12;
  else if (precision == 0)
    *static_cast<float*>(out) = static_cast<float>(static_cast<double>(ps) / 1e12);
  else
    *static_cast<int64_t*>(out) = ps;
}

// Cuts src to kTextSize - 1 bytes and adds the terminator, so dst needs room for up to kTextSize
// bytes. A null dst means the caller does not want this text.
void putText(char* dst, const char* src) {
  if (!dst) return;
  size_t n = strnlen(src, CchannelTimeParam::kTextSize - 1);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

void fillEmpty(char* dst, const char* from) {
  if (!dst[0]) putText(dst, from);
}

}  // namespace

// The channel number alone is not enough: callers dereference chInfo right after this test.
bool CretrieveDescriptor::isCurrentChannel(int channel) const {
  return chInfo && currentChannel == channel;
}

// 0 means there is no valid user range. For type 1 channelTimes looks up the time of sample 0; for
// type 2 TimeInfo and TimeData derive it from the pre-sample count and the cycle.
int CretrieveDescriptor::userRangeType() const {
  return timeRangeValid() ? timeRange->rangeType : 0;
}

// A range that belongs to another channel is ignored; first and last then keep their values.
bool CretrieveDescriptor::channelRange(long* first, long* last) const {
  if (!chRange || chRange->channel != currentChannel) return false;
  *first = long(chRange->firstSample);
  *last = long(chRange->lastSample);
  return true;
}

// The description in chTimeParam is read when the channel differs from the one it holds. For the
// same channel it is reused, and channelTimes only works out the times again.
int CretrieveDescriptor::makeChannelTimeParam(int channel, bool withSample0) {
  if (!isCurrentChannel(channel)) return set_error(-131, kStepLink);
  bool fresh = !chTimeParam || chTimeParam->channel != channel;
  if (fresh) {
    chTimeParam = std::make_shared<CchannelTimeParam>(channel);
    if (setChInfos(channel) != 0 || !chInfo || !chInfo->params)
      return set_error(kBugCode, kStepLink);
    set_error(0, 0);
  }
  int step = 0;
  int r = channelTimes(*chInfo, *chTimeParam, fresh, withSample0, &step);
  return r != 0 ? set_error(r, step) : 0;
}

// Runs in stages, each feeding the next: description, sampling cycle, first-sample adjustment,
// then sample 0 if wanted. A failure puts the stage's code in step and leaves what earlier stages
// stored in info, so a known cycle survives a failed sample 0 lookup; TimeInfo makes use of that.
int CretrieveDescriptor::channelTimes(CarcChInfo& info, CchannelTimeParam& p, bool describe,
                                      bool withSample0, int* step) const {
  const int channel = p.channel;
  CarcChInfo* ci = &info;
  if (describe) {
    int withLink = 1;
    long sampleCount = 0;
    // In this shot range retrieveGetDTSinfoCLK is asked first. If it succeeds, withLink drops to 0
    // and its sample count is handed on; if it fails, get_ch_time_parameters runs with withLink 1,
    // as for other shots.
    if (shot >= 41312 && shot <= 56220) {
      int sampling = 0;
      int r = retrieveGetDTSinfoCLK(
          diagName, shot, static_cast<short>(subShot), static_cast<short>(channel),
          static_cast<short>(channel), serverHost, p.trigKind, p.trigHost, p.trigModule,
          p.trigChannel, p.clkChannel, &p.clockValue, &sampling, p.clockSource, p.preSampleText,
          p.intervalText, p.clkKind, p.clkHost, p.clkModule);
      if (r == 0) {
        // Clock fields that came back empty take the trigger's values, since retrieveSamplingCycle
        // is given both sets.
        fillEmpty(p.clkKind, p.trigKind);
        fillEmpty(p.clkHost, p.trigHost);
        fillEmpty(p.clkModule, p.trigModule);
        withLink = 0;
        sampleCount = sampling;
      }
    }
    if (!info.params) {
      *step = kStepLink;
      return kBugCode;
    }
    long sampledCount = kUnset;
    int result = 0;
    p.freeRunning = false;
    p.horizOffset = 0;
    get_ch_time_parameters(info.params, diagName, info.resolution, info.dataLength, withLink,
                           CchannelTimeParam::kTextSize, nullptr, nullptr, p.trigKind, p.trigHost,
                           p.trigModule, p.trigChannel, p.clkKind, p.clkHost, p.clkModule,
                           p.clkChannel, &p.clockValue, &sampleCount, p.clockSource, p.rateText,
                           p.intervalText, p.preSampleText, &sampledCount, &result, &p.freeRunning,
                           &p.horizOffset, p.moduleType, p.measureMode, &p.clockDelay, p.clockEdge);
  }

  // Starting from kUnset lets an output that the call leaves untouched read as missing instead of
  // as a time of 0.
  long cycle = kUnset, clockStart = kUnset, triggerTime = kUnset, basePeriod = kUnset;
  int r = retrieveSamplingCycle(
      serverHost, p.clkKind, p.clkHost, p.clkModule, p.clkChannel, p.trigKind, p.trigHost,
      p.trigModule, p.trigChannel, &p.clockValue, shot, static_cast<unsigned short>(subShot),
      p.clockSource, p.rateText, p.intervalText, &cycle, &clockStart, &triggerTime, &basePeriod);
  if (r < 0) {
    *step = kStepCycle;
    // Moves the negative result below -9000: -3 is reported as -9003.
    return -9000 + r;
  }
  // A cycle of 0 or less is no cycle: it stays unset, so no one divides by it.
  ci->samplingCycle = cycle > 0 ? cycle : kUnset;
  ci->baseCycle = basePeriod;

  long adjust = kUnset;
  retrieveFirstSampleAdjust(p.moduleType, p.measureMode, p.clockSource,
                            static_cast<int>(std::strtol(p.preSampleText, nullptr, 10)), cycle,
                            basePeriod, p.clockEdge, "Rising", p.clockDelay, &adjust);
  ci->firstSampleAdjust = adjust;

  // When neither condition holds, sampling0Timing keeps its former value.
  if (userRangeType() == 1 || withSample0) {
    long sample0 = kUnset;
    r = retrieveSampling0Timing(serverHost, p.freeRunning, p.trigKind, p.trigHost, p.trigModule,
                                p.trigChannel, shot, static_cast<unsigned short>(subShot),
                                p.clockSource, p.preSampleText, cycle, clockStart, &triggerTime,
                                &sample0);
    if (r < 0) {
      *step = kStepSample0;
      return -9000 + r;
    }
    ci->sampling0Timing = sample0;
  }
  return 0;
}

// Loads the channel itself through setChInfos, whereas TimeInfo and TimeData refuse one that is
// not already current. The results go straight to the caller's buffers, whose size is textSize,
// and chTimeParam is not touched.
int CretrieveDescriptor::ChTimeParameters(
    int channel, int withLink, int textSize, unsigned* shotOut, unsigned short* subShotOut,
    char* trigKind, char* trigHost, char* trigModule, char* trigChannel, char* clkKind,
    char* clkHost, char* clkModule, char* clkChannel, int* clockValue, long* sampleCount,
    char* clockSource, char* rateText, char* intervalText, char* preSampleText, long* sampledCount,
    int* result, bool* freeRunning, double* horizOffset, char* moduleType, char* measureMode,
    int* clockDelay, char* clockEdge) {
  // Set before anything can fail, so these two are defined even when an error is returned.
  if (freeRunning) *freeRunning = false;
  if (horizOffset) *horizOffset = 0;
  // A refused channel leaves the previous channel's information cached: it must not
  // answer for this one.
  if (setChInfos(channel) != 0 || !isCurrentChannel(channel) || !chInfo->params)
    return set_error(kBugCode, kStepLink);
  set_error(0, 0);
  get_ch_time_parameters(chInfo->params, diagName, chInfo->resolution, chInfo->dataLength, withLink,
                         textSize, shotOut, subShotOut, trigKind, trigHost, trigModule, trigChannel,
                         clkKind, clkHost, clkModule, clkChannel, clockValue, sampleCount,
                         clockSource, rateText, intervalText, preSampleText, sampledCount, result,
                         freeRunning, horizOffset, moduleType, measureMode, clockDelay, clockEdge);
  return errorCode;
}

// Reports cycle, trigger delay and sample 0 in the format chosen by precision, plus the texts held
// in chTimeParam. Missing times are worked out on demand, except for range type 2, which needs the
// cycle to be known already and otherwise ends with -133.
int CretrieveDescriptor::TimeInfo(int channel, char* trigKind, char* trigHost, char* trigModule,
                                  char* trigChannel, char* clkKind, char* clkHost, char* clkModule,
                                  char* clkChannel, int* clockValue, char* clockSource,
                                  long* sampleCount, void* cycle, void* triggerDelay, void* sample0,
                                  int precision, long* firstSampleAdjust) {
  if (!isCurrentChannel(channel)) return set_error(-131, kStepInfoChannel);
  const int type = userRangeType();
  if (chInfo->sampling0Timing == kUnset && type != 2) {
    // Passing false for type 1 loses nothing, because channelTimes looks up sample 0 for that type
    // anyway. The return value is not used: a failure shows in the fields that are still unset.
    makeChannelTimeParam(channel, type != 1);
    if (!chInfo) return set_error(-131, kStepInfoChannel);
    // The cycle is handed out even if the call then fails with -132 for want of sample 0.
    if (chInfo->samplingCycle != kUnset) putTime(cycle, chInfo->samplingCycle, precision);
    if (chInfo->sampling0Timing == kUnset) return set_error(-132, kStepInfoSample0);
  }
  // Taken only now, as makeChannelTimeParam can load the channel information again.
  CarcChInfo* ci = chInfo;
  const int64_t c = ci->samplingCycle;
  if (c == kUnset) return set_error(-133, kStepInfoCycle);

  int64_t t0 = ci->sampling0Timing;
  if (type == 2) {
    int pre = 0;
    if (!ci->getPreSamples(&pre)) pre = 0;
    // Sample 0 lies pre cycles before the trigger: 10 pre-samples at 1000 ps give -10000 ps.
    if (__builtin_mul_overflow(static_cast<int64_t>(pre), c, &t0) ||
        __builtin_sub_overflow(int64_t(0), t0, &t0))
      return set_error(-9053, kStepInfoRange);
  }
  long delay = 0;
  if (!ci->getTriggerDelay(&delay)) delay = 0;

  if (chTimeParam) {
    const CchannelTimeParam& p = *chTimeParam;
    putText(trigKind, p.trigKind);
    putText(trigHost, p.trigHost);
    putText(trigModule, p.trigModule);
    putText(trigChannel, p.trigChannel);
    putText(clkKind, p.clkKind);
    putText(clkHost, p.clkHost);
    putText(clkModule, p.clkModule);
    putText(clkChannel, p.clkChannel);
    if (clockValue) *clockValue = p.clockValue;
    putText(clockSource, p.clockSource);
  }

  long rangeFirst = 0, rangeLast = 0, last = 0;
  const bool ranged = channelRange(&rangeFirst, &rangeLast);
  if (!ranged && static_cast<int>(subShot) == lastSubShot && ci->getPseudoLastSampleNo(&last)) {
    // The first sample of this sub-shot follows the samples of the earlier ones.
    int64_t shift;
    // With a last sample number of 300 and 100 samples in this sub-shot, t0 moves on by 200
    // cycles. TimeData reaches the same times by leaving t0 alone and starting at sample 201.
    if (__builtin_mul_overflow(c, static_cast<int64_t>(last - ci->getPseudoSamples()), &shift) ||
        __builtin_add_overflow(t0, shift, &t0))
      return set_error(-9053, kStepInfoRange);
  }

  putTime(cycle, c, precision);
  putTime(triggerDelay, delay, precision);
  putTime(sample0, t0, precision);
  if (firstSampleAdjust && ci->firstSampleAdjust != kUnset)
    *firstSampleAdjust = ci->firstSampleAdjust;

  if (sampleCount) {
    long m;
    if (ranged)
      m = rangeLast - rangeFirst + 1;
    else if (static_cast<int>(subShot) == lastSubShot)
      m = ci->getSamples();
    else
      m = ci->getBytesPerSample() ? static_cast<long>(ci->dataLength / ci->getBytesPerSample()) : 0;
    int f = 0;
    // With two or more samples per frame the count is given in frames.
    if (ci->getPseudoFrameSize(&f) && f >= 2) m /= f;
    *sampleCount = m;
  }
  return 0;
}

// Writes the time of each sample as first * cycle + sample 0 + adjustment, in seconds. It never
// works out missing times itself, so makeChannelTimeParam or TimeInfo has to come first; an unset
// cycle, adjustment or sample 0 gives its own error code.
int CretrieveDescriptor::TimeData(int channel, void* times, long capacity, long* count,
                                  bool asDouble) {
  if (!isCurrentChannel(channel)) return set_error(-131, kStepDataChannel);
  // Zeroed before the later checks, so a call that fails there reports no elements. A refused
  // channel leaves count as it was.
  if (count) *count = 0;
  if (capacity <= 0) return 0;
  CarcChInfo* ci = chInfo;
  int f = 0;
  if (!ci->getPseudoFrameSize(&f)) f = 0;
  long first = 1, last = 0, L = 0;
  if (channelRange(&first, &last)) {
    if (f > 1) {
      last = last / f;
      first = first / f + 1;
    }
  } else if (ci->getPseudoLastSampleNo(&L)) {
    last = L;
    first = static_cast<int>(subShot) == lastSubShot ? L - ci->getPseudoSamples() + 1 : 1;
  } else {
    last = ci->getPseudoSamples();
    first = 1;
  }
  const int64_t c = ci->samplingCycle;
  if (c == kUnset) return set_error(-133, kStepDataCycle);
  if (ci->firstSampleAdjust == kUnset) return set_error(-134, kStepDataAdjust);
  int64_t t0 = ci->sampling0Timing;
  if (userRangeType() == 2) {
    int pre = 0;
    if (!ci->getPreSamples(&pre)) pre = 0;
    if (__builtin_mul_overflow(static_cast<int64_t>(pre), c, &t0) ||
        __builtin_sub_overflow(int64_t(0), t0, &t0))
      return set_error(-9053, kStepDataRange);
  } else if (t0 == kUnset) {
    return set_error(-132, kStepDataSample0);
  }
  long n = last - first + 1;
  // A short buffer is no error: the series is cut, and count tells how many elements were written.
  if (n > capacity) n = capacity;
  if (n < 0) n = 0;
  // Exact picoseconds per element; both ends checked before anything is written.
  int64_t t, span, end;
  if (__builtin_mul_overflow(static_cast<int64_t>(first), c, &t) ||
      __builtin_add_overflow(t, t0, &t) || __builtin_add_overflow(t, ci->firstSampleAdjust, &t) ||
      (n > 0 && (__builtin_mul_overflow(static_cast<int64_t>(n - 1), c, &span) ||
                 __builtin_add_overflow(t, span, &end))))
    return set_error(-9053, kStepDataRange);
  if (n > 0) {
    if (asDouble) {
      double* out = static_cast<double*>(times);
      // The sum stays in integer picoseconds and is converted per element, so rounding does not
      // build up. The last element is written outside the loop so that t never steps past the end
      // value checked above.
      for (long i = 0; i < n - 1; ++i, t += c) out[i] = static_cast<double>(t) / 1e12;
      out[n - 1] = static_cast<double>(t) / 1e12;
    } else {
      float* out = static_cast<float*>(times);
      for (long i = 0; i < n - 1; ++i, t += c)
        out[i] = static_cast<float>(static_cast<double>(t) / 1e12);
      out[n - 1] = static_cast<float>(static_cast<double>(t) / 1e12);
    }
  }
  if (count) *count = n;
  return 0;
}
