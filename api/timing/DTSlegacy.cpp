// Earlier generation of the timing calls (see DTSlegacy.h).
#include "DTSlegacy.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "CIndexDBComm.h"
#include "CRDBres.h"
#include "CretrieveDescriptor.h"
#include "DTScore.h"
#include "DTSframe.h"
#include "NumberText.h"
#include "voridevedoz.h"
#include "vdz_export.h"

using namespace vdz_dts;

extern "C" {
// Process-wide text that keeps the name whose lookup last failed in getParamValueFromList, cut to
// 63 characters. A later success does not clear it, and a failed lookup of an optional name fills
// it too, so it tells something only right after a failing call.
VDZ_EXPORT char errorParamName[64] = {0};
}

namespace {

// Returned by the catch-all handlers, so that no exception crosses into a C caller.
constexpr int kInternal = -999;
// Answer of the legacy index calls when the server text selects the second retrieve protocol.
constexpr int kNotOffered = -90;
// Answer of the list derivation for a name that is absent and also for a value that is out of
// range.
constexpr int kMissing = -11;
constexpr int kUnknownModule = -52;

// The legacy settings are process-wide and, as before, meant for one thread at a time;
// the mutex only keeps a racing program from tearing the module text.
std::mutex tsetMutex;
// The zeros stand until a call sets them. A sampInterval of 0 is read as 1 by retrieveGetDTSdata,
// and a clkDTSid below 1 makes the clock use the trigger's own rows.
LegacyTset tset{0, 0, 0, std::string()};

void setErrorName(const char* name) {
  std::snprintf(errorParamName, sizeof errorParamName, "%s", name ? name : "");
}

// One list output of 64 bytes.
void putText(char* dst, const std::string& v) { boundedCopy(dst, kListTextSize, v); }

// Lookups of the list derivation; a missing name makes the whole call -11.
class ListReader {
 public:
  // Keeps the pointer without copying the text, so the list must outlive the reader.
  explicit ListReader(const char* list) : list_(list) {}
  // On failure out keeps its old content, which lets a caller put its own fallback there.
  bool get(const char* name, std::string* out) const {
    char buf[kListTextSize];
    // The fixed buffer is large enough because the lookup refuses values of kListTextSize bytes or
    // more.
    if (getParamValueFromList(list_, name, buf) != 0) return false;
    *out = buf;
    return true;
  }
  // A decimal value that must not be negative.
  bool count(const char* name, int64_t* out) const {
    std::string s;
    if (!get(name, &s)) return false;
    bool over = false;
    *out = readNumber(s.c_str(), &over);
    // An overflowing or negative number is reported just like an absent name, so callers need a
    // single test.
    return !over && *out >= 0;
  }

 private:
  const char* list_;
};

// The composed rate texts must fit the 64-byte outputs.
bool fits(const std::string& s) { return s.size() < static_cast<size_t>(kListTextSize); }

}  // namespace

// Scans a flat text in which names and values alternate and each is closed by a comma: in
// "Shot,100,SubShot,1," the name "Shot" gives "100". The first entry with exactly this name wins,
// case included. Returns 0 on a hit and -1 otherwise. A non-null value needs room for
// kListTextSize bytes; null just tests whether the name is there.
int getParamValueFromList(const char* list, const char* name, char* value) {
  if (!list || !name) {
    setErrorName(name);
    return -1;
  }
  const char* p = list;
  while (*p) {
    const char* c1 = std::strchr(p, ',');
    // An entry that lacks one of its two commas ends the scan at once and leaves errorParamName as
    // it was. A last value without its closing comma is therefore not found.
    if (!c1) return -1;
    const char* c2 = std::strchr(c1 + 1, ',');
    if (!c2) return -1;
    size_t nameLen = static_cast<size_t>(c1 - p);
    // The lengths must agree before the characters are compared; otherwise a search for "Clock"
    // would stop at an entry called "ClockSpeed".
    if (nameLen == std::strlen(name) && std::strncmp(p, name, nameLen) == 0) {
      size_t valueLen = static_cast<size_t>(c2 - c1 - 1);
      if (valueLen >= static_cast<size_t>(kListTextSize)) break;  // cannot be handed out
      if (value) {
        std::memcpy(value, c1 + 1, valueLen);
        value[valueLen] = '\0';
      }
      return 0;
    }
    // Steps over name and value together, so a value that happens to equal the wanted name is not
    // taken for an entry.
    p = c2 + 1;
  }
  setErrorName(name);
  return -1;
}

