// Timing calls of the C interface: the time description and time axis of the current
// channel and the timing texts derived from a channel's parameters.
#include <climits>
#include <cstdint>
#include <memory>
#include <new>

#include "CretrieveDescriptor.h"
#include "c_guard.h"
#include "voridevedoz.h"

using vdz_c::withDescriptor;

namespace {

// Passed as the text size by retrieveGetDTSinfoFromRetrieve_ex, so it must equal the size of that
// function's local arrays, and the caller's own text buffers need as many bytes.
constexpr int kWorkTextSize = 32;
constexpr int kNoMemory = -10;

// Texts the caller does not receive: textSize bytes each, or none for a size below 1.
struct WorkTexts {
  // The struct owns the three buffers and frees them when it goes out of scope, so it must outlive
  // the call that writes into them.
  std::unique_ptr<char[]> module, mode, edge;
  // The buffers start zero-filled. False means that at least one allocation failed; the ones that
  // succeeded are still released by their owners. A size below 1 succeeds and leaves all three
  // pointers null.
  bool make(int textSize) {
    if (textSize <= 0) return true;
    module.reset(new (std::nothrow) char[size_t(textSize)]());
    mode.reset(new (std::nothrow) char[size_t(textSize)]());
    edge.reset(new (std::nothrow) char[size_t(textSize)]());
    return module && mode && edge;
  }
};

}  // namespace

