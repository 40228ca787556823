#include "NumberText.h"

#include <locale.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vdz {
// One "C" locale object for the process, made once: the *_l functions take it explicitly,
// so nothing switches the locale of the process or of a thread.
locale_t cLocale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

namespace {

// to_chars writes what printf writes in the "C" locale for the same conversion and
// precision; a negative precision is the default 6, as in printf.
std::string toChars(double value, std::chars_format format, int precision) {
  char small[64];
  std::to_chars_result r = std::to_chars(small, small + sizeof small, value, format, precision);
  if (r.ec == std::errc()) return std::string(small, r.ptr);
  // The longest fixed form: sign, 309 integer digits, point, the decimals.
  std::string out(size_t(320) + size_t(precision > 0 ? precision : 6), '\0');
  r = std::to_chars(&out[0], &out[0] + out.size(), value, format, precision);
  out.resize(r.ec == std::errc() ? size_t(r.ptr - out.data()) : 0);
  return out;
}

bool isCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string formatSignificant(double value, int digits) {
  return toChars(value, std::chars_format::general, digits);
}

std::string formatFixed(double value, int decimals) {
  return toChars(value, std::chars_format::fixed, decimals);
}

double parseDouble(const char* text, char** end) {
  if (end) *end = const_cast<char*>(text);
  if (!text) return 0.0;
  if (locale_t c = cLocale()) return strtod_l(text, end, c);
  // Without the locale object (it cannot be made): the decimal forms through from_chars.
  const char* p = text;
  while (isCSpace(*p)) ++p;
  const char* digits = p + (*p == '+' && p[1] != '-');
  double value = 0.0;
  const std::from_chars_result r = std::from_chars(digits, digits + std::strlen(digits), value);
  if (r.ec != std::errc()) return 0.0;
  if (end) *end = const_cast<char*>(r.ptr);
  return value;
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