// Derives the trigger, clock and sampling texts of a module from its parameter list. The names
// shared by the module types are read first, then a branch on ModuleType fills the sample count,
// clock source, rate, interval and pre-samples. Outputs are written as soon as they are known, so
// a failing call may leave some of them filled. The numeric outputs may be null.
int retrieveGetDTSInfoFromParams(unsigned short, const char* list, unsigned* shot,
                                 unsigned short* subShot, char* trigKind, char* trigHost,
                                 char* trigModule, char* trigChannel, char* clkKind, char* clkHost,
                                 char* clkModule, char* clkChannel, int* clockValue,
                                 int* sampleCount, const char*, char* clockSource, char* rateText,
                                 char* intervalText, char* preSampleText) {
  try {
    ListReader l(list);
    std::string s, type, kind, host, module;
    int64_t n = 0;
    if (!l.get("Shot", &s)) return kMissing;
    if (shot) *shot = static_cast<unsigned>(readNumber(s.c_str()));
    if (!l.count("SubShot", &n) || n > USHRT_MAX) return kMissing;
    if (subShot) *subShot = static_cast<unsigned short>(n);
    if (!l.get("ModuleType", &type) || !l.get("DTSsource", &kind)) return kMissing;
    // An empty source is valid and means the default kind; a missing DTSsource entry has already
    // failed above.
    if (kind.empty()) kind = "FPGA-DTS";
    putText(trigKind, kind);
    if (!l.get("DTShostID", &host) || !l.get("DTSmoduleID", &module) ||
        !l.get("DTStriggerChannel", &s))
      return kMissing;
    putText(trigHost, host);
    putText(trigModule, module);
    putText(trigChannel, s);
    // The three CLK names are optional and fall back to the trigger's kind, host and module.
    // DTSClockChannel has no such fallback. These misses still write errorParamName although the
    // call can go on to succeed.
    if (!l.get("CLKsource", &s)) s = kind;
    putText(clkKind, s.empty() ? "FPGA-DTS" : s);
    putText(clkHost, l.get("CLKhostID", &s) ? s : host);
    putText(clkModule, l.get("CLKmoduleID", &s) ? s : module);
    if (!l.get("DTSClockChannel", &s)) return kMissing;
    putText(clkChannel, s);
    if (!l.count("DTSuserDefinedClock", &n) || n > INT_MAX) return kMissing;
    if (clockValue) *clockValue = static_cast<int>(n);
    if (!l.get("Resolution(bit)", &s)) return kMissing;
    bool over = false;
    // Kept in 64 bits with an overflow flag so that the range test sees the real value before any
    // arithmetic.
    const int64_t bits = readNumber(s.c_str(), &over);
    // Resolutions that leave no sample size to divide by are out of range.
    if (over || bits < 1 - 7 || bits > INT_MAX) return kMissing;
    // Rounds bits up to whole bytes: 8 gives 1, 12 gives 11 / 8 + 1 = 2, and 16 gives 2. Values
    // from 0 down to -6 give 1, because integer division truncates toward zero.
    const int64_t bytes = (bits - 1) / 8 + 1;
    if (bytes < 1) return kMissing;

    // Turns the data length into samples per channel. With 4096 bytes, 4 channels per page and 12
    // bits (2 bytes), 4096 / 4 / 2 = 512. The test of perPage comes before the division, so a page
    // of 0 channels fails instead of dividing by zero.
    auto samplesFrom = [&](int64_t perPage) {
      int64_t len = 0;
      if (!l.count("DataLength(byte)", &len) || perPage <= 0) return false;
      int64_t c = len / perPage / bytes;
      if (c > INT_MAX) return false;
      if (sampleCount) *sampleCount = static_cast<int>(c);
      return true;
    };
    // Common ending of the types that have neither an interval factor nor pre-samples.
    auto finish = [&]() {
      putText(intervalText, "1");
      putText(preSampleText, "0");
      return 0;
    };
    // The paging families: the page count divides the data length first.
    auto paging = [&](bool cpha) {
      int64_t pages = 0;
      if (!l.count("Channel/Page", &pages) || !samplesFrom(pages)) return kMissing;
      if (!l.get("PagingClock", &s)) return kMissing;
      // The two paging types spell their clock modes differently. The known spellings are reduced
      // to "Internal" and "External", the words retrieveGetDTSdata and retrieveGetDTSdatax2__
      // compare with; other texts pass unchanged.
      if (cpha && (s == "Internal(Master)" || s == "Internal(MASTER)")) s = "Internal";
      if (cpha ? (s == "External(Slave)" || s == "External(SLAVE)")
               : (s == "External(Gate)" || s == "External(GATE)"))
        s = "External";
      putText(clockSource, s);
      // Milliseconds become nanoseconds by appending six zeros to the text, so "2" gives
      // "2000000ns". The length is tested on the composed text, since a value that fitted alone
      // may be too long with the suffix.
      if (!l.get("ClockInterval(mSec)", &s) || !fits(s + "000000ns")) return kMissing;
      putText(rateText, s + "000000ns");
      return finish();
    };

    if (type == "Aurora14") {
      if (!samplesFrom(1) || !l.get("ExtIntClock", &s)) return kMissing;
      putText(clockSource, s);
      if (!l.get("ClockSpeed", &s)) return kMissing;
      // Pairs of a clock speed and the factor that divides the fixed rate of 1000000 down to it:
      // 1000000 / 4 = 250000, hence "4". A speed that is not in the table keeps the factor "1".
      static const char* const speeds[][2] = {{"1000000", "1"}, {"500000", "2"}, {"250000", "4"},
                                              {"100000", "10"}, {"50000", "20"}, {"25000", "40"},
                                              {"10000", "100"}};
      const char* interval = "1";
      for (const auto& sp : speeds)
        if (s == sp[0]) interval = sp[1];
      putText(intervalText, interval);
      putText(rateText, "1000000");
      putText(preSampleText, "0");
      return 0;
    }
    if (type == "HOUSIN_C012_2") {
      if (!samplesFrom(1) || !l.get("Clock", &s)) return kMissing;
      putText(rateText, s);
      // The Clock entry serves two purposes: the word "External" selects the external clock, and
      // any other text is taken as the rate of the internal one.
      putText(clockSource, s == "External" ? "External" : "Internal");
      return finish();
    }
    if (type == "TOYO629") {
      // The sample count comes straight from the frame counter here, so this type needs no
      // DataLength(byte) entry.
      if (!l.count("LastFrameCounter", &n) || n > INT_MAX) return kMissing;
      if (sampleCount) *sampleCount = static_cast<int>(n);
      putText(clockSource, "External");
      putText(rateText, "1");
      return finish();
    }
    if (type == "CPS412") {
      if (!samplesFrom(1)) return kMissing;
      putText(clockSource, "External");
      putText(rateText, "1000000");
      return finish();
    }
    if (type == "CPHA1219") return paging(true);
    if (type == "WE7562") return paging(false);
    if (type == "WE7251" || type == "WE7271" || type == "WE7272" || type == "WE7273" ||
        type == "WE7275") {
      if (!samplesFrom(1) || !l.get("ClockSource", &s)) return kMissing;
      putText(clockSource, s == "External(BUSCLK)" ? "External" : s);
      // Microseconds need three zeros to become nanoseconds: "5" gives "5000ns".
      if (!l.get("ClockInterval(uSec)", &s) || !fits(s + "000ns")) return kMissing;
      putText(rateText, s + "000ns");
      putText(intervalText, "1");
      if (!l.get("PreSamples/Ch", &s)) return kMissing;
      putText(preSampleText, s);
      return 0;
    }
    if (type == "PXI6133" || type == "PXI6115" || type == "PXI6255") {
      if (!samplesFrom(1) || !l.get("SamplingTimeBase", &s)) return kMissing;
      putText(clockSource, s);
      // Both spellings of the 20 MHz time base are reduced to "Internal" with its rate in hertz.
      // With another time base the source text stays as read and rateText is not written here.
      if (s == "InternalClock(20Mhz)" || s == "InternalClock(20MHz)") {
        putText(clockSource, "Internal");
        putText(rateText, "20000000");
      }
      if (!l.get("SamplingInterval", &s)) return kMissing;
      putText(intervalText, s);
      // Written before the measure mode is examined, so that the early returns for continuous or
      // untriggered runs already carry "0" pre-samples.
      putText(preSampleText, "0");
      if (!l.get("MeasureMode", &s)) return kMissing;
      if (startsWithNoCase(s.c_str(), "Continuous")) return 0;
      if (!l.get("TriggerType", &s)) return kMissing;
      if (equalsNoCase(s.c_str(), "None")) return 0;
      if (!l.get("PreTriggerSamplesPerCH", &s)) return kMissing;
      putText(preSampleText, s);
      return 0;
    }
    // Module types that are known but have no timing to derive. They answer kNotSupported, which
    // lets a caller tell them from a type nobody listed.
    static const char* const noTiming[] = {"CTS504A", "CTS308",  "CTS419",    "SEGADC",   "SEGDCM",
                                           "LS911",   "TSM412",  "CAEN_N470", "MIC470_5", "RPC330",
                                           "PXI1409", "PXI1411", "PXI6602"};
    for (const char* m : noTiming)
      if (type == m) return kNotSupported;
    return kUnknownModule;
  } catch (...) {
    return kInternal;
  }
}

