// Exported timing-system calls: argument checks and the choice between the V1 algorithms
// (index database) and the gRPC data client. The algorithms are in DTScore and DTSaxis.
#include <climits>
#include <cstring>
#include <exception>
#include <string>

#include "CIndexDBComm.h"
#include "CmonoQuorixDataClient.h"
#include "CretrieveDescriptor.h"
#include "DTSaxis.h"
#include "DTScore.h"
#include "DTSframe.h"
#include "DTSretrieve.h"

using namespace vdz_dts;

namespace {

// Returned by the retrieve calls when their outer catch stops an exception, so that none leaves
// through the exported interface. The value differs from all the codes in DTScore.h, so a caller
// can tell it from a normal failure.
constexpr int kInternal = -999;

// Link texts go out through here, so each caller buffer must hold kLinkTextSize bytes; a longer
// text is cut to fit with its terminator. A null dst is skipped by boundedCopy, which is what lets
// callers pass null for texts they do not want.
void putLink(char* dst, const std::string& v) { boundedCopy(dst, kLinkTextSize, v); }

// What a caller's link buffer holds, read no further than the buffer's size.
std::string callerText(const char* buf) {
  // Used to preload outputs that are also inputs. A null buffer reads as empty text.
  if (!buf) return std::string();
  // strnlen stops after kLinkTextSize - 1 characters, so a buffer that holds no terminator is
  // still not read past its end.
  return std::string(buf, strnlen(buf, kLinkTextSize - 1));
}

// The shared V1 and V2 part of the two array calls.
int axisPs(const char* server, const AxisArgs& a, AxisPs* ps) {
  // Both branches leave the same picosecond values in *ps, so the writers called afterwards need
  // not know which protocol supplied them. On this branch *ps is filled only when the client
  // returns 0.
  if (isRetrieveProtocolV2(server)) {
    CmonoQuorixDataClient* c = tDataClientSetup(server);
    if (!c) return kNoDataClient;
    // Starts from the caller's clock value, and the times below start from kUnset, so a value the
    // client does not write is still defined when it is copied to *ps.
    int clock = a.clockValue;
    long cycle = kUnset, sample0 = kUnset, adjust = 0;
    // withAdjust picks the request: the time-array call also sends module type, mode, edges and
    // clock delay and brings back an adjustment. The plain call has no such output, so adjust
    // keeps its 0 and adds nothing to the times.
    int r = a.withAdjust
                ? c->dtsTimeArray(a.trigKind, a.trigHost, a.trigModule, a.trigChannel, a.clkKind,
                                  a.clkHost, a.clkModule, a.clkChannel, a.clockValue, a.count,
                                  a.shot, a.subShot, a.clockSource, a.rate, a.interval, a.preSample,
                                  a.total, a.moduleType, a.measureMode, a.clockEdge, a.secondEdge,
                                  a.clockDelay, &clock, &cycle, &sample0, &adjust)
                : c->dtsDataX2(a.trigKind, a.trigHost, a.trigModule, a.trigChannel, a.clkKind,
                               a.clkHost, a.clkModule, a.clkChannel, a.clockValue, a.count, a.shot,
                               a.subShot, a.clockSource, a.rate, a.interval, a.preSample, a.total,
                               &clock, &cycle, &sample0);
    if (r) return r;
    ps->clockValue = clock;
    ps->cycle = cycle;
    ps->sample0 = sample0;
    ps->adjust = adjust;
    return 0;
  }
  IndexSource src(server);
  return axisV1(src, a, ps);
}

// Gathers the arguments common to both array calls. The adjustment fields are not set here;
// retrieveGetDTStimeArray fills them in on the result.
AxisArgs axisArgs(const char* trigKind, const char* trigHost, const char* trigModule,
                  const char* trigChannel, const char* clkKind, const char* clkHost,
                  const char* clkModule, const char* clkChannel, int* clockValue, long count,
                  unsigned shot, unsigned short subShot, const char* clockSource, const char* rate,
                  const char* interval, const char* preSample, long total) {
  // The empty braces matter: withAdjust and its companion fields are not assigned below, and
  // axisPs reads withAdjust to choose the request.
  AxisArgs a{};
  a.trigKind = trigKind;
  a.trigHost = trigHost;
  a.trigModule = trigModule;
  a.trigChannel = trigChannel;
  a.clkKind = clkKind;
  a.clkHost = clkHost;
  a.clkModule = clkModule;
  a.clkChannel = clkChannel;
  // The clock value is taken by value, with 0 for a null pointer. The caller's variable is written
  // back only by the exported call, after the whole operation has succeeded.
  a.clockValue = clockValue ? *clockValue : 0;
  a.count = count;
  a.shot = shot;
  a.subShot = subShot;
  a.clockSource = clockSource;
  a.rate = rate;
  a.interval = interval;
  a.preSample = preSample;
  a.total = total;
  return a;
}

}  // namespace

