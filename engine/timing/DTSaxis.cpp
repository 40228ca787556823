/*
 * Builds one time axis in picoseconds and writes it out as seconds, in float or double. axisV1
 * takes the cycle and clock start from samplingCycleV1, hands both to sampling0TimingV1 for the
 * time of sample 0, and shifts that when only the tail of a longer recording is wanted. The two
 * write functions work on a finished AxisPs without the database and test for overflow before the
 * first output is stored, so a refused call leaves the caller's memory unchanged.
 */
#include "DTSaxis.h"

namespace vdz_dts {

namespace {

void putSeconds(void* out, int64_t ps, bool asDouble) {
  if (!out) return;
  if (asDouble)
    *static_cast<double*>(out) = secondsDouble(ps);
  else
    *static_cast<float*>(out) = secondsFloat(ps);
}

// P * cycle + sample 0: the trigger time of the axis.
bool triggerPs(const AxisPs& ps, const char* preSample, int64_t* t) {
  int64_t pre;
  return !__builtin_mul_overflow(readNumber(preSample), ps.cycle, &pre) &&
         !__builtin_add_overflow(pre, ps.sample0, t);
}

// fillTimes adds the cycle before it stores an element, so the last one is first + count * cycle.
// Its own refusal is ignored by the writers below, which is why they must ask here first.
bool lastFits(int64_t first, long count, int64_t cycle) {
  int64_t span, last;
  return count <= 0 || (!__builtin_mul_overflow(static_cast<int64_t>(count), cycle, &span) &&
                        !__builtin_add_overflow(first, span, &last));
}

}  // namespace

int axisV1(DTSsource& db, const AxisArgs& a, AxisPs* out) {
  int value = a.clockValue;
  int64_t cycle = kUnset, clockStart = kUnset, trigger = kUnset, base = kUnset;
  CycleArgs c{a.clkKind,     a.clkHost,    a.clkModule,   a.clkChannel, a.trigKind,
              a.trigHost,    a.trigModule, a.trigChannel, a.shot,       a.subShot,
              a.clockSource, a.rate,       a.interval};
  int r = samplingCycleV1(db, c, &value, &cycle, &clockStart, &trigger, &base);
  if (r) return r;
  int64_t adjust = 0;
  if (a.withAdjust) {
    adjust = kUnset;
    int pre = static_cast<int>(readNumber(a.preSample));
    // Its result is not a failure of the axis (an unknown family adjusts by 0), but an
    // adjustment that leaves 64 bits cannot place the samples.
    if (firstSampleAdjust(a.moduleType, a.measureMode, a.clockSource, pre, cycle, base, a.clockEdge,
                          a.secondEdge, a.clockDelay, &adjust) == kNotSupported)
      return kNotSupported;
  }
  int64_t sample0 = kUnset;
  Sample0Args s{false,     a.trigKind,    a.trigHost,  a.trigModule, a.trigChannel, a.shot,
                a.subShot, a.clockSource, a.preSample, cycle,        clockStart};
  // trigger is already known when samplingCycleV1 found clock and trigger on the same module; the
  // database is then not read again.
  r = sampling0TimingV1(db, s, &trigger, &sample0);
  if (r) return r;
  // Moves sample 0 onto the last count samples: with total 1000 and count 200 it goes 800 cycles
  // later.
  if (a.total > 0 && a.total > a.count) {
    int64_t move;
    if (__builtin_mul_overflow(static_cast<int64_t>(a.total - a.count), cycle, &move) ||
        __builtin_add_overflow(sample0, move, &sample0))
      return kNotSupported;
  }
  // Stored only after the last step that can fail, so *out keeps its old values on an error.
  out->clockValue = value;
  out->cycle = cycle;
  out->sample0 = sample0;
  out->adjust = adjust;
  return 0;
}

int writeAxisX2(const AxisPs& ps, long count, const char* preSample, bool quiet, bool asDouble,
                void* times, void* cycleOut, void* timeOut) {
  int64_t trigger = ps.sample0;
  // Without a times array timeOut receives sample 0 instead, so the trigger time is needed only
  // when both are wanted.
  if (times && timeOut && !triggerPs(ps, preSample, &trigger)) return kNotSupported;
  if (times && !lastFits(ps.sample0, count, ps.cycle)) return kNotSupported;
  if (!quiet) printCycleDelay(ps.cycle, ps.sample0);
  putSeconds(cycleOut, ps.cycle, asDouble);
  if (times) {
    putSeconds(timeOut, trigger, asDouble);
    fillTimes(times, count, ps.sample0, ps.cycle, asDouble);
  } else {
    putSeconds(timeOut, ps.sample0, asDouble);
  }
  return 0;
}

int writeTimeArray(const AxisPs& ps, long count, const char* preSample, bool asDouble, void* times,
                   void* cycleOut, void* triggerOut, void* sample0Out, long* adjustOut) {
  int64_t trigger = 0, first = 0;
  if (triggerOut && !triggerPs(ps, preSample, &trigger)) return kNotSupported;
  if (times &&
      (__builtin_add_overflow(ps.sample0, ps.adjust, &first) || !lastFits(first, count, ps.cycle)))
    return kNotSupported;
  putSeconds(cycleOut, ps.cycle, asDouble);
  putSeconds(sample0Out, ps.sample0, asDouble);
  putSeconds(triggerOut, trigger, asDouble);
  if (times) fillTimes(times, count, first, ps.cycle, asDouble);
  if (adjustOut) *adjustOut = ps.adjust;
  return 0;
}

}  // namespace vdz_dts