// Sets how many samples lie before the trigger for later retrieveGetDTSdata calls.
// retrieveGetDTSInfo resets it to 0, so a value set by hand must come after that call.
void retrieveTset_PreSampling(int n) {
  std::lock_guard<std::mutex> g(tsetMutex);
  tset.preSampling = n;
}

// Values below 1 become 1, because the cycle is multiplied by this number and must not turn zero
// or negative through it.
void retrieveTset_SampInterval(int n) {
  std::lock_guard<std::mutex> g(tsetMutex);
  tset.sampInterval = std::max(n, 1);
}

// An id of 1 or more makes an external clock read its rows from that host and from the module
// given to retrieveTset_clkDTSmodule. A smaller id keeps the clock on the trigger's rows.
void retrieveTset_clkDTSid(int id) {
  std::lock_guard<std::mutex> g(tsetMutex);
  tset.clkDTSid = id;
}

// Takes at most 255 characters and treats null as an empty name. The text is built before the lock
// is taken, so the mutex covers just the assignment.
void retrieveTset_clkDTSmodule(const char* module) {
  std::string m = module ? std::string(module, strnlen(module, 255)) : std::string();
  std::lock_guard<std::mutex> g(tsetMutex);
  tset.clkDTSmodule = m;
}

namespace vdz_dts {
// Returns a copy made under the lock, so a caller works on one consistent set even if a setter
// runs meanwhile.
LegacyTset legacyTset() {
  std::lock_guard<std::mutex> g(tsetMutex);
  return tset;
}
}  // namespace vdz_dts

