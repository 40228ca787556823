// The process locale of a program that called setlocale(LC_ALL, "") under a locale whose
// decimal point is a comma, for as long as this object lives.
#ifndef VDZ_TESTS_COMMA_LOCALE_H
#define VDZ_TESTS_COMMA_LOCALE_H

#include <clocale>
#include <string>

namespace vdz_test {

class ProcessLocale {
 public:
  // name "C" or kComma; ok() tells whether the locale could be set.
  explicit ProcessLocale(const char* name) : old_(std::setlocale(LC_ALL, nullptr)) {
    ok_ = std::setlocale(LC_ALL, name) != nullptr;
    // The locale really has a decimal comma (or, for "C", a point).
    if (ok_) ok_ = *std::localeconv()->decimal_point == (std::string(name) == "C" ? '.' : ',');
  }
  ~ProcessLocale() { std::setlocale(LC_ALL, old_.c_str()); }
  ProcessLocale(const ProcessLocale&) = delete;
  ProcessLocale& operator=(const ProcessLocale&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string old_;
  bool ok_ = false;
};

// A decimal-comma locale; scripts/test generates it where it is missing.
constexpr const char* kComma = "de_DE.UTF-8";

}  // namespace vdz_test

#endif
