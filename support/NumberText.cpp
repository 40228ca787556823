#include "NumberText.h"

#include <locale.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vdz {
// One "C" locale object for the process; uselocale switches only the calling thread.
locale_t cLocale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

namespace {

class CLocaleScope {
 public:
  CLocaleScope() : old_(static_cast<locale_t>(0)) {
    locale_t c = cLocale();
    if (c) old_ = uselocale(c);
  }
  ~CLocaleScope() {
    if (old_) uselocale(old_);
  }

 private:
  locale_t old_;
};

}  // namespace

std::string formatSignificant(double value, int digits) {
  char buf[64];
  int n;
  {
    CLocaleScope scope;
    n = std::snprintf(buf, sizeof buf, "%.*g", digits, value);
  }
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) >= sizeof buf) n = sizeof buf - 1;
  return std::string(buf, static_cast<size_t>(n));
}

double parseDouble(const char* text) {
  if (!text) return 0.0;
  locale_t c = cLocale();
  if (c) return strtod_l(text, nullptr, c);
  CLocaleScope scope;
  return std::strtod(text, nullptr);
}

int64_t parseInt64(const char* text) {
  if (!text) return 0;
  return std::strtoll(text, nullptr, 10);
}

int parsePositiveInt(const char* text) {
  if (!text) return 0;
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (blank(*text)) ++text;
  long long value = 0;
  const char* p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > INT_MAX) return 0;
  }
  if (p == text) return 0;
  while (blank(*p)) ++p;
  return *p == '\0' ? static_cast<int>(value) : 0;
}

int parseIntField(const char* field, size_t len) {
  if (!field || len == 0) return 0;
  std::string copy(field, len);
  long long v = std::strtoll(copy.c_str(), nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

int64_t saturateToInt64(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; everything at or beyond it saturates.
  if (value >= 9223372036854775808.0) return INT64_MAX;
  if (value <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(value);
}

}  // namespace vdz