namespace {

// Seconds from the trigger reference of a row's counter value; false on a zero base rate
// or a numerator beyond 64 bits.
bool rowDelaySeconds(const DTSrow& row, bool fpga, double* s) {
  // Tested first because the last step divides by it.
  if (row.baseRate == 0) return false;
  int64_t v = 0, pre = 0;
  // Sums the counts in integers and takes off 120 seconds' worth of base clock before dividing.
  // With a baseRate of 1000 and a total of 125000 counts, 125000 - 120000 = 5000 counts, or 5
  // seconds.
  if (__builtin_add_overflow(row.delaytime, row.mechDelay, &v)) return false;
  // Just the modules recognised by checkFPGA add the delay line preset to their count.
  if (fpga && __builtin_add_overflow(v, row.delayLinePreset, &v)) return false;
  if (__builtin_mul_overflow(row.baseRate, int64_t{120}, &pre)) return false;
  if (__builtin_sub_overflow(v, pre, &v)) return false;
  *s = static_cast<double>(v) / static_cast<double>(row.baseRate);
  return true;
}

}  // namespace

// Reads the link row of a channel range from the index database, copies it to the outputs and
// loads the process-wide settings from the row's comment. retrieveGetDTSdata uses those settings
// afterwards, so the usual order is this call, then any setter, then the data call.
extern "C" VDZ_EXPORT int retrieveGetDTSInfo(const char* diag, unsigned shot, short subShot,
                                             unsigned*, unsigned short*, unsigned short*, short*,
                                             short*, short*, short*, short*, short*, char* kind,
                                             char* host, char* module, short* trigCh, short* clkCh,
                                             int* clockValue, int* sampling, const char* server,
                                             short firstCh, short lastCh, char* clockSource) {
  try {
    if (isRetrieveProtocolV2(server)) return kNotOffered;
    {
      // Reset before the database is opened, so settings of an earlier channel do not carry over
      // even when this call fails. The module text may stay, as it is ignored while clkDTSid is 0.
      std::lock_guard<std::mutex> g(tsetMutex);
      tset.preSampling = 0;
      tset.sampInterval = 1;
      tset.clkDTSid = 0;
    }
    // The database of this call is always "index"; there is no environment fallback.
    std::string text = server ? server : "";
    // Keeps the part before "::", so "host::name" gives "host"; without the separator the whole
    // text stays. An empty result counts as no index database.
    text = text.substr(0, text.find("::"));
    if (text.empty()) return kNoIndexDB;
    IndexSource src(text.c_str());
    if (src.open() != 0) return kNoIndexDB;
    CIndexDBComm* c = src.client();
    // Every exit ends the use as the other timing calls do: the connection closes unless
    // IndexNoClosing(1) keeps it, so that a caller that asked for it to stay open does not
    // pay (and make every other thread pay) a new connection for each call.
    auto done = [&](int r) {
      src.close();
      return r;
    };
    const int diagId = src.diagId(diag);
    if (diagId < 0) return done(kNoDiag);
    CRDBres* res =
        c->get_DTS_information(diagId, shot, static_cast<unsigned>(subShot),
                               static_cast<unsigned>(firstCh), static_cast<unsigned>(lastCh));
    if (!res || res->status != 0) {
      verbose("No DTS link information.\n");
      // The result object belongs to this function on both paths, and deleting null is harmless.
      delete res;
      return done(kNoTrigRows);
    }
    // The legacy read takes the row values as stored.
    const LinkRow row = linkRow(*res, true);
    delete res;
    boundedCopy(kind, kLinkTextSize, row.kind);
    boundedCopy(host, kLinkTextSize, row.host);
    boundedCopy(module, kLinkTextSize, row.module);
    boundedCopy(clockSource, kLinkTextSize, row.clockSource);
    if (trigCh) *trigCh = clampShort(row.trigNumber);
    if (clkCh) *clkCh = clampShort(row.clkNumber);
    if (clockValue) *clockValue = row.clockValue;
    if (sampling) *sampling = row.sampling;
    LinkComment lc = parseLinkComment(row.comment.substr(0, 255).c_str());
    // Settings the comment does not mention keep the defaults from the reset above.
    if (lc.hasPreSample) retrieveTset_PreSampling(clampInt(readNumber(lc.preSample.c_str())));
    if (lc.hasSampInterval)
      retrieveTset_SampInterval(clampInt(readNumber(lc.sampInterval.c_str())));
    if (lc.hasClk) {
      retrieveTset_clkDTSid(src.clockHostId(lc));
      retrieveTset_clkDTSmodule(lc.clkModule.c_str());
    }
    // Tested last, so the outputs and settings are already filled when kNotSupported is returned.
    if (lc.notSupported) {
      verbose("Not Supported DTS information.\n");
      return done(kNotSupported);
    }
    return done(0);
  } catch (...) {
    return kInternal;
  }
}

