/*
 * Turns a requested range, given as times, sample numbers or frame numbers, into the first and
 * last sample of one channel and then into the pieces to read. The setters of CretrieveTimeRange
 * leave its bounds in first and last, as picoseconds or as counts, and input they reject leaves
 * the type NONE. makeChannelRange combines these bounds with a channel's cycle, sample 0 and
 * length into a new CchannelRetrieveRange, or returns null if no range can be formed. On that
 * object makeRetrieveRangeTBL must run before getRetrieveRange and toRetrieveFrame, which depend
 * on its table and sub-shot length.
 */
#include "CretrieveRange.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "NumberText.h"

namespace {

constexpr int64_t kNotAvailable = INT64_MAX;

// The copy comes from new[] and belongs to the caller; null stays null.
char* copyText(const char* text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text);
  char* c = new char[n + 1];
  std::memcpy(c, text, n + 1);
  return c;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal integer of digits only at text; false on none or overflow.
bool readCount(const char* text, long* value, const char** end) {
  // strtol by itself would also accept leading blanks and a sign.
  if (!isDigit(*text)) return false;
  // strtol sets errno on overflow but does not clear it on success.
  errno = 0;
  char* e = nullptr;
  long v = std::strtol(text, &e, 10);
  if (errno == ERANGE) return false;
  *value = v;
  *end = e;
  return true;
}

// 128-bit intermediates: bounds, times and cycles come from outside and their products and
// differences may not fit 64 bits.
using Wide = __int128;

// Division truncates toward zero, so a negative x may come out too high, but never above 0, and
// makeChannelRange raises such a first sample to 1.
Wide ceilDiv(Wide x, Wide d) { return (d + x - 1) / d; }
// For a negative x this can give 0 instead of -1; makeChannelRange rejects both as a last sample.
Wide floorDiv(Wide x, Wide d) { return x / d; }

}  // namespace

// --------------------------------------------------------------------- CretrieveTimeRange

CretrieveTimeRange::CretrieveTimeRange() : rangeText(nullptr) { reset(); }

CretrieveTimeRange::CretrieveTimeRange(const CretrieveTimeRange& o)
    : firstSubNumber(o.firstSubNumber),
      rangeText(copyText(o.rangeText)),
      rangeType(o.rangeType),
      hasFirst(o.hasFirst),
      hasLast(o.hasLast),
      firstValue(o.firstValue),
      lastValue(o.lastValue),
      unit(o.unit),
      first(o.first),
      last(o.last) {}

CretrieveTimeRange& CretrieveTimeRange::operator=(const CretrieveTimeRange& o) {
  if (this == &o) return *this;
  // Allocated before the old text is freed, so a failing new leaves the object unchanged.
  char* text = copyText(o.rangeText);
  delete[] rangeText;
  rangeText = text;
  firstSubNumber = o.firstSubNumber;
  rangeType = o.rangeType;
  hasFirst = o.hasFirst;
  hasLast = o.hasLast;
  firstValue = o.firstValue;
  lastValue = o.lastValue;
  unit = o.unit;
  first = o.first;
  last = o.last;
  return *this;
}

CretrieveTimeRange::~CretrieveTimeRange() { delete[] rangeText; }

// The constructor calls this too, and sets rangeText to null beforehand because it is freed here.
int CretrieveTimeRange::reset() {
  rangeType = NONE;
  hasFirst = hasLast = false;
  firstValue = lastValue = 0;
  unit = 0;
  first = INT64_MIN;
  last = INT64_MAX;
  firstSubNumber = 1;
  delete[] rangeText;
  rangeText = nullptr;
  return 0;
}

void CretrieveTimeRange::setRangeString(const char* text) {
  char* c = copyText(text);
  delete[] rangeText;
  rangeText = c;
}

// Accepts "first:last" with an optional unit s, ms or us after it; no unit means seconds. Either
// number may be missing, which leaves that side open, but the colon is required. The type stays
// NONE unless the whole text fits.
void CretrieveTimeRange::setTimeRange(const char* text, int type) {
  setRangeString(text);
  rangeType = NONE;
  if (!text) return;
  char* end = nullptr;
  const char* p = text;
  double a = vdz::parseDouble(p, &end);
  const bool withFirst = end != p;
  p = end;
  if (*p != ':') return;
  ++p;
  double b = vdz::parseDouble(p, &end);
  const bool withLast = end != p;
  p = end;
  int u = 0;
  if (*p == '\0' || strcasecmp(p, "s") == 0)
    u = SECONDS;
  else if (strcasecmp(p, "ms") == 0)
    u = MILLISECONDS;
  else if (strcasecmp(p, "us") == 0)
    u = MICROSECONDS;
  else
    return;
  if (withFirst && withLast && b < a) return;
  setTime(type, withFirst, withFirst ? a : 0, withLast, withLast ? b : 0, u);
}

