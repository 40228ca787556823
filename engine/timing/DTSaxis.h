// Time axes of the array calls: the picosecond values of one axis (from the V1 algorithms or
// the gRPC data client) and how they are written into the caller's outputs. Hidden.
#ifndef VDZ_DTSAXIS_H
#define VDZ_DTSAXIS_H

#include <cstdint>

#include "DTScore.h"

namespace vdz_dts {

struct AxisArgs {
  const char* trigKind;
  const char* trigHost;
  const char* trigModule;
  const char* trigChannel;
  const char* clkKind;
  const char* clkHost;
  const char* clkModule;
  const char* clkChannel;
  int clockValue;
  long count;
  unsigned shot;
  unsigned short subShot;
  const char* clockSource;
  const char* rate;
  const char* interval;
  const char* preSample;
  long total;
  // First-sample adjustment (only when withAdjust).
  bool withAdjust;
  const char* moduleType;
  const char* measureMode;
  const char* clockEdge;
  const char* secondEdge;
  int clockDelay;
};

struct AxisPs {
  int clockValue = 0;
  int64_t cycle = kUnset;
  int64_t sample0 = kUnset;
  int64_t adjust = 0;
};

// V1: sampling cycle, (adjustment,) sample 0 with the free-running flag off, then the move
// onto the last count of total samples. Returns 0 or the failing call's code.
int axisV1(DTSsource& db, const AxisArgs& a, AxisPs* out);

// Writes the outputs of retrieveGetDTSdatax2_ex. All checks come first: -53 (nothing
// written, nothing printed) when a time leaves 64 bits.
int writeAxisX2(const AxisPs& ps, long count, const char* preSample, bool quiet, bool asDouble,
                void* times, void* cycleOut, void* timeOut);

// Writes the outputs of retrieveGetDTStimeArray, same checks.
int writeTimeArray(const AxisPs& ps, long count, const char* preSample, bool asDouble, void* times,
                   void* cycleOut, void* triggerOut, void* sample0Out, long* adjustOut);

}  // namespace vdz_dts

#endif