// Common body of the float and double calls. It finds the trigger row, turns it into a delay in
// seconds, gets the cycle from the clock source and the legacy settings, then fills the outputs.
// precision must match the buffers behind the void pointers: nonzero means double, zero means
// float. times may be null, and then count has no effect beyond its sign check.
int retrieveGetDTSdata(const char* server, const char*, void* times, const char* trigKind,
                       const char* host, const char* module, short trigChannel, short clkChannel,
                       int clockValue, int count, unsigned shot, unsigned short subShot,
                       const char* clockSource, short quiet, void* cycleOut, void* delayOut,
                       int precision) {
  try {
    if (isRetrieveProtocolV2(server)) return kNotOffered;
    if (trigChannel < 1) return kBadTrigChannel;
    if (count < 0) return kBadCount;
    if (!server || !*server) return kNoIndexDB;
    IndexSource src(server);
    if (src.open() != 0) return kNoIndexDB;
    auto done = [&](int r) {
      src.close();
      return r;
    };
    std::string k = trigKind ? trigKind : "";
    // Stays -1 for an empty host or a kind outside the two groups below, which ends in
    // kNoTrigHost.
    int hostId = -1;
    if (host && *host) {
      if (k == "VME" || k == "VME-DTS" || k == "FPGA-DTS")
        hostId = src.client()->get_DTS_HostID(host);
      else if (k == "CAMAC" || k == "CAMAC-DTS")
        hostId = src.client()->get_DTS_CAMACID(host);
    }
    if (hostId < 0) {
      verbose("DTS ID not found for %s\n", host ? host : "");
      return done(kNoTrigHost);
    }
    const char* mod = module ? module : "";
    std::vector<DTSrow> rows;
    if (!src.rows(shot, subShot, hostId, mod, &rows)) {
      verbose("DTS Info not Found\n");
      return done(kNoTrigRows);
    }
    // Channels are numbered from 1, so channel 1 is rows[0] and the row count itself is still
    // valid.
    if (static_cast<size_t>(trigChannel) > rows.size()) return done(kBadTrigChannel);
    const DTSrow& trig = rows[static_cast<size_t>(trigChannel - 1)];
    if (trig.baseRate == 0) {
      verbose("DTS Info not Found for Baserate [DTSid=%d][module=%s]\n", hostId, mod);
      return done(kNoTrigRows);
    }
    double delay = 0;
    if (!rowDelaySeconds(trig, checkFPGA(mod), &delay)) return done(kNotSupported);

    // A private copy that must live until the end of the call, since clkMod may point into its
    // module text.
    LegacyTset ts = legacyTset();
    double cycle = 0;
    std::string cs = clockSource ? clockSource : "";
    if (cs == "Internal") {
      // The clock value is in nanoseconds: 1000 gives a cycle of 1e-6 s.
      cycle = clockValue / 1e9;
    } else if (cs == "External") {
      std::vector<DTSrow> clkRows;
      const std::vector<DTSrow>* cr = &rows;
      int clkId = hostId;
      const char* clkMod = mod;
      // The clock sits on another module, so its rows are read separately; otherwise cr keeps
      // pointing at the trigger's rows.
      if (ts.clkDTSid >= 1) {
        clkId = ts.clkDTSid;
        clkMod = ts.clkDTSmodule.c_str();
        if (!src.rows(shot, subShot, clkId, clkMod, &clkRows)) {
          verbose("DTS Info not Found for Clock [DTSid=%d][module=%s]\n", clkId, clkMod);
          return done(kNoTrigRows);
        }
        if (clkChannel < 0) return done(kBadClkChannel);
        cr = &clkRows;
      }
      if (clkChannel > 0 && static_cast<size_t>(clkChannel) > cr->size())
        return done(kBadClkChannel);
      if (clkChannel < 1) {
        cycle = 1e-7;
      } else {
        const DTSrow& clk = (*cr)[static_cast<size_t>(clkChannel - 1)];
        if (clk.baseRate == 0) {
          verbose("DTS Info not Found for Baserate [DTSid=%d][module=%s]\n", clkId, clkMod);
          return done(kNoTrigRows);
        }
        double start = 0;
        int64_t ticks = 0;
        // The product of mantissa and dvdExp, used as a plain factor, is the period in
        // nanoseconds: 2 and 1000 give 2000 ns, a cycle of 2e-6 s.
        if (!rowDelaySeconds(clk, checkFPGA(clkMod), &start) ||
            __builtin_mul_overflow(clk.dvdMantissa, clk.dvdExp, &ticks))
          return done(kNotSupported);
        // Sampling cannot begin before its clock runs, so the later of trigger and clock start
        // counts.
        delay = std::max(delay, start);
        cycle = static_cast<double>(ticks) / 1e9;
      }
    } else {
      return done(kNotSupported);
    }
    // Covers a program that calls this before anything has set the interval; without it the cycle
    // would become 0.
    if (ts.sampInterval == 0) {
      retrieveTset_SampInterval(1);
      ts.sampInterval = 1;
    }
    cycle *= ts.sampInterval;
    if (quiet == 0) {
      std::printf("Cycle = [%2s] sec\n", vdz::formatFixed(cycle, 8).c_str());
      std::printf("Delay = [%2s] sec\n", vdz::formatFixed(delay, 8).c_str());
    }
    // Sub-shots are placed 10 seconds apart, starting at 0 for the first, so sub-shot 3 adds 20 s.
    double o = subShot * 10.0 - 10.0;
    double pre = ts.preSampling;
    // With a time array the bare delay is reported; without one, the start including sub-shot
    // offset and pre-samples. For sub-shot 2, delay 0.5, cycle 0.001 and 100 pre-samples that is
    // 10 + 0.5 - 0.1 = 10.4 s. The array would begin one cycle later, at 10.401 s.
    double delayValue = times ? delay : o + delay - cycle * pre;
    if (precision) {
      if (cycleOut) *static_cast<double*>(cycleOut) = cycle;
      if (delayOut) *static_cast<double*>(delayOut) = delayValue;
      if (times)
        for (int k2 = 0; k2 < count; ++k2)
          static_cast<double*>(times)[k2] = o + delay + cycle + (k2 - pre) * cycle;
    } else {
      if (cycleOut) *static_cast<float*>(cycleOut) = static_cast<float>(cycle);
      if (delayOut) *static_cast<float*>(delayOut) = static_cast<float>(delayValue);
      if (times)
        for (int k2 = 0; k2 < count; ++k2)
          static_cast<float*>(times)[k2] =
              static_cast<float>(o + delay + cycle + (k2 - pre) * cycle);
    }
    return done(0);
  } catch (...) {
    return kInternal;
  }
}

