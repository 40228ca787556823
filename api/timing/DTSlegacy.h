// Earlier generation of the timing calls, kept for older programs: timing texts from a flat
// "name,value," list, the legacy link query with its process-wide settings, the time axis
// in seconds, the earlier picosecond axis and the highest linked channel. The C entry
// points are declared in voridevedoz.h; this header holds the hidden C++ ones.
#ifndef VDZ_DTSLEGACY_H
#define VDZ_DTSLEGACY_H

#include <string>

// Names and values of a parameter list hold at most 63 characters; text outputs of the
// list derivation are 64 bytes.
constexpr int kListTextSize = 64;

// Looks up name in a list of "name,value," pairs: 0 and the value (at most 63 characters
// and a NUL) in value, else -1. A list that ends without a match (or a value too long for
// 63 characters) leaves the name in errorParamName; a pair that lacks one of its two commas
// ends the walk with -1 and leaves errorParamName as it was.
int getParamValueFromList(const char* list, const char* name, char* value);

// Timing texts from a parameter list. Text outputs are 64 bytes. 0, -11 (a required
// parameter missing or out of range), -52 (module type unknown to the rules), -53 (module
// without timing information).
int retrieveGetDTSInfoFromParams(unsigned short unused, const char* list, unsigned* shot,
                                 unsigned short* subShot, char* trigKind, char* trigHost,
                                 char* trigModule, char* trigChannel, char* clkKind, char* clkHost,
                                 char* clkModule, char* clkChannel, int* clockValue,
                                 int* sampleCount, const char* unusedText, char* clockSource,
                                 char* rateText, char* intervalText, char* preSampleText);

// The legacy timing settings that retrieveGetDTSInfo fills and retrieveGetDTSdata reads.
void retrieveTset_PreSampling(int n);
void retrieveTset_SampInterval(int n);  // stored as at least 1
void retrieveTset_clkDTSid(int id);
void retrieveTset_clkDTSmodule(const char* module);  // at most 255 characters kept

namespace vdz_dts {
struct LegacyTset {
  int preSampling;
  int sampInterval;
  int clkDTSid;
  std::string clkDTSmodule;
};
// A copy of the current settings (for tests and the time axis).
LegacyTset legacyTset();
}  // namespace vdz_dts

// Time axis in seconds from the index database (V1 only: -90 under V2). times holds count
// elements (or is null); precision non-zero writes doubles, else floats. Outputs cycle and
// delay each when given. quiet 0 prints the "Cycle" and "Delay" lines.
int retrieveGetDTSdata(const char* server, const char* unused, void* times, const char* trigKind,
                       const char* host, const char* module, short trigChannel, short clkChannel,
                       int clockValue, int count, unsigned shot, unsigned short subShot,
                       const char* clockSource, short quiet, void* cycleOut, void* delayOut,
                       int precision);

// Earlier picosecond time axis (index database only, whatever the protocol): arguments as
// retrieveGetDTSdatax2_ex with the count an int. -11 for a negative count.
int retrieveGetDTSdatax2__(const char* server, const char* trigKind, const char* trigHost,
                           const char* trigModule, const char* trigChannel, const char* clkKind,
                           const char* clkHost, const char* clkModule, const char* clkChannel,
                           int* clockValue, int count, unsigned shot, unsigned short subShot,
                           const char* clockSource, const char* rate, const char* interval,
                           const char* preSample, long total, short quiet, int precision,
                           void* times, void* cycleOut, void* timeOut);

#endif