// Only the low byte of flag counts: 1 and 257 switch the lines on, while 0 and 256 switch them
// off.
void set_retrieve_t_verbose(int flag) { setVerbose((flag & 0xff) != 0); }

// Mode 0 closes the index connection now and after each later use; mode 1 keeps it open between
// calls; other modes change nothing. With the V2 protocol only mode 0 acts, by releasing the data
// client. The result is 0 even when an exception was swallowed.
long IndexNoClosing(int mode) {
  try {
    if (!isRetrieveProtocolV2(nullptr)) {
      if (mode == 0) {
        // A call of another thread that is using the connection keeps it to its end: the
        // close waits for it.
        if (CIndexDBComm* c = CIndexDBComm::pIndexComm.load()) c->close(true);
        // Set after the close, so if close throws, the switch keeps its former value.
        CIndexDBComm::swCloseEachTime = true;
      } else if (mode == 1) {
        CIndexDBComm::swCloseEachTime = false;
      }
    } else if (mode == 0) {
      CretrieveDescriptor::monoQuorixDataClientRelease();
    }
  } catch (...) {
  }
  return 0;
}

// Numeric form of the link query: channels come back as short numbers and the clock host as an id,
// where retrieveGetDTSinfoCLK gives texts. Outputs may be null, since each is checked before it is
// written on the V1 path.
int retrieveGetDTSinfox(const char* diag, unsigned shot, short subShot, short firstCh, short lastCh,
                        const char* server, char* kind, char* host, char* module, short* trigCh,
                        short* clkCh, int* clockValue, int* sampling, char* clockSource,
                        int* preSamples, int* sampInterval, int* clkHostId, char* clkModule) {
  try {
    // These three defaults are set before anything can fail, so they also stand after an error
    // return. On V1 they remain when the link comment has no matching token: no pre-samples, an
    // interval of 1 and host id 0.
    if (preSamples) *preSamples = 0;
    if (sampInterval) *sampInterval = 1;
    if (clkHostId) *clkHostId = 0;
    if (isRetrieveProtocolV2(server)) {
      CmonoQuorixDataClient* c = tDataClientSetup(server);
      if (!c) return kNoDataClient;
      // clkModule is preloaded from the caller's buffer because not every link names a clock
      // module; if the client leaves cm alone, the copy below puts the same text back.
      std::string k, h, m, cs, cm = callerText(clkModule);
      int r = c->dtsInfoX(diag, shot, subShot, firstCh, lastCh, &k, &h, &m, trigCh, clkCh,
                          clockValue, sampling, &cs, preSamples, sampInterval, clkHostId, &cm);
      // Texts are copied only on success, so a failed request leaves the caller's text buffers as
      // they were.
      if (r == 0) {
        putLink(kind, k);
        putLink(host, h);
        putLink(module, m);
        putLink(clockSource, cs);
        putLink(clkModule, cm);
      }
      return r;
    }
    IndexSource src(server);
    LinkRow row;
    int r = readLinkV1(src, diag, shot, subShot, firstCh, lastCh, &row);
    if (r) return r;
    putLink(kind, row.kind);
    putLink(host, row.host);
    putLink(module, row.module);
    putLink(clockSource, row.clockSource);
    // The channel number is wider than a short and is held to the range instead of wrapping: 40000
    // gives 32767, where a plain cast would give -25536.
    if (trigCh) *trigCh = clampShort(row.trigNumber);
    if (clkCh) *clkCh = clampShort(row.clkNumber);
    if (clockValue) *clockValue = row.clockValue;
    if (sampling) *sampling = row.sampling;
    LinkComment lc = parseLinkComment(row.comment.c_str());
    if (lc.hasPreSample && preSamples) *preSamples = clampInt(readNumber(lc.preSample.c_str()));
    if (lc.hasSampInterval && sampInterval) {
      // An interval of 0 is turned into 1, the same as the default. This also covers a token
      // without digits, which readNumber reads as 0.
      int n = clampInt(readNumber(lc.sampInterval.c_str()));
      *sampInterval = n == 0 ? 1 : n;
    }
    if (lc.hasClk) {
      // Resolving the clock host goes through src, so this has to come before src.close() below.
      // The lookup runs even when clkHostId is null.
      const int id = src.clockHostId(lc);
      if (clkHostId) *clkHostId = id;
      putLink(clkModule, lc.clkModule);
    }
    src.close();
    // Checked last, so the caller receives -53 together with outputs that are already filled in
    // from the row and its comment.
    if (lc.notSupported) {
      verbose("Not Supported DTS information.\n");
      return kNotSupported;
    }
    return 0;
  } catch (...) {
    return kInternal;
  }
}

