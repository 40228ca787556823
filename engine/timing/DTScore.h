// Pure pieces of the timing-system calls: text readers, picosecond arithmetic and the
// V1 algorithms over an abstract row source. Nothing here is exported; the exported calls
// (DTSretrieve.h) wrap these with the database or gRPC frame.
#ifndef VDZ_DTSCORE_H
#define VDZ_DTSCORE_H

#include <cstdint>
#include <string>
#include <vector>

namespace vdz_dts {

// A picosecond time not yet known; callers preset their outputs to it.
constexpr int64_t kUnset = INT64_MAX;

// Result codes shared by the timing calls.
enum : int {
  kNotSupported = -53,  // unsupported clock source, or a value that leaves the 64-bit range
  kNoTrigRows = -54,
  kNoTrigHost = -56,
  kNoClkRows = -61,
  kNoClkHost = -62,
  kBadTrigChannel = -63,
  kBadClkChannel = -64,
  kZeroCycle = -70,
  kBadCount = -11,
  kNoIndexDB = -102,
  kNoDiag = -103,
  kNoDataClient = -599,
};

// Reads a decimal number with its leading digits as atoll does (leading white space and
// one sign accepted); no digits give 0, values beyond 64 bits saturate. *overflow, when
// given, tells that the text held more than 64 bits.
int64_t readNumber(const char* text, bool* overflow = nullptr);

// A 64-bit value held to the range of an int or of a short.
int clampInt(int64_t v);
short clampShort(int64_t v);

// Channel number of a channel text: "T…" and "D…" carry it from the fourth character on,
// "C…" from the fourth character on plus 6, anything else is the number itself. Texts
// shorter than four characters carry no digits there (0).
int64_t channelNumber(const char* text);

// "C" followed by "LK_OUT" in any letter case.
bool isClockOut(const char* text);

// FPGA timing modules: name beginning with "DMODSS" in any letter case.
bool checkFPGA(const char* module);

// Copies src without leading and trailing spaces into dst of dstSize bytes (dstSize - 1
// characters at most, always terminated when dstSize > 0). A null src gives "".
void trimCopy(char* dst, int dstSize, const char* src);
std::string trimmed(const char* src);

// Copies src into dst of dstSize bytes, cut to dstSize - 1 characters; nothing when dst is
// null or dstSize <= 0.
void boundedCopy(char* dst, long dstSize, const std::string& src);

bool equalsNoCase(const char* a, const char* b);
bool startsWithNoCase(const char* text, const char* prefix);

// One DTS channel row: delaytime, dvd_exp, dvd_mantissa, chno, delaytime_s, base_rate,
// mech_delay, delaylinepreset.
struct DTSrow {
  int64_t delaytime = 0;
  int64_t dvdExp = 0;
  int64_t dvdMantissa = 0;
  int64_t chno = 0;
  std::string delaytimeS;
  int64_t baseRate = 0;
  int64_t mechDelay = 0;
  int64_t delayLinePreset = 0;
};

// Delay of a row in picoseconds from the trigger reference: the counters start 120 s
// before it. False when base_rate is 0 or the value leaves 64 bits.
bool rowDelayPs(const DTSrow& row, bool fpga, int64_t* ps);
// Clock period of a row: dvd_mantissa * dvd_exp * 1000 ps. False on overflow.
bool rowPeriodPs(const DTSrow& row, int64_t* ps);

// Where the V1 algorithms get their rows. The V1 frame implements it over the index
// database; tests give tables.
class DTSsource {
 public:
  virtual ~DTSsource() = default;
  // Set-up and open of the index database client: 0, or -102.
  virtual int open() = 0;
  // Host id of a timing host by its normalised kind, or -1.
  virtual int hostId(const char* kind, const char* host) = 0;
  // Rows of one timing module for a shot, ordered by chno; false when the read failed.
  virtual bool rows(unsigned shot, unsigned short subShot, int hostId, const char* module,
                    std::vector<DTSrow>* out) = 0;
  // End of one call (closes the connection when the client closes after each use).
  virtual void close() = 0;
};

// Verbose diagnostic lines to standard error, only while the verbose switch is on.
void setVerbose(bool on);
bool isVerbose();
void verbose(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Internal rate and interval rule of the sampling cycle (clock source "Internal"): updates
// *clockValue and gives the base period. Returns 0, or -53 for a frequency of 0 or a value
// beyond 64 bits (then nothing is changed).
int internalBasePeriod(const char* rate, int* clockValue, int64_t* basePeriod);

struct CycleArgs {
  const char* clkKind;
  const char* clkHost;
  const char* clkModule;
  const char* clkChannel;
  const char* trigKind;
  const char* trigHost;
  const char* trigModule;
  const char* trigChannel;
  unsigned shot;
  unsigned short subShot;
  const char* clockSource;
  const char* rate;
  const char* interval;
};

// Sampling cycle on V1. Outputs are written only on success (clock start only for an
// external DTS clock, trigger time only when clock and trigger share a module).
int samplingCycleV1(DTSsource& db, const CycleArgs& a, int* clockValue, int64_t* cycle,
                    int64_t* clockStart, int64_t* triggerTime, int64_t* basePeriod);

struct Sample0Args {
  bool freeRunning;
  const char* trigKind;
  const char* trigHost;
  const char* trigModule;
  const char* trigChannel;
  unsigned shot;
  unsigned short subShot;
  const char* clockSource;
  const char* preSample;
  int64_t cycle;
  int64_t clockStart;
};

// Time of sample 0 on V1; *triggerTime in and out (kUnset asks the database).
int sampling0TimingV1(DTSsource& db, const Sample0Args& a, int64_t* triggerTime, int64_t* sample0);

// First-sample adjustment by module family; 0 or -1 (type or mode missing, output 0), or
// -53 when a product leaves 64 bits (output untouched).
int firstSampleAdjust(const char* moduleType, const char* mode, const char* clockSource,
                      int preSamples, int64_t cycle, int64_t basePeriod, const char* edge,
                      const char* secondEdge, int clockDelay, int64_t* adjust);

// Seconds of a picosecond time, in the precision of the output.
inline double secondsDouble(int64_t ps) { return static_cast<double>(ps) / 1e12; }
inline float secondsFloat(int64_t ps) { return static_cast<float>(ps) / 1e12f; }

// Fills count elements (sample0 + adjust + (i + 1) * cycle) / 1e12, as double or float.
// False (nothing written) when the last element leaves 64 bits.
bool fillTimes(void* times, long count, int64_t first, int64_t cycle, bool asDouble);

// Prints the "Cycle" and "Delay" lines of the array calls.
void printCycleDelay(int64_t cycle, int64_t sample0);

// Tokens of a link comment: "PreSample" n, "SampInterval" n, "ClkDTS" kind host module,
// "notSupportedNow". Values are kept as texts; has* tell which were present.
struct LinkComment {
  bool hasPreSample = false;
  std::string preSample;
  bool hasSampInterval = false;
  std::string sampInterval;
  bool hasClk = false;
  std::string clkKind, clkHost, clkModule;
  bool notSupported = false;
};
LinkComment parseLinkComment(const char* comment);

// Normalised timing-source kind of a dtssource value.
std::string normaliseSource(const char* dtssource);

}  // namespace vdz_dts

#endif