// Single-precision entry: the final 0 makes the shared body treat the three output pointers as
// float.
extern "C" VDZ_EXPORT int retrieveGetDTSData(const char* server, const char* unused, float* times,
                                             const char* trigKind, const char* host,
                                             const char* module, short trigChannel,
                                             short clkChannel, int clockValue, int count,
                                             unsigned shot, unsigned short subShot,
                                             const char* clockSource, short quiet, float* cycleOut,
                                             float* delayOut) {
  return retrieveGetDTSdata(server, unused, times, trigKind, host, module, trigChannel, clkChannel,
                            clockValue, count, shot, subShot, clockSource, quiet, cycleOut,
                            delayOut, 0);
}

// Double-precision entry: the final 1 must stay in step with the double pointers, as the shared
// body cannot check the type.
extern "C" VDZ_EXPORT int retrieveGetDTSDataDBL(const char* server, const char* unused,
                                                double* times, const char* trigKind,
                                                const char* host, const char* module,
                                                short trigChannel, short clkChannel, int clockValue,
                                                int count, unsigned shot, unsigned short subShot,
                                                const char* clockSource, short quiet,
                                                double* cycleOut, double* delayOut) {
  return retrieveGetDTSdata(server, unused, times, trigKind, host, module, trigChannel, clkChannel,
                            clockValue, count, shot, subShot, clockSource, quiet, cycleOut,
                            delayOut, 1);
}