// Accepts "n", "n:", ":m" and "n:m" with digits only. A single number selects just that one, so
// "5" becomes 5:5, while a reversed pair such as "7:3" leaves the type NONE.
void CretrieveTimeRange::setNumberRange(const char* text, int type) {
  setRangeString(text);
  rangeType = NONE;
  hasFirst = hasLast = false;
  if (!text) return;
  long n = 0, m = 0;
  bool withFirst = false, withLast = false;
  const char* p = text;
  if (isDigit(*p)) {
    if (!readCount(p, &n, &p)) return;
    withFirst = true;
    if (*p == '\0') {
      m = n;
      withLast = true;
    } else if (*p != ':') {
      return;
    }
  } else if (*p != ':') {
    return;
  }
  if (*p == ':') {
    ++p;
    if (*p != '\0') {
      if (!readCount(p, &m, &p) || *p != '\0') return;
      withLast = true;
    }
  }
  if (withFirst && withLast && m < n) return;
  // 0 and 0:0 stand for the whole channel: a valid range without bounds.
  if (n == 0 && m == 0) withFirst = withLast = false;
  setNumbers(type, withFirst, n, withLast, m);
}

void CretrieveTimeRange::setExperimentRange(bool withFirst, double firstV, bool withLast,
                                            double lastV, int u) {
  setTime(EXPERIMENT, withFirst, firstV, withLast, lastV, u);
}

void CretrieveTimeRange::setTriggerRange(bool withFirst, double firstV, bool withLast, double lastV,
                                         int u) {
  setTime(TRIGGER, withFirst, firstV, withLast, lastV, u);
}

void CretrieveTimeRange::setSamplesRange(bool withFirst, long firstN, bool withLast, long lastN) {
  setNumbers(SAMPLES, withFirst, firstN, withLast, lastN);
}

void CretrieveTimeRange::setFramesRange(bool withFirst, long firstN, bool withLast, long lastN) {
  setNumbers(FRAMES, withFirst, firstN, withLast, lastN);
}

void CretrieveTimeRange::setTime(int type, bool withFirst, double firstV, bool withLast,
                                 double lastV, int u) {
  rangeType = type;
  hasFirst = withFirst;
  hasLast = withLast;
  firstValue = firstV;
  lastValue = lastV;
  unit = u;
  // Must come last: it reads the values and unit set above and may put the type back to NONE.
  setPicoSec();
}

void CretrieveTimeRange::setNumbers(int type, bool withFirst, long firstN, bool withLast,
                                    long lastN) {
  rangeType = type;
  hasFirst = withFirst;
  hasLast = withLast;
  unit = 0;
  first = firstN;
  last = lastN;
  firstValue = double(firstN);
  lastValue = double(lastN);
}

// Converts both bounds to whole picoseconds, dropping any fraction: 1.5 ms becomes 1500000000. An
// unknown unit has scale 1, so its values count as picoseconds already.
bool CretrieveTimeRange::setPicoSec() {
  const double scale = unit == SECONDS        ? 1e12
                       : unit == MILLISECONDS ? 1e9
                       : unit == MICROSECONDS ? 1e6
                                              : 1;
  // A value that is not a number or lies beyond the 64-bit range has no picosecond time.
  const double limit = 9223372036854775807.0;
  const double a = std::trunc(firstValue * scale), b = std::trunc(lastValue * scale);
  // Written as a negated comparison so that NaN, which fails every comparison, is rejected too.
  // The limit rounds to 2^63 as a double, so whatever passes fits int64_t.
  if (!(std::fabs(a) < limit) || !(std::fabs(b) < limit)) {
    rangeType = NONE;
    return false;
  }
  first = int64_t(a);
  last = int64_t(b);
  return true;
}