// Text form of the link query. Channels, pre-samples and interval are passed on as written, so an
// interval of "0" stays "0" here, while retrieveGetDTSinfox would give 1.
int retrieveGetDTSinfoCLK(const char* diag, unsigned shot, short subShot, short firstCh,
                          short lastCh, const char* server, char* kind, char* host, char* module,
                          char* trigCh, char* clkCh, int* clockValue, int* sampling,
                          char* clockSource, char* preSample, char* sampInterval, char* clkKind,
                          char* clkHost, char* clkModule) {
  try {
    if (isRetrieveProtocolV2(server)) {
      CmonoQuorixDataClient* c = tDataClientSetup(server);
      if (!c) return kNoDataClient;
      // Outputs the link comment may not name keep what the caller put there.
      std::string t[11];
      // Slots 0 to 5 start empty and are expected from the client; slots 6 to 10 are the values
      // that come from the link comment and start with the caller's own text.
      t[6] = callerText(preSample);
      t[7] = callerText(sampInterval);
      t[8] = callerText(clkKind);
      t[9] = callerText(clkHost);
      t[10] = callerText(clkModule);
      int r = c->dtsInfoCLK(diag, shot, subShot, firstCh, lastCh, &t[0], &t[1], &t[2], &t[3], &t[4],
                            clockValue, sampling, &t[5], &t[6], &t[7], &t[8], &t[9], &t[10]);
      if (r == 0) {
        // The order must match the slots of t. clockSource is slot 5, directly after clkCh,
        // because clockValue and sampling are numbers and are passed separately; a new text output
        // needs a place in both arrays and a higher bound in the loop.
        char* out[11] = {kind,      host,         module,  trigCh,  clkCh,    clockSource,
                         preSample, sampInterval, clkKind, clkHost, clkModule};
        for (int i = 0; i < 11; ++i) putLink(out[i], t[i]);
      }
      return r;
    }
    IndexSource src(server);
    LinkRow row;
    int r = readLinkV1(src, diag, shot, subShot, firstCh, lastCh, &row);
    if (r) return r;
    // Everything needed below is already in row, and no clock host is looked up here, so the
    // source can be closed before the outputs are written.
    src.close();
    putLink(kind, row.kind);
    putLink(host, row.host);
    putLink(module, row.module);
    putLink(clockSource, row.clockSource);
    putLink(trigCh, row.trigChannel);
    putLink(clkCh, row.clkChannel);
    if (clockValue) *clockValue = row.clockValue;
    if (sampling) *sampling = row.sampling;
    LinkComment lc = parseLinkComment(row.comment.c_str());
    // No defaults are set for the comment values: without the token the caller's buffer is left
    // untouched, so callers should preset it.
    if (lc.hasPreSample) putLink(preSample, lc.preSample);
    if (lc.hasSampInterval) putLink(sampInterval, lc.sampInterval);
    if (lc.hasClk) {
      putLink(clkKind, lc.clkKind);
      putLink(clkHost, lc.clkHost);
      putLink(clkModule, lc.clkModule);
    }
    if (lc.notSupported) {
      verbose("Not Supported DTS information.\n");
      return kNotSupported;
    }
    return 0;
  } catch (...) {
    return kInternal;
  }
}