extern "C" {

// All outputs go straight through to TimeInfo. The element type behind cycle, triggerDelay and
// sample0 depends on precision, so the caller must pass pointers that match it.
int retrieveTimeInfo2(int handle, int ch, char* trigKind, char* trigHost, char* trigModule,
                      char* trigChannel, char* clkKind, char* clkHost, char* clkModule,
                      char* clkChannel, int* clockValue, char* clockSource, long* sampleCount,
                      void* cycle, void* triggerDelay, void* sample0, int precision,
                      long* firstSampleAdjust) {
  return withDescriptor(handle, [&](CretrieveDescriptor& d) {
    return d.TimeInfo(ch, trigKind, trigHost, trigModule, trigChannel, clkKind, clkHost, clkModule,
                      clkChannel, clockValue, clockSource, sampleCount, cycle, triggerDelay,
                      sample0, precision, firstSampleAdjust);
  });
}

// The null last argument stands for the adjustment that this form does not offer; everything else,
// the handle check included, is left to retrieveTimeInfo2.
int retrieveTimeInfo(int handle, int ch, char* trigKind, char* trigHost, char* trigModule,
                     char* trigChannel, char* clkKind, char* clkHost, char* clkModule,
                     char* clkChannel, int* clockValue, char* clockSource, long* sampleCount,
                     void* cycle, void* triggerDelay, void* sample0, int precision) {
  return retrieveTimeInfo2(handle, ch, trigKind, trigHost, trigModule, trigChannel, clkKind,
                           clkHost, clkModule, clkChannel, clockValue, clockSource, sampleCount,
                           cycle, triggerDelay, sample0, precision, nullptr);
}

// times is declared as double but is filled with floats when asDouble is 0, so its type alone does
// not tell a reader what it holds.
int retrieveTimeData(int handle, int ch, double* times, unsigned long capacity, long* count,
                     int asDouble) {
  return withDescriptor(handle, [&](CretrieveDescriptor& d) {
    if (times == nullptr && capacity > 0) return -11;
    // A capacity above LONG_MAX would turn negative in the signed type, so it is cut to LONG_MAX
    // first.
    long room = capacity > static_cast<unsigned long>(LONG_MAX) ? LONG_MAX : long(capacity);
    return d.TimeData(ch, times, room, count, asDouble != 0);
  });
}

// The other parameter-based timing calls here all end in this one. textSize is a single size for
// every text output, so the smallest of the caller's buffers sets it.
int retrieveChDTSparameters2(int handle, int ch, int withLink, int textSize, unsigned* shot,
                             unsigned short* subShot, char* trigKind, char* trigHost,
                             char* trigModule, char* trigChannel, char* clkKind, char* clkHost,
                             char* clkModule, char* clkChannel, int* clockValue, long* sampleCount,
                             char* clockSource, char* rateText, char* intervalText,
                             char* preSampleText, long* sampledCount, int* result,
                             bool* freeRunning, double* horizOffset, char* moduleType,
                             char* measureMode, int* clockDelay, char* clockEdge) {
  return withDescriptor(handle, [&](CretrieveDescriptor& d) {
    return d.ChTimeParameters(ch, withLink, textSize, shot, subShot, trigKind, trigHost, trigModule,
                              trigChannel, clkKind, clkHost, clkModule, clkChannel, clockValue,
                              sampleCount, clockSource, rateText, intervalText, preSampleText,
                              sampledCount, result, freeRunning, horizOffset, moduleType,
                              measureMode, clockDelay, clockEdge);
  });
}

// Calls retrieveChDTSparameters2 with local places for the six outputs its own caller does not
// receive: three texts and three numbers. They are dropped on return.
int retrieveChDTSparameters_ex(int handle, int ch, int withLink, int textSize, unsigned* shot,
                               unsigned short* subShot, char* trigKind, char* trigHost,
                               char* trigModule, char* trigChannel, char* clkKind, char* clkHost,
                               char* clkModule, char* clkChannel, int* clockValue,
                               long* sampleCount, char* clockSource, char* rateText,
                               char* intervalText, char* preSampleText, long* sampledCount,
                               int* result) {
  // The work buffers are made outside withDescriptor, so this body has a guard of its own around
  // the one inside the inner call.
  return vdz_c::guarded([&]() -> int {
    WorkTexts work;
    // This comes before the handle is looked at, so running out of memory gives -10 even for a
    // handle that is not open.
    if (!work.make(textSize)) return kNoMemory;
    bool freeRunning = false;
    double horizOffset = 0;
    int clockDelay = 0;
    return retrieveChDTSparameters2(
        handle, ch, withLink, textSize, shot, subShot, trigKind, trigHost, trigModule, trigChannel,
        clkKind, clkHost, clkModule, clkChannel, clockValue, sampleCount, clockSource, rateText,
        intervalText, preSampleText, sampledCount, result, &freeRunning, &horizOffset,
        work.module.get(), work.mode.get(), &clockDelay, work.edge.get());
  });
}

// Narrow form of retrieveChDTSparameters_ex: the sample count is both input and output, so it is
// widened into a local long, passed by address and narrowed again afterwards.
int retrieveChDTSparameters(int handle, int ch, int withLink, int textSize, unsigned* shot,
                            unsigned short* subShot, char* trigKind, char* trigHost,
                            char* trigModule, char* trigChannel, char* clkKind, char* clkHost,
                            char* clkModule, char* clkChannel, int* clockValue, int* sampleCount,
                            char* clockSource, char* rateText, char* intervalText,
                            char* preSampleText, long* sampledCount, int* result) {
  // The incoming value matters, because it is the sampling value the derivation starts from. A
  // null pointer is handed on as null and not as the address of the local.
  long samples = sampleCount != nullptr ? long(*sampleCount) : 0;
  int rc = retrieveChDTSparameters_ex(handle, ch, withLink, textSize, shot, subShot, trigKind,
                                      trigHost, trigModule, trigChannel, clkKind, clkHost,
                                      clkModule, clkChannel, clockValue,
                                      sampleCount != nullptr ? &samples : nullptr, clockSource,
                                      rateText, intervalText, preSampleText, sampledCount, result);
  // This runs whatever rc is. When the call failed without changing samples, the caller gets its
  // own value back.
  vdz_c::storeLow(sampleCount, samples);
  return rc;
}

// Works in two steps: the channel's name or number is resolved to a channel number, then the
// timing is derived for that number. The derivation's result has no output of its own here and is
// folded into the return value.
int retrieveGetDTSinfoFromRetrieve2(
    int handle, int type, const void* channel, int withLink, int* chOut, unsigned* shot,
    unsigned short* subShot, char* trigKind, char* trigHost, char* trigModule, char* trigChannel,
    char* clkKind, char* clkHost, char* clkModule, char* clkChannel, int* clockValue,
    long* sampleCount, char* clockSource, char* rateText, char* intervalText, char* preSampleText,
    long* sampledCount, int textSize, bool* freeRunning, double* horizOffset, char* moduleType,
    char* measureMode, int* clockDelay, char* clockEdge) {
  int ch = 0;
  // The four null outputs make the lookup end once it has the channel number, so no parameter
  // arrays are handed out that would need releasing.
  int rc = GetChannelParameters(handle, type, channel, nullptr, nullptr, nullptr, nullptr, &ch);
  if (rc != 0) return rc;
  // Stored before the timing call, so the caller learns the channel number even when the
  // derivation then fails.
  if (chOut != nullptr) *chOut = ch;
  // Starting at 0 keeps the sum below equal to rc when the call fails before it sets a result.
  int result = 0;
  rc = retrieveChDTSparameters2(handle, ch, withLink, textSize, shot, subShot, trigKind, trigHost,
                                trigModule, trigChannel, clkKind, clkHost, clkModule, clkChannel,
                                clockValue, sampleCount, clockSource, rateText, intervalText,
                                preSampleText, sampledCount, &result, freeRunning, horizOffset,
                                moduleType, measureMode, clockDelay, clockEdge);
  // With a call code of 0 the sum is the derivation's result, for example 0 + 10 = 10 for a
  // missing parameter. With a result of 0 it is the call's code, for example -999.
  return rc + result;
}

// Has no text size argument, so each text buffer of the caller must hold kWorkTextSize bytes, the
// size passed on below for all texts.
int retrieveGetDTSinfoFromRetrieve_ex(int handle, int type, const void* channel, int withLink,
                                      int* chOut, unsigned* shot, unsigned short* subShot,
                                      char* trigKind, char* trigHost, char* trigModule,
                                      char* trigChannel, char* clkKind, char* clkHost,
                                      char* clkModule, char* clkChannel, int* clockValue,
                                      long* sampleCount, char* clockSource, char* rateText,
                                      char* intervalText, char* preSampleText, long* sampledCount) {
  // These receive the module type, measure mode and clock edge, which this form does not return.
  char module[kWorkTextSize] = {0}, mode[kWorkTextSize] = {0}, edge[kWorkTextSize] = {0};
  bool freeRunning = false;
  double horizOffset = 0;
  int clockDelay = 0;
  // In this parameter list the text size follows sampledCount, whereas retrieveChDTSparameters2
  // takes it as its fourth argument; keep the two orders apart when editing.
  return retrieveGetDTSinfoFromRetrieve2(
      handle, type, channel, withLink, chOut, shot, subShot, trigKind, trigHost, trigModule,
      trigChannel, clkKind, clkHost, clkModule, clkChannel, clockValue, sampleCount, clockSource,
      rateText, intervalText, preSampleText, sampledCount, kWorkTextSize, &freeRunning,
      &horizOffset, module, mode, &clockDelay, edge);
}

}  // extern "C"
