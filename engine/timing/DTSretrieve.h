// Timing-system (DTS) calls of voridevedoz: the link of a digitizer channel to its timing
// module, its sampling cycle, the time of its sample 0, the first-sample adjustment of a
// digitizer family and whole time axes in seconds.
//
// Times are signed 64-bit picoseconds from the shot's trigger reference; INT64_MAX marks a
// time not known yet (callers preset their outputs to it). Text outputs of the link queries
// are caller buffers of 32 bytes (31 characters and a NUL). Results: 0, or a negative code.
// The calls read the index database (V1) or the gRPC data service (V2), as the process-wide
// protocol choice says. Caller buffers are never kept beyond the call.
#ifndef VDZ_DTSRETRIEVE_H
#define VDZ_DTSRETRIEVE_H

#include "vdz_export.h"

#ifdef __cplusplus
class CParamSet;

extern "C" {
#endif

// mode 0: close the index database connection after each use (closes it now); mode 1:
// keep it open between calls. On V2, mode 0 releases the gRPC data client. Returns 0.
VDZ_EXPORT long IndexNoClosing(int mode);

// Lowest byte zero: verbose lines off; anything else: diagnostic lines to standard error.
VDZ_EXPORT void set_retrieve_t_verbose(int flag);

// Which timing module triggers channels firstCh..lastCh of a diagnostic, and its clock.
// Outputs: kind (normalised), host, module, trigger and clock channel, clock value,
// sampling, clock source, pre-samples (0 first), sampling interval (1 first), clock host
// id (0 first), clock module. -53: the link says "notSupportedNow" (outputs filled);
// -54: no link row; -102, -103: index database not reachable, diagnostic unknown.
VDZ_EXPORT int retrieveGetDTSinfox(const char* diag, unsigned shot, short subShot, short firstCh,
                                   short lastCh, const char* server, char* kind, char* host,
                                   char* module, short* trigCh, short* clkCh, int* clockValue,
                                   int* sampling, char* clockSource, int* preSamples,
                                   int* sampInterval, int* clkHostId, char* clkModule);

// Time axis of count samples in seconds (precision non-zero: double, else float) into
// times (count elements, or null). cycleOut: the cycle in seconds; timeOut: the trigger
// time with an array, the time of sample 0 without. total > count moves the axis onto the
// last count of total samples. quiet 0 prints "Cycle" and "Delay" lines. -11: count < 0.
VDZ_EXPORT int retrieveGetDTSdatax2_ex(
    const char* server, const char* trigKind, const char* trigHost, const char* trigModule,
    const char* trigChannel, const char* clkKind, const char* clkHost, const char* clkModule,
    const char* clkChannel, int* clockValue, long count, unsigned shot, unsigned short subShot,
    const char* clockSource, const char* rate, const char* interval, const char* preSample,
    long total, short quiet, int precision, void* times, void* cycleOut, void* timeOut);

// retrieveGetDTSdatax2_ex with total 0, as floats (Data2) or doubles (DataDBL2). The
// second argument is not used.
VDZ_EXPORT int retrieveGetDTSData2(const char* server, const char* unused, float* times,
                                   const char* trigKind, const char* trigHost,
                                   const char* trigModule, const char* trigChannel,
                                   const char* clkKind, const char* clkHost, const char* clkModule,
                                   const char* clkChannel, int* clockValue, int count, int shot,
                                   int subShot, const char* clockSource, const char* rate,
                                   const char* interval, const char* preSample, short quiet,
                                   float* cycleOut, float* timeOut);
VDZ_EXPORT int retrieveGetDTSDataDBL2(
    const char* server, const char* unused, double* times, const char* trigKind,
    const char* trigHost, const char* trigModule, const char* trigChannel, const char* clkKind,
    const char* clkHost, const char* clkModule, const char* clkChannel, int* clockValue, int count,
    int shot, int subShot, const char* clockSource, const char* rate, const char* interval,
    const char* preSample, short quiet, double* cycleOut, double* timeOut);

// Time axis with the first-sample adjustment of the digitizer family. Outputs, each when
// given: cycle, trigger time and sample 0 in seconds, the adjustment in ps.
VDZ_EXPORT int retrieveGetDTStimeArray(
    const char* server, const char* trigKind, const char* trigHost, const char* trigModule,
    const char* trigChannel, const char* clkKind, const char* clkHost, const char* clkModule,
    const char* clkChannel, int* clockValue, long count, unsigned shot, unsigned short subShot,
    const char* clockSource, const char* rate, const char* interval, const char* preSample,
    long total, const char* moduleType, const char* measureMode, const char* clockEdge,
    const char* secondEdge, int clockDelay, int precision, void* times, void* cycleOut,
    void* triggerOut, void* sample0Out, long* adjustOut);

#ifdef __cplusplus
}

// Link query with every value as text; outputs 15 to 19 keep their content when the link
// comment lacks the token.
VDZ_EXPORT int retrieveGetDTSinfoCLK(const char* diag, unsigned shot, short subShot, short firstCh,
                                     short lastCh, const char* server, char* kind, char* host,
                                     char* module, char* trigCh, char* clkCh, int* clockValue,
                                     int* sampling, char* clockSource, char* preSample,
                                     char* sampInterval, char* clkKind, char* clkHost,
                                     char* clkModule);

// Sampling cycle, clock start (external DTS clock only), trigger time (only when clock and
// trigger share a timing module) and base clock period, all in ps. clockValue in and out.
VDZ_EXPORT int retrieveSamplingCycle(const char* server, const char* clkKind, const char* clkHost,
                                     const char* clkModule, const char* clkChannel,
                                     const char* trigKind, const char* trigHost,
                                     const char* trigModule, const char* trigChannel,
                                     int* clockValue, unsigned shot, unsigned short subShot,
                                     const char* clockSource, const char* rate,
                                     const char* interval, long* cycle, long* clockStart,
                                     long* triggerTime, long* basePeriod);

// Time of sample 0 (ps). triggerTime in and out: INT64_MAX reads it from the database.
VDZ_EXPORT int retrieveSampling0Timing(const char* server, bool freeRunning, const char* trigKind,
                                       const char* trigHost, const char* trigModule,
                                       const char* trigChannel, unsigned shot,
                                       unsigned short subShot, const char* clockSource,
                                       const char* preSample, long cycle, long clockStart,
                                       long* triggerTime, long* sample0);

// First-sample adjustment (ps) of a digitizer family; uses no database. -1 with output 0
// when module type or mode is null.
VDZ_EXPORT int retrieveFirstSampleAdjust(const char* moduleType, const char* measureMode,
                                         const char* clockSource, int preSamples, long cycle,
                                         long basePeriod, const char* clockEdge,
                                         const char* secondEdge, int clockDelay, long* adjust);

// Timing texts of a channel derived from its parameter set. Texts are written only into
// non-null outputs when textSize > 0 (textSize - 1 characters at most). *result: 0 done,
// 10 a needed parameter missing (or unusable), 53 module type or setting not supported.
VDZ_EXPORT void get_ch_time_parameters(
    CParamSet* params, const char* diag, unsigned short resolution, long dataLength, int withLink,
    int textSize, unsigned* shot, unsigned short* subShot, char* trigKind, char* trigHost,
    char* trigModule, char* trigChannel, char* clkKind, char* clkHost, char* clkModule,
    char* clkChannel, int* clockValue, long* sampleCount, char* clockSource, char* rateText,
    char* intervalText, char* preSampleText, long* sampledCount, int* result, bool* freeRunning,
    double* horizOffset, char* moduleType, char* measureMode, int* clockDelay, char* clockEdge);
#endif

#endif
