/*
 * Computes sampling periods, trigger times and first-sample corrections from database rows and
 * setting texts, in whole picoseconds held in 64 bits. samplingCycleV1 comes first: its cycle and
 * clock start feed sampling0TimingV1, and its base period feeds firstSampleAdjust. Products and
 * sums go through checked helpers, and a time that leaves 64 bits ends as kNotSupported. fillTimes
 * then turns a start and a cycle into seconds. The verbose flag is state shared between threads
 * and is therefore atomic.
 */
#include "DTScore.h"

#include <atomic>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "NumberText.h"

namespace vdz_dts {

namespace {

// Relaxed access is enough, because no other data is handed over by setting the flag.
std::atomic<bool> g_verbose{false};

constexpr int64_t kPsPerSecond = 1000000000000LL;

// These return true when the result fits, the reverse of the builtins, so steps can be chained
// with &&. On false *r holds a wrapped value and must not be used.
bool mul(int64_t a, int64_t b, int64_t* r) { return !__builtin_mul_overflow(a, b, r); }
bool add(int64_t a, int64_t b, int64_t* r) { return !__builtin_add_overflow(a, b, r); }
bool sub(int64_t a, int64_t b, int64_t* r) { return !__builtin_sub_overflow(a, b, r); }

// Null and the empty text count as equal; case matters.
bool same(const char* a, const char* b) { return std::strcmp(a ? a : "", b ? b : "") == 0; }

// The cast is needed because isspace is undefined for a negative char.
bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

int clampInt(int64_t v) {
  return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

short clampShort(int64_t v) {
  return static_cast<short>(v > SHRT_MAX ? SHRT_MAX : v < SHRT_MIN ? SHRT_MIN : v);
}

// Reads blanks, an optional sign and the leading digits, and ignores what follows: "12abc" gives
// 12 and "abc" gives 0. A number too large for 64 bits becomes the nearest limit.
int64_t readNumber(const char* text, bool* overflow) {
  if (overflow) *overflow = false;
  if (!text) return 0;
  const char* p = text;
  while (isBlank(*p)) ++p;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = (*p++ == '-');
  int64_t v = 0;
  bool over = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    int d = *p - '0';
    // Negative numbers are built by subtracting digits, so the smallest 64-bit value can be read
    // without passing through a positive number that does not fit.
    if (!over && (__builtin_mul_overflow(v, 10, &v) ||
                  (neg ? __builtin_sub_overflow(v, d, &v) : __builtin_add_overflow(v, d, &v)))) {
      over = true;
    }
  }
  if (over) {
    if (overflow) *overflow = true;
    return neg ? INT64_MIN : INT64_MAX;
  }
  return v;
}

// A first letter T or D marks a three-letter prefix, so "TRG3" gives 3. With C the clock channels
// follow six others, so "CLK2" gives 8. "CLK_OUT" has no digit after the prefix and gives 6. The
// letters must be upper case; other texts are read as plain numbers.
int64_t channelNumber(const char* text) {
  if (!text) return 0;
  size_t len = std::strlen(text);
  if (text[0] == 'T' || text[0] == 'D') return len < 4 ? 0 : readNumber(text + 3);
  if (text[0] == 'C') {
    int64_t n = len < 4 ? 0 : readNumber(text + 3);
    return n > INT64_MAX - 6 ? INT64_MAX : n + 6;
  }
  return readNumber(text);
}

// The first letter must be an upper-case C, as in channelNumber; the rest may be in any case.
bool isClockOut(const char* text) {
  return text && text[0] == 'C' && strcasecmp(text + 1, "LK_OUT") == 0;
}

bool checkFPGA(const char* module) { return module && strncasecmp(module, "DMODSS", 6) == 0; }

std::string trimmed(const char* src) {
  if (!src) return std::string();
  const char* b = src;
  while (*b == ' ') ++b;
  const char* e = b + std::strlen(b);
  while (e > b && e[-1] == ' ') --e;
  return std::string(b, static_cast<size_t>(e - b));
}

// Terminates the text whenever there is room for at least one byte: "12345" into 4 bytes gives
// "123". With null or no room nothing is written.
void boundedCopy(char* dst, long dstSize, const std::string& src) {
  if (!dst || dstSize <= 0) return;
  size_t n = src.size();
  if (n > static_cast<size_t>(dstSize - 1)) n = static_cast<size_t>(dstSize - 1);
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

void trimCopy(char* dst, int dstSize, const char* src) { boundedCopy(dst, dstSize, trimmed(src)); }

bool equalsNoCase(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

bool startsWithNoCase(const char* text, const char* prefix) {
  return text && prefix && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// Turns a row's delay, counted in ticks of baseRate, into picoseconds relative to 120 seconds
// after the start of counting. At a base rate of 10000000 a tick is 100000 ps and the lead is
// 1200000000 ticks, so a total delay of 1200000010 gives 10 ticks or 1000000 ps. Returns false for
// base rate 0 or an overflow; callers that must tell these apart test the rate first.
bool rowDelayPs(const DTSrow& row, bool fpga, int64_t* ps) {
  if (row.baseRate == 0) return false;
  int64_t d, lead, ticks;
  if (!add(row.delaytime, row.mechDelay, &d)) return false;
  if (fpga && !add(d, row.delayLinePreset, &d)) return false;
  // Done first, in integers: the tick length in whole picoseconds.
  int64_t tick = kPsPerSecond / row.baseRate;
  if (!mul(120, row.baseRate, &lead) || !sub(d, lead, &ticks)) return false;
  return mul(ticks, tick, ps);
}

// dvdExp is a plain factor here, not a power: mantissa 5 and dvdExp 100 give 500 ns, which is
// 500000 ps.
bool rowPeriodPs(const DTSrow& row, int64_t* ps) {
  int64_t v;
  return mul(row.dvdMantissa, row.dvdExp, &v) && mul(v, 1000, ps);
}

void setVerbose(bool on) { g_verbose.store(on, std::memory_order_relaxed); }
bool isVerbose() { return g_verbose.load(std::memory_order_relaxed); }

void verbose(const char* fmt, ...) {
  if (!isVerbose()) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
}

// Accepts three forms: a text of at most one character means the period is *clockValue in
// nanoseconds, a final "s" marks a period, and anything else is a frequency in hertz. *clockValue
// is replaced in the last two cases.
int internalBasePeriod(const char* rate, int* clockValue, int64_t* basePeriod) {
  size_t len = rate ? std::strlen(rate) : 0;
  if (len <= 1) {
    *basePeriod = static_cast<int64_t>(*clockValue) * 1000;
    return 0;
  }
  if (rate[len - 1] == 's') {
    // Nanoseconds followed by a two-letter unit.
    std::string number(rate, len - 2);
    // At least two characters are present here, so cutting two cannot go below zero: "500ns"
    // leaves "500" and gives 500000 ps.
    int64_t ns = readNumber(number.c_str());
    if (ns > INT32_MAX || ns < INT32_MIN) return kNotSupported;
    *clockValue = static_cast<int>(ns);
    *basePeriod = ns * 1000;
    return 0;
  }
  // "1000000" gives a clock value of 1000 ns and a period of 1000000 ps. The period is cut to
  // whole picoseconds, so 3000000 gives 333333.
  int64_t f = readNumber(rate);
  if (f == 0) return kNotSupported;
  *clockValue = static_cast<int>(1e9 / static_cast<double>(f));
  *basePeriod = kPsPerSecond / f;
  return 0;
}

// Works on local copies and stores the outputs at the very end, so a failing call changes none of
// them. *clockStart and *triggerTime are written only when found; callers preset them to kUnset to
// see the difference.
int samplingCycleV1(DTSsource& db, const CycleArgs& a, int* clockValue, int64_t* cycle,
                    int64_t* clockStart, int64_t* triggerTime, int64_t* basePeriod) {
  int value = clockValue ? *clockValue : 0;
  int64_t base = 0;
  int64_t start = kUnset, trig = kUnset;
  bool haveStart = false, haveTrig = false;

  if (same(a.clockSource, "Internal")) {
    int r = internalBasePeriod(a.rate, &value, &base);
    if (r) return r;
  } else if (same(a.clockSource, "External")) {
    int64_t k = channelNumber(a.clkChannel);
    if (k < 0) return kBadClkChannel;
    int r = db.open();
    if (r) return r;
    int id = db.hostId(a.clkKind, a.clkHost);
    if (id < 0) {
      verbose("CLK ID(%d) not found for %s:(%s)\n", id, a.clkKind ? a.clkKind : "",
              a.clkHost ? a.clkHost : "");
      db.close();
      return kNoClkHost;
    }
    std::vector<DTSrow> rows;
    if (!db.rows(a.shot, a.subShot, id, a.clkModule, &rows)) {
      verbose("DTS Info not Found [CLK %s:%s]\n", a.clkHost ? a.clkHost : "",
              a.clkModule ? a.clkModule : "");
      db.close();
      return kNoClkRows;
    }
    int fail = 0;
    // k is not negative here, so the cast is exact. "CLK_OUT" counts as channel 6 and so needs six
    // rows, although none of them is read for it.
    if (static_cast<uint64_t>(k) > rows.size()) {
      fail = kBadClkChannel;
    } else if (k == 0) {
      base = 100000;
    } else if (isClockOut(a.clkChannel)) {
      base = 100000;
      // The same 120 seconds that rowDelayPs subtracts: a clock output runs from the start of
      // counting, which is a delay of 0 ticks.
      start = -120 * kPsPerSecond;
      haveStart = true;
    } else {
      const DTSrow& row = rows[static_cast<size_t>(k - 1)];
      if (row.baseRate == 0) {
        verbose("DTS Info not Found for Baserate [CLK %s:%s]\n", a.clkHost ? a.clkHost : "",
                a.clkModule ? a.clkModule : "");
        fail = kNoClkRows;
      } else if (!rowDelayPs(row, checkFPGA(a.clkModule), &start) || !rowPeriodPs(row, &base)) {
        fail = kNotSupported;
      } else {
        haveStart = true;
      }
    }
    // When the trigger sits on the clock's module its row is already loaded, so the trigger time
    // is taken along and sampling0TimingV1 needs no second query.
    if (!fail && same(a.trigKind, a.clkKind) && same(a.trigHost, a.clkHost) &&
        same(a.trigModule, a.clkModule)) {
      int64_t j = channelNumber(a.trigChannel);
      // A trigger channel out of range is no error at this point; the time stays unset and
      // sampling0TimingV1 reports it.
      if (j >= 1 && static_cast<uint64_t>(j) <= rows.size() &&
          rows[static_cast<size_t>(j - 1)].baseRate != 0) {
        if (rowDelayPs(rows[static_cast<size_t>(j - 1)], checkFPGA(a.trigModule), &trig))
          haveTrig = true;
        else
          fail = kNotSupported;
      }
    }
    db.close();
    if (fail) return fail;
  } else {
    return kNotSupported;
  }

  int64_t n = readNumber(a.interval);
  int64_t c = base;
  // An interval that is 0, empty or unreadable leaves the base period as the cycle; otherwise base
  // 100000 with interval "5" gives 500000.
  if (n != 0 && !mul(base, n, &c)) return kNotSupported;

  if (clockValue) *clockValue = value;
  if (basePeriod) *basePeriod = base;
  if (cycle) *cycle = c;
  if (haveStart && clockStart) *clockStart = start;
  if (haveTrig && triggerTime) *triggerTime = trig;
  return 0;
}

// *triggerTime is both input and output: a value other than kUnset is used as the trigger time and
// the database is not opened. On success it receives the time actually used.
int sampling0TimingV1(DTSsource& db, const Sample0Args& a, int64_t* triggerTime, int64_t* sample0) {
  bool external = same(a.clockSource, "External");
  if (a.freeRunning) {
    // The first sample falls on the first clock tick; a clock start still unknown is no time.
    int64_t s0;
    // One cycle is taken off because fillTimes adds a cycle before the first element, which then
    // falls exactly on the clock start.
    if (!external || a.clockStart == kUnset || !sub(a.clockStart, a.cycle, &s0))
      return kNotSupported;
    if (sample0) *sample0 = s0;
    return 0;
  }
  int64_t t = triggerTime ? *triggerTime : kUnset;
  if (t == kUnset) {
    int64_t j = channelNumber(a.trigChannel);
    if (j < 1) return kBadTrigChannel;
    int r = db.open();
    if (r) return r;
    int id = db.hostId(a.trigKind, a.trigHost);
    if (id < 0) {
      verbose("DTS ID not found for %s\n", a.trigHost ? a.trigHost : "");
      db.close();
      return kNoTrigHost;
    }
    std::vector<DTSrow> rows;
    const char* module = a.trigModule ? a.trigModule : "";
    if (!db.rows(a.shot, a.subShot, id, a.trigModule, &rows)) {
      verbose("DTS Info not Found [DTSid=%d][module=%s]\n", id, module);
      db.close();
      return kNoTrigRows;
    }
    int fail = 0;
    if (static_cast<uint64_t>(j) > rows.size()) {
      fail = kBadTrigChannel;
    } else if (rows[static_cast<size_t>(j - 1)].baseRate == 0) {
      verbose("DTS Info not Found for Baserate [DTSid=%d][module=%s]\n", id, module);
      fail = kNoTrigRows;
    } else if (!rowDelayPs(rows[static_cast<size_t>(j - 1)], checkFPGA(a.trigModule), &t)) {
      fail = kNotSupported;
    }
    db.close();
    if (fail) return fail;
  }
  if (external) {
    if (a.cycle == 0) return kZeroCycle;
    // A clock that starts after the trigger cannot sample earlier, so its start takes over:
    // trigger 1000, start 5000 and cycle 100 give 4900, and the first sample lands on 5000.
    if (a.clockStart != kUnset && a.clockStart > t && !sub(a.clockStart, a.cycle, &t))
      return kNotSupported;
  }
  int64_t pre, s0;
  // With that 4900 and 10 pre-samples, sample 0 moves back by 1000 to 3900.
  if (!mul(readNumber(a.preSample), a.cycle, &pre) || !sub(t, pre, &s0)) return kNotSupported;
  if (triggerTime) *triggerTime = t;
  if (sample0) *sample0 = s0;
  return 0;
}

int firstSampleAdjust(const char* moduleType, const char* mode, const char* clockSource,
                      int preSamples, int64_t cycle, int64_t basePeriod, const char* edge,
                      const char* secondEdge, int clockDelay, int64_t* adjust) {
  // Without a module type or mode the adjustment is 0. The -1 is not treated as a failure by
  // axisV1.
  if (!moduleType || !mode) {
    if (adjust) *adjust = 0;
    return -1;
  }
  const int64_t C = cycle, B = basePeriod, N = clockDelay;
  // A null clock source counts as internal; any text other than "Internal" takes the external
  // formulas.
  const bool internal = clockSource == nullptr || equalsNoCase(clockSource, "Internal");
  const bool r1 = equalsNoCase(edge, "Rising");
  const bool r2 = equalsNoCase(secondEdge, "Rising");
  int64_t P = preSamples;
  // These modes have no pre-trigger part, so a given count is ignored and the P == 0 formulas
  // apply.
  if ((startsWithNoCase(moduleType, "WE") && startsWithNoCase(mode, "NumberOfSample")) ||
      (startsWithNoCase(moduleType, "PXI") && startsWithNoCase(mode, "Continuous")))
    P = 0;

  // Every sum and product checked: cycle and base period come from the caller.
  bool ok = true;
  // Once a step overflows, ok stays false and later steps skip their arithmetic, so the formulas
  // below need a single test at the end.
  auto M = [&ok](int64_t x, int64_t y) {
    int64_t r = 0;
    ok = ok && mul(x, y, &r);
    return r;
  };
  auto A = [&ok](int64_t x, int64_t y) {
    int64_t r = 0;
    ok = ok && add(x, y, &r);
    return r;
  };
  auto S = [&ok](int64_t x, int64_t y) {
    int64_t r = 0;
    ok = ok && sub(x, y, &r);
    return r;
  };
  const int64_t halfB = B / 2, halfC = C / 2;

  int64_t v = 0;
  // Exact names come before the general "WE" prefix further down, which would otherwise catch them
  // and give 0.
  if (equalsNoCase(moduleType, "WE7271") || equalsNoCase(moduleType, "WE7272") ||
      equalsNoCase(moduleType, "WE7273")) {
    v = internal ? M(-2, C) : M(-3, C);
  } else if (equalsNoCase(moduleType, "WE7275")) {
    if (internal)
      v = (P == 0 && C == 1000000) ? -2000000 : S(0, C);
    else
      v = M(-2, C);
  } else if (startsWithNoCase(moduleType, "WE")) {
    v = 0;
  } else if (startsWithNoCase(moduleType, "PXI61")) {
    const int64_t unlessR1 = r1 ? 0 : halfB;
    if (internal) {
      // With N 2, B 50000, C 200000 and a first edge that is not rising: 50000 - 200000 + 25000 =
      // -125000. A missing edge text counts as not rising.
      v = P == 0 ? A(S(M(N - 1, B), C), unlessR1) : S(0, C);
    } else if (C == B) {
      if (equalsNoCase(moduleType, "PXI6143"))
        v = r1 ? 0 : S(halfC, C);
      else
        v = A(S(0, C), unlessR1);
    } else if (P == 0) {
      // Each of the two edges can add half a base period on its own: the second when it is rising,
      // the first when it is not.
      v = A(A(S(M(N - 1, B), C), r2 ? halfB : 0), unlessR1);
    } else {
      v = A(S(0, C), unlessR1);
    }
  } else if (startsWithNoCase(moduleType, "PXIe63")) {
    if (internal) {
      // N 2, B 10000 and C 100000 give 20000 - 100000 + 100000 = 20000.
      v = P == 0 ? A(S(M(N, B), C), 100000) : S(0, C);
    } else if (C == B) {
      if (P == 0)
        v = r1 ? A(S(B, C), 70000) : A(S(halfC, C), 70000);
      else
        v = S(S(70000, C), r1 ? 0 : halfC);
    } else {
      v = P == 0 ? A(S(M(N, B), C), 70000) : S(0, C);
    }
  }
  // Module types without a formula arrive here with v still 0 and succeed.
  if (!ok) return kNotSupported;
  if (adjust) *adjust = v;
  return 0;
}

bool fillTimes(void* times, long count, int64_t first, int64_t cycle, bool asDouble) {
  if (count <= 0) return true;
  int64_t span, last;
  // Checked before the first write, so a refused call leaves the array as it was.
  if (!mul(count, cycle, &span) || !add(first, span, &last)) return false;
  // Exact integer picoseconds per element; the values between first + cycle and the last
  // one cannot leave 64 bits once both ends fit.
  int64_t t = first;
  // Element i is first + (i + 1) * cycle: from 0 with a cycle of 1000000 the first value is
  // 0.000001 s. The sum stays in integers, so rounding errors do not build up along the array.
  if (asDouble) {
    double* out = static_cast<double*>(times);
    for (long i = 0; i < count; ++i) {
      t += cycle;
      out[i] = static_cast<double>(t) / 1e12;
    }
  } else {
    float* out = static_cast<float*>(times);
    for (long i = 0; i < count; ++i) {
      t += cycle;
      out[i] = static_cast<float>(t) / 1e12f;
    }
  }
  return true;
}

// The size of the cycle picks the number of decimals for both lines, so a cycle of 200000 ps
// prints cycle and delay with 12.
void printCycleDelay(int64_t cycle, int64_t sample0) {
  double c = secondsDouble(cycle), d = secondsDouble(sample0);
  if (c < 1e-9) {
    std::printf("%s = [%2s] sec\n", "Cycle", vdz::formatFixed(c, 15).c_str());
    std::printf("%s = [%2s] sec\n", "Delay", vdz::formatFixed(d, 15).c_str());
  } else if (c < 1e-6) {
    std::printf("%s = [%2s] sec\n", "Cycle", vdz::formatFixed(c, 12).c_str());
    std::printf("%s = [%2s] sec\n", "Delay", vdz::formatFixed(d, 12).c_str());
  } else {
    std::printf("%s = [%2s] sec\n", "Cycle", vdz::formatFixed(c, 8).c_str());
    std::printf("%s = [%2s] sec\n", "Delay", vdz::formatFixed(d, 8).c_str());
  }
  std::fflush(stdout);
}

LinkComment parseLinkComment(const char* comment) {
  LinkComment out;
  std::vector<std::string> words;
  if (comment) {
    const char* p = comment;
    while (*p) {
      while (*p && isBlank(*p)) ++p;
      // Blanks at the end of the comment lead here with nothing left; the length test below keeps
      // an empty word out of the list.
      const char* b = p;
      while (*p && !isBlank(*p)) ++p;
      if (p > b) words.emplace_back(b, static_cast<size_t>(p - b));
    }
  }
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // The value is consumed with its keyword, so it is not tested as a keyword itself. A keyword
    // without enough words after it is ignored, and a repeated one overwrites the earlier value.
    if (w == "PreSample" && i + 1 < words.size()) {
      out.hasPreSample = true;
      out.preSample = words[++i];
    } else if (w == "SampInterval" && i + 1 < words.size()) {
      out.hasSampInterval = true;
      out.sampInterval = words[++i];
    } else if (w == "ClkDTS" && i + 3 < words.size()) {
      out.hasClk = true;
      out.clkKind = words[i + 1];
      out.clkHost = words[i + 2];
      out.clkModule = words[i + 3];
      i += 3;
    } else if (w == "notSupportedNow") {
      out.notSupported = true;
    }
  }
  return out;
}

// Compared with case after trimming spaces; null, empty and unlisted names become "UserDefined".
std::string normaliseSource(const char* dtssource) {
  std::string s = trimmed(dtssource);
  if (s == "VME-DTS") return "VME";
  if (s == "CAMAC-DTS" || s == "CAMAC" || s == "FPGA-DTS") return s;
  return "UserDefined";
}

}  // namespace vdz_dts