// The caller owns the returned object. Sample n is taken to lie at base + n * cycle, with numbers
// starting at 1, and the bounds are limited to 1 and lastSampleNo.
CchannelRetrieveRange* CretrieveTimeRange::makeChannelRange(int channel, int bytesPerSample,
                                                            long lastSampleNo, long cycle,
                                                            long sample0, long firstAdjust,
                                                            int samplesPerFrame,
                                                            int preSamples) const {
  const Wide c = lastSampleNo;
  if (rangeType == NONE || lastSampleNo == kNotAvailable) return nullptr;
  if (firstAdjust == kNotAvailable) firstAdjust = 0;
  const Wide d = cycle, g = samplesPerFrame;
  Wide f = 1, l = c;
  if (rangeType == EXPERIMENT || rangeType == TRIGGER) {
    // A period of 0 or below gives no sample times.
    if (cycle == kNotAvailable || cycle <= 0) return nullptr;
    Wide base;
    if (rangeType == EXPERIMENT) {
      if (sample0 == kNotAvailable) return nullptr;
      base = Wide(sample0) + firstAdjust;
    } else {
      if (preSamples == -1) return nullptr;
      // Counts from the trigger: with 10 pre-samples, a cycle of 1000 ps and no adjustment, base
      // is -10000 and sample 10 falls at time 0.
      base = Wide(firstAdjust) - Wide(preSamples) * d;
    }
    if (hasFirst) {
      // Rounding up here and down for the last bound keeps only samples inside the window. With
      // base 500 and cycle 1000, a window of 2000 to 4600 ps gives samples 2 to 4, at 2500 to 4500
      // ps.
      f = ceilDiv(Wide(first) - base, d);
      if (f < 1) f = 1;
    }
    if (hasLast) {
      l = floorDiv(Wide(last) - base, d);
      if (l > c) l = c;
    }
    if (f > c || l <= 0) return nullptr;
    if (samplesPerFrame > 1) {
      // Up to here f and l counted frames, one per cycle; now they become sample numbers. Frames 3
      // to 5 of 4 samples are samples 9 to 20, cut to 18 if the channel ends there.
      f = (f - 1) * g + 1;
      if (f > c) return nullptr;
      l = l * g < c ? l * g : c;
    }
  } else if (rangeType == SAMPLES) {
    if (hasFirst && first > 1) f = first;
    if (hasLast && Wide(last) < c) l = last;
    if (f > c || l <= 0) return nullptr;
  } else if (rangeType == FRAMES) {
    if (samplesPerFrame < 1) return nullptr;
    if (hasFirst) {
      // Frame 0 would give a number below 1, hence the limit after it.
      f = (Wide(first) - 1) * g + 1;
      if (f < 1) f = 1;
    }
    if (hasLast && Wide(last) * g < c) l = Wide(last) * g;
    if (f > c || l <= 0) return nullptr;
  } else {
    return nullptr;
  }
  return new CchannelRetrieveRange(channel, long(f), long(l), bytesPerSample, firstSubNumber);
}

// ----------------------------------------------------------------- CchannelRetrieveRange

CchannelRetrieveRange::CchannelRetrieveRange(int ch, long firstNo, long lastNo, int bytes, int sub)
    : channel(ch),
      firstSample(firstNo),
      lastSample(lastNo),
      bytesPerSample(bytes),
      firstSub(sub),
      lastSub(-1) {}

// Splits the range by sub-shot and, if seg is at least 1, by segment, with positions counted from
// 1 inside each. For samples 90 to 130, sub-shots of 100 and segments of 40, the pieces are
// segment 3, samples 10 to 20, of the first sub-shot and segment 1, samples 1 to 30, of the next.
void CchannelRetrieveRange::makeRetrieveRangeTBL(long seg, long subLength) {
  segSize = seg;
  subShotLength = subLength;
  pieces.clear();
  const int64_t L = lastSample;
  if (L <= 0) return;
  lastSub = firstSub;
  // Without a sub-shot length the whole range counts as one sub-shot.
  const int64_t per = subLength >= 1 ? subLength : L;
  int64_t s = firstSample < 1 ? 1 : firstSample;
  while (s <= L) {
    const int64_t k = (s - 1) / per;
    const int64_t off = k * per;
    int64_t i = s - off;
    const int64_t j = (L < off + per ? L : off + per) - off;
    const int sub = int(firstSub + k);
    if (seg < 1) {
      // Segment number -1 marks a piece that is not divided into segments.
      pieces.emplace_back(sub, -1, i, j,
                          (j == per ? CretrieveRange::REACHES_END : 0) |
                              (i == 1 ? CretrieveRange::STARTS_AT_BEGINNING : 0));
    } else {
      while (i <= j) {
        const int64_t n = (i - 1) / seg + 1;
        const int64_t e = (n - 1) * seg;
        const int64_t end = e + seg < j ? e + seg : j;
        pieces.emplace_back(sub, int(n), i - e, end - e,
                            (e + seg <= j ? CretrieveRange::REACHES_END : 0) |
                                (i - e == 1 ? CretrieveRange::STARTS_AT_BEGINNING : 0));
        i = end + 1;
      }
    }
    lastSub = sub;
    // Continues with the first sample of the next sub-shot, or ends the loop once L is reached.
    s = off + j + 1;
  }
}

// n counts from 0. The pointer refers to this object's own table and is no longer valid after the
// next makeRetrieveRangeTBL, which clears it.
CretrieveRange* CchannelRetrieveRange::getRetrieveRange(int n) {
  if (n < 0 || size_t(n) >= pieces.size()) return nullptr;
  return &pieces[size_t(n)];
}

// Both results count from 1, and a null output is skipped.
bool CchannelRetrieveRange::toRetrieveFrame(int frame, unsigned* sub, int* frameInSub) const {
  if (frame <= 0 || subShotLength < 1) return false;
  int64_t in = frame % subShotLength;
  // The last frame of a sub-shot leaves remainder 0: with a length of 100, frame 200 is frame 100
  // of sub-shot 2.
  if (in == 0) in = subShotLength;
  if (frameInSub) *frameInSub = int(in);
  if (sub) *sub = unsigned((frame - 1) / subShotLength + 1);
  return true;
}