// Gets the last channel in one of two ways: shots above 56220 are opened and their channel count
// is taken, earlier ones are looked up in the index database. wait matters just for the first way.
// last is zeroed at the start, so a failing call leaves 0.
extern "C" VDZ_EXPORT int retrieveGetDTSLastChannel(const char* diag, unsigned shot, int subShot,
                                                    const char* server, unsigned* last, int wait) {
  try {
    if (last) *last = 0;
    if (shot > 56220) {
      int h = retrieveOpenWait(diag, server, shot, subShot, wait);
      if (h < 0) return h;
      unsigned channels = 0;
      short y, mo, d, hh, mi, s;
      // The texts of the shot are not needed (and have no size here).
      retrieveShotInfo(h, &channels, &y, &mo, &d, &hh, &mi, &s, nullptr, nullptr, 0, nullptr);
      // Closed before the result is stored, so the handle does not outlive the call.
      retrieveClose(h);
      if (last) *last = channels;
      return 0;
    }
    IndexSource src(server);
    if (src.open() != 0) return kNoIndexDB;
    const int diagId = src.diagId(diag);
    if (diagId < 0) {
      src.close();
      return kNoDiag;
    }
    int n = src.client()->get_DTS_Last_Channel(diagId, shot, static_cast<unsigned>(subShot));
    src.close();
    if (n == 0) return kNoTrigRows;
    if (last) *last = static_cast<unsigned>(n);
    return 0;
  } catch (...) {
    return kInternal;
  }
}

namespace {

// Writes one time in seconds in the output's precision.
void putSeconds(void* out, long i, int64_t ps, bool asDouble) {
  // The index counts elements of the chosen type, so asDouble must agree with the buffer the
  // caller passed.
  if (asDouble)
    static_cast<double*>(out)[i] = secondsDouble(ps);
  else
    static_cast<float*>(out)[i] = secondsFloat(ps);
}

}  // namespace