// First step of a manual time calculation: cycle and clockStart from here are inputs of
// retrieveSampling0Timing. Since triggerTime is written on V1 only when clock and trigger share a
// module, preset it to kUnset so that the next call can tell it is still unknown.
int retrieveSamplingCycle(const char* server, const char* clkKind, const char* clkHost,
                          const char* clkModule, const char* clkChannel, const char* trigKind,
                          const char* trigHost, const char* trigModule, const char* trigChannel,
                          int* clockValue, unsigned shot, unsigned short subShot,
                          const char* clockSource, const char* rate, const char* interval,
                          long* cycle, long* clockStart, long* triggerTime, long* basePeriod) {
  try {
    if (isRetrieveProtocolV2(server)) {
      CmonoQuorixDataClient* c = tDataClientSetup(server);
      if (!c) return kNoDataClient;
      // clockValue travels twice: its present value goes in as a number (0 for null) and the
      // pointer receives the updated one.
      return c->dtsSamplingCycle(clkKind, clkHost, clkModule, clkChannel, trigKind, trigHost,
                                 trigModule, trigChannel, clockValue ? *clockValue : 0, shot,
                                 subShot, clockSource, rate, interval, clockValue, cycle,
                                 clockStart, triggerTime, basePeriod);
    }
    IndexSource src(server);
    // Initialised by position, so the order must follow CycleArgs, with the clock fields before
    // the trigger fields. They are all const char*, so a swapped pair would compile without
    // complaint.
    CycleArgs a{clkKind,     clkHost, clkModule, clkChannel,  trigKind, trigHost, trigModule,
                trigChannel, shot,    subShot,   clockSource, rate,     interval};
    // The long pointers are passed as int64_t pointers, which compiles only on platforms where
    // int64_t is long, such as 64-bit Linux.
    return samplingCycleV1(src, a, clockValue, cycle, clockStart, triggerTime, basePeriod);
  } catch (...) {
    return kInternal;
  }
}

// Takes cycle and clockStart in picoseconds, as retrieveSamplingCycle delivers them. A triggerTime
// other than kUnset is taken as already known, which on V1 spares the database query.
int retrieveSampling0Timing(const char* server, bool freeRunning, const char* trigKind,
                            const char* trigHost, const char* trigModule, const char* trigChannel,
                            unsigned shot, unsigned short subShot, const char* clockSource,
                            const char* preSample, long cycle, long clockStart, long* triggerTime,
                            long* sample0) {
  try {
    if (isRetrieveProtocolV2(server)) {
      CmonoQuorixDataClient* c = tDataClientSetup(server);
      if (!c) return kNoDataClient;
      // The trigger time is sent by value and returned through the pointer; a null pointer is sent
      // as kUnset, the mark for a time not yet known.
      return c->dtsSampling0Timing(freeRunning, trigKind, trigHost, trigModule, trigChannel, shot,
                                   subShot, clockSource, preSample, cycle, clockStart,
                                   triggerTime ? *triggerTime : kUnset, triggerTime, sample0);
    }
    IndexSource src(server);
    Sample0Args a{freeRunning, trigKind,    trigHost,  trigModule, trigChannel, shot,
                  subShot,     clockSource, preSample, cycle,      clockStart};
    return sampling0TimingV1(src, a, triggerTime, sample0);
  } catch (...) {
    return kInternal;
  }
}

// Needs neither server nor database: it is arithmetic on its arguments, so there is no protocol
// choice here.
int retrieveFirstSampleAdjust(const char* moduleType, const char* measureMode,
                              const char* clockSource, int preSamples, long cycle, long basePeriod,
                              const char* clockEdge, const char* secondEdge, int clockDelay,
                              long* adjust) {
  int64_t v = kUnset;
  int r = firstSampleAdjust(moduleType, measureMode, clockSource, preSamples, cycle, basePeriod,
                            clockEdge, secondEdge, clockDelay, &v);
  // On -53 firstSampleAdjust leaves v at kUnset, and the caller's variable is kept instead of
  // receiving that mark. For -1 the value is still written and is 0.
  if (r != kNotSupported && adjust) *adjust = v;
  return r;
}

// The outputs are untyped: times, cycleOut and timeOut must point to double when precision is
// nonzero and to float when it is 0. Nothing in the signature checks this, so a mismatch would
// write elements of the wrong size.
int retrieveGetDTSdatax2_ex(const char* server, const char* trigKind, const char* trigHost,
                            const char* trigModule, const char* trigChannel, const char* clkKind,
                            const char* clkHost, const char* clkModule, const char* clkChannel,
                            int* clockValue, long count, unsigned shot, unsigned short subShot,
                            const char* clockSource, const char* rate, const char* interval,
                            const char* preSample, long total, short quiet, int precision,
                            void* times, void* cycleOut, void* timeOut) {
  try {
    // Refused before any connection is made. A count of 0 is accepted and goes on to the query.
    if (count < 0) return kBadCount;
    AxisArgs a = axisArgs(trigKind, trigHost, trigModule, trigChannel, clkKind, clkHost, clkModule,
                          clkChannel, clockValue, count, shot, subShot, clockSource, rate, interval,
                          preSample, total);
    AxisPs ps;
    int r = axisPs(server, a, &ps);
    if (r) return r;
    r = writeAxisX2(ps, count, preSample, quiet != 0, precision != 0, times, cycleOut, timeOut);
    // Updated only after the axis has been written, so on any error the caller still has the clock
    // value it passed in and can repeat the call with it.
    if (r == 0 && clockValue) *clockValue = ps.clockValue;
    return r;
  } catch (...) {
    return kInternal;
  }
}

