/*
 * Holds the number helpers to the bytes snprintf writes and the values strtod reads in the "C"
 * locale, also while the process runs under a locale with a decimal comma. snprintf and strtod
 * follow the process locale, so the expected results are collected first, before a ProcessLocale
 * switches it. The helpers are then called under the new locale and compared with those results. A
 * locale that cannot be set skips the test.
 */
#include "NumberText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "comma_locale.h"

namespace {

using vdz_test::kComma;
using vdz_test::ProcessLocale;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Zeros, infinities and NaNs come with both signs. 0.5 and 2.5 are exact ties for "%.0f" and go to
// the even digit, "0" and "2"; 999999.5 gains a digit there and becomes "1000000".
const double kValues[] = {0.0,     -0.0,      1.5,     -0.1,    1e-7,          0.5,
                          2.5,     0.125,     1.0 / 3, 1e21,    123456789.123, 6.02214076e23,
                          0.00025, -2.5e-300, 1e300,   DBL_MAX, DBL_MIN,       DBL_TRUE_MIN,
                          kInf,    -kInf,     kNaN,    -kNaN,   999999.5,      -1234.5678};

struct Format {
  const char* conversion;  // the printf form the helper stands for
  bool fixed;
  int precision;
};
// A negative precision passed through * counts as left out, so -1 means the default of six. For %g
// a precision of 0 is taken as 1.
const Format kFormats[] = {{"%.*g", false, 7}, {"%.*g", false, 15}, {"%.*g", false, 17},
                           {"%.*g", false, 0}, {"%.*g", false, -1}, {"%.*f", true, 0},
                           {"%.*f", true, 3},  {"%.*f", true, 8},   {"%.*f", true, 15},
                           {"%.*f", true, -1}};

// The longest text here is DBL_MAX with 15 decimals, 309 + 1 + 15 = 325 characters. It must fit
// into b, because snprintf returns the full length even when it cuts the text.
std::string printed(const Format& f, double v) {
  char b[512];
  int n = f.fixed ? std::snprintf(b, sizeof b, "%.*f", f.precision, v)
                  : std::snprintf(b, sizeof b, "%.*g", f.precision, v);
  return n < 0 ? std::string("<error>") : std::string(b, size_t(n));
}

std::string helper(const Format& f, double v) {
  return f.fixed ? vdz::formatFixed(v, f.precision) : vdz::formatSignificant(v, f.precision);
}

// Under the comma locale a printf with a fraction shows the comma: the locale is in force.
void expectCommaInForce() { EXPECT_EQ("1,5", printed({"%.*g", false, 2}, 1.5)); }

// The first uses of the helper come from several threads at once, under the comma locale.
TEST(NumberText, ThreadsReadAndWriteTheCFormsTogether) {
  const std::string want = printed({"%.*g", false, 15}, 1.0 / 3);
  ProcessLocale scope(kComma);
  if (!scope.ok()) GTEST_SKIP() << "the locale " << kComma << " cannot be set (not generated)";
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        if (vdz::formatSignificant(1.0 / 3, 15) != want) ++wrong;
        if (vdz::parseDouble("0.00025") != 0.00025) ++wrong;
        // 0.125 is exact in binary, so two decimals are a true tie and round to the even digit:
        // "0.12", not "0.13".
        if (vdz::formatFixed(0.125, 2) != "0.12") ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, wrong.load());
}

TEST(NumberText, FormsAreTheBytesOfTheCLocalePrintfUnderEveryLocale) {
  // Filled format by format, value by value. The loops below must keep that order, as k alone
  // pairs a result with its expected text.
  std::vector<std::string> want;
  for (const Format& f : kFormats)
    for (double v : kValues) want.push_back(printed(f, v));
  for (const char* loc : {"C", kComma}) {
    SCOPED_TRACE(loc);
    ProcessLocale scope(loc);
    // The skip returns from the whole test. When only the comma locale is missing, the pass under
    // "C" has already been checked.
    if (!scope.ok()) GTEST_SKIP() << "the locale " << loc << " cannot be set (not generated)";
    if (loc == kComma) expectCommaInForce();
    size_t k = 0;
    for (const Format& f : kFormats) {
      for (double v : kValues) {
        SCOPED_TRACE(std::string(f.conversion) + " " + std::to_string(f.precision) + " " + want[k]);
        EXPECT_EQ(want[k++], helper(f, v));
      }
    }
  }
}

// What strtod in the "C" locale reads from a text: the value and how many bytes.
struct Read {
  double value;
  long used;
};

// When nothing can be read, strtod sets end to text, so used is 0, as for "abc" or "+-1".
Read cStrtod(const char* text) {
  char* end = nullptr;
  double v = std::strtod(text, &end);
  return {v, long(end - text)};
}

// Plain == would take 0.0 for -0.0 and find NaN unequal to itself. The sign of a NaN is not
// compared.
bool same(double a, double b) {
  return std::isnan(a) ? std::isnan(b) : (a == b && std::signbit(a) == std::signbit(b));
}

TEST(NumberText, ReadsWhatCLocaleStrtodReadsUnderEveryLocale) {
  // "0,5" must give 0 with one byte used; a strtod that follows the comma locale would read all
  // three. "0x" likewise stops after its zero.
  const char* const texts[] = {"0.00025",  " \t\n\v\f\r-1.5e3x",
                               "+2.5",     "-0x1.8p1",
                               "0X10",     "0x",
                               "inf",      "-Infinity",
                               "nan",      "nan(1)",
                               "NAN",      "1e400",
                               "-1e400",   "1e-400",
                               "4.9e-324", "0,5",
                               "1.5,7",    ".5",
                               "5.",       "1e",
                               "1e+",      "",
                               "abc",      "  ",
                               "+-1",      "0.001:0.002",
                               "-.e1",     "1.5 2.5"};
  std::vector<Read> want;
  for (const char* t : texts) want.push_back(cStrtod(t));
  for (const char* loc : {"C", kComma}) {
    SCOPED_TRACE(loc);
    ProcessLocale scope(loc);
    if (!scope.ok()) GTEST_SKIP() << "the locale " << loc << " cannot be set (not generated)";
    for (size_t i = 0; i < sizeof texts / sizeof *texts; ++i) {
      SCOPED_TRACE(std::string("\"") + texts[i] + "\"");
      char* end = nullptr;
      const double v = vdz::parseDouble(texts[i], &end);
      EXPECT_TRUE(same(want[i].value, v)) << want[i].value << " != " << v;
      EXPECT_EQ(want[i].used, long(end - texts[i]));
      EXPECT_TRUE(same(want[i].value, vdz::parseDouble(texts[i])));
    }
  }
  // Starts as some address other than null, so the check below proves that the call itself set end
  // to null.
  char* end = reinterpret_cast<char*>(&end);
  EXPECT_EQ(0.0, vdz::parseDouble(nullptr, &end));
  EXPECT_EQ(nullptr, end);
}

TEST(NumberText, SeventeenDigitsReadBackAsTheSameDoubleUnderTheCommaLocale) {
  ProcessLocale scope(kComma);
  if (!scope.ok()) GTEST_SKIP() << "the locale " << kComma << " cannot be set (not generated)";
  for (double v : kValues) {
    // 17 significant digits tell any two doubles apart, so reading the text back must give the
    // same value.
    const std::string text = vdz::formatSignificant(v, 17);
    SCOPED_TRACE(text);
    char* end = nullptr;
    EXPECT_TRUE(same(v, vdz::parseDouble(text.c_str(), &end)));
    EXPECT_EQ(text.size(), size_t(end - text.c_str()));
  }
}

}  // namespace