// Computes times in whole picoseconds and converts them to seconds while writing. V is the
// reference time, K the base period, Y the reported cycle and X the reported trigger time.
// Overflow at any checked step gives kNotSupported, and the output buffers and clockValue are
// written after the last check, so a failing call leaves them alone.
int retrieveGetDTSdatax2__(const char* server, const char* trigKind, const char* trigHost,
                           const char* trigModule, const char* trigChannel, const char* clkKind,
                           const char* clkHost, const char* clkModule, const char* clkChannel,
                           int* clockValue, int count, unsigned shot, unsigned short subShot,
                           const char* clockSource, const char* rate, const char* interval,
                           const char* preSample, long total, short quiet, int precision,
                           void* times, void* cycleOut, void* timeOut) {
  try {
    if (count < 0) return kBadCount;
    const int64_t I = readNumber(interval), P = readNumber(preSample);
    const char* tc = trigChannel ? trigChannel : "";
    const int64_t trigNo =
        tc[0] == 'T' ? (std::strlen(tc) < 4 ? 0 : readNumber(tc + 3)) : readNumber(tc);
    if (trigNo < 1) return kBadTrigChannel;
    const int64_t clkNo = channelNumber(clkChannel);
    IndexSource src(server);
    if (src.open() != 0) return kNoIndexDB;
    auto done = [&](int r) {
      src.close();
      return r;
    };
    const char* tMod = trigModule ? trigModule : "";
    int trigId = get_dmod_host_id(src.client(), trigKind, trigHost);
    if (trigId < 0) {
      verbose("DTS ID not found for %s\n", trigHost ? trigHost : "");
      return done(kNoTrigHost);
    }
    std::vector<DTSrow> rows;
    if (!src.rows(shot, subShot, trigId, tMod, &rows)) {
      verbose("DTS Info not Found\n");
      return done(kNoTrigRows);
    }
    if (static_cast<uint64_t>(trigNo) > rows.size()) return done(kBadTrigChannel);
    const DTSrow& trig = rows[static_cast<size_t>(trigNo - 1)];
    if (trig.baseRate == 0) {
      verbose("DTS Info not Found for Baserate [DTSid=%d][module=%s]\n", trigId, tMod);
      return done(kNoTrigRows);
    }
    int64_t V = 0, K = 0;
    if (!rowDelayPs(trig, checkFPGA(tMod), &V)) return done(kNotSupported);
    // Worked on as a local copy, because internalBasePeriod may change it; the caller's value is
    // replaced on success at the end.
    int clock = clockValue ? *clockValue : 0;
    std::string cs = clockSource ? clockSource : "";
    if (cs == "Internal") {
      if (internalBasePeriod(rate, &clock, &K) != 0) return done(kNotSupported);
    } else if (cs == "External") {
      // Null and empty text count as equal, so leaving out a clock name matches an empty trigger
      // name.
      auto same = [](const char* a, const char* b) {
        return std::strcmp(a ? a : "", b ? b : "") == 0;
      };
      const char* cHost = clkHost ? clkHost : "";
      const char* cMod = clkModule ? clkModule : "";
      std::vector<DTSrow> clkRows;
      const std::vector<DTSrow>* cr = &rows;
      // The rows are read again just when the clock's kind, host or module differs from the
      // trigger's.
      if (!same(clkKind, trigKind) || !same(clkHost, trigHost) || !same(clkModule, trigModule)) {
        int clkId = get_dmod_host_id(src.client(), clkKind, clkHost);
        if (clkId < 0) {
          verbose("DTS ID not found for %d\n", clkId);
          return done(kNoTrigHost);
        }
        if (!src.rows(shot, subShot, clkId, cMod, &clkRows)) {
          verbose("DTS Info not Found for Clock [CLK %s:%s]\n", cHost, cMod);
          return done(kNoTrigRows);
        }
        cr = &clkRows;
      }
      if (clkNo < 0 || static_cast<uint64_t>(clkNo) > cr->size()) return done(kBadClkChannel);
      if (clkNo < 1) {
        K = 10000000;
      } else {
        const DTSrow& clk = (*cr)[static_cast<size_t>(clkNo - 1)];
        if (clk.baseRate == 0) {
          verbose("DTS Info not Found for Baserate [CLK %s:%s]\n", cHost, cMod);
          return done(kNoTrigRows);
        }
        int64_t C0 = 0;
        // A zero divider has no grid to move the trigger onto.
        if (!rowDelayPs(clk, checkFPGA(cMod), &C0) || !rowPeriodPs(clk, &K) || K <= 0)
          return done(kNotSupported);
        // A trigger before the clock start is moved to one period ahead of it, so that V + K, the
        // first time without pre-samples, falls on the first clock at C0.
        if (V < C0) {
          if (__builtin_sub_overflow(C0, K, &V)) return done(kNotSupported);
        } else if (V > C0) {
          int64_t d = 0, steps = 0;
          // Moves the trigger down to the latest clock edge not after it. With C0 = 1000, K = 300
          // and V = 1700, 700 / 300 = 2 steps give V = 1600, and the next sample falls at 1900.
          if (__builtin_sub_overflow(V, C0, &d) || __builtin_mul_overflow(d / K, K, &steps) ||
              __builtin_add_overflow(C0, steps, &V))
            return done(kNotSupported);
        }
      }
    } else {
      return done(kNotSupported);
    }
    int64_t Y = K;
    // An interval of 0 keeps the base period; 4 with K = 1000000 ps reports a cycle of 4000000 ps.
    if (I != 0 && __builtin_mul_overflow(I, K, &Y)) return done(kNotSupported);
    // On the last count of total samples the axis moves by K per skipped sample, the
    // trigger time output by the cycle Y per skipped sample.
    int64_t X = V;
    // When fewer samples are wanted than exist, the last ones are meant: total 1000 and count 200
    // skip 800.
    if (total > count && count > 0) {
      int64_t skipped = static_cast<int64_t>(total - count), shift = 0, xShift = 0;
      if (__builtin_mul_overflow(K, skipped, &shift) || __builtin_add_overflow(V, shift, &V) ||
          __builtin_mul_overflow(Y, skipped, &xShift) || __builtin_add_overflow(X, xShift, &X))
        return done(kNotSupported);
    }
    // Every time is checked before anything is written.
    int64_t noArray = 0, first = 0, last = 0, lastSteps = 0;
    // Time reported when no array is asked for: the reference less P periods of pre-samples.
    if (__builtin_mul_overflow(K, P, &noArray) || __builtin_sub_overflow(V, noArray, &noArray))
      return done(kNotSupported);
    if (times && count > 0) {
      // element i = V + K + (i - P) * K, checked at both ends.
      int64_t a = 0, b = 0;
      // The times change linearly with i, so if both ends fit in 64 bits those between them do
      // too.
      if (__builtin_sub_overflow(int64_t{0}, P, &a) || __builtin_mul_overflow(a, K, &a) ||
          __builtin_add_overflow(V, K, &first) || __builtin_add_overflow(first, a, &first) ||
          __builtin_sub_overflow(static_cast<int64_t>(count - 1), P, &b) ||
          __builtin_mul_overflow(b, K, &lastSteps) || __builtin_add_overflow(V, K, &last) ||
          __builtin_add_overflow(last, lastSteps, &last))
        return done(kNotSupported);
    }
    // Closes the index before output starts, as nothing below reads the database.
    done(0);
    if (quiet == 0) printCycleDelay(Y, X);
    const bool asDouble = precision != 0;
    if (cycleOut) putSeconds(cycleOut, 0, Y, asDouble);
    if (timeOut) putSeconds(timeOut, 0, times ? X : noArray, asDouble);
    if (times) {
      // Every element lies between the checked first and last ones.
      int64_t t = first;
      // The step is added just while another element follows, because one more K past the checked
      // last time could overflow.
      for (int i = 0; i < count; ++i, t += i < count ? K : 0) putSeconds(times, i, t, asDouble);
    }
    if (clockValue) *clockValue = clock;
    return 0;
  } catch (...) {
    return kInternal;
  }
}