// Single-precision wrapper; the unnamed second argument is ignored. The signed shot numbers are
// converted to unsigned, so a subShot beyond 16 bits wraps: 65537 becomes 1.
int retrieveGetDTSData2(const char* server, const char*, float* times, const char* trigKind,
                        const char* trigHost, const char* trigModule, const char* trigChannel,
                        const char* clkKind, const char* clkHost, const char* clkModule,
                        const char* clkChannel, int* clockValue, int count, int shot, int subShot,
                        const char* clockSource, const char* rate, const char* interval,
                        const char* preSample, short quiet, float* cycleOut, float* timeOut) {
  // The 0 after preSample is total, and the 0 after quiet selects float, which must agree with the
  // float pointers of this signature.
  return retrieveGetDTSdatax2_ex(
      server, trigKind, trigHost, trigModule, trigChannel, clkKind, clkHost, clkModule, clkChannel,
      clockValue, count, static_cast<unsigned>(shot), static_cast<unsigned short>(subShot),
      clockSource, rate, interval, preSample, 0, quiet, 0, times, cycleOut, timeOut);
}

int retrieveGetDTSDataDBL2(const char* server, const char*, double* times, const char* trigKind,
                           const char* trigHost, const char* trigModule, const char* trigChannel,
                           const char* clkKind, const char* clkHost, const char* clkModule,
                           const char* clkChannel, int* clockValue, int count, int shot,
                           int subShot, const char* clockSource, const char* rate,
                           const char* interval, const char* preSample, short quiet,
                           double* cycleOut, double* timeOut) {
  // Same call as the float wrapper except for the 1 after quiet, which selects double. Change it
  // only together with the pointer types, since void* hides them from the compiler.
  return retrieveGetDTSdatax2_ex(
      server, trigKind, trigHost, trigModule, trigChannel, clkKind, clkHost, clkModule, clkChannel,
      clockValue, count, static_cast<unsigned>(shot), static_cast<unsigned short>(subShot),
      clockSource, rate, interval, preSample, 0, quiet, 1, times, cycleOut, timeOut);
}

// Like retrieveGetDTSdatax2_ex, but it includes the first-sample adjustment and returns trigger
// time, sample 0 and adjustment separately. adjustOut is a long whatever precision says; the other
// time outputs are untyped and depend on it.
int retrieveGetDTStimeArray(const char* server, const char* trigKind, const char* trigHost,
                            const char* trigModule, const char* trigChannel, const char* clkKind,
                            const char* clkHost, const char* clkModule, const char* clkChannel,
                            int* clockValue, long count, unsigned shot, unsigned short subShot,
                            const char* clockSource, const char* rate, const char* interval,
                            const char* preSample, long total, const char* moduleType,
                            const char* measureMode, const char* clockEdge, const char* secondEdge,
                            int clockDelay, int precision, void* times, void* cycleOut,
                            void* triggerOut, void* sample0Out, long* adjustOut) {
  try {
    if (count < 0) return kBadCount;
    AxisArgs a = axisArgs(trigKind, trigHost, trigModule, trigChannel, clkKind, clkHost, clkModule,
                          clkChannel, clockValue, count, shot, subShot, clockSource, rate, interval,
                          preSample, total);
    // Without this flag axisPs would send the plain V2 request, and the module type, mode, edges
    // and delay set below would not reach the client.
    a.withAdjust = true;
    a.moduleType = moduleType;
    a.measureMode = measureMode;
    a.clockEdge = clockEdge;
    a.secondEdge = secondEdge;
    a.clockDelay = clockDelay;
    AxisPs ps;
    int r = axisPs(server, a, &ps);
    if (r) return r;
    r = writeTimeArray(ps, count, preSample, precision != 0, times, cycleOut, triggerOut,
                       sample0Out, adjustOut);
    if (r == 0 && clockValue) *clockValue = ps.clockValue;
    return r;
  } catch (...) {
    return kInternal;
  }
}
