/*
 * Checks how raw sample bytes turn into double or float values under each kind of conversion
 * parameter, and how many bytes one sample takes. Small builders make the parameters and the raw
 * bytes, which the tests hand to sampleWidth and convertSamples. A convertSamples call gives the
 * input length in bytes but the capacity in samples, and its last argument is true when the output
 * buffer holds floats. Its result is the number of samples converted. Expected values are mostly
 * compared exactly, because the inputs are chosen to have exact binary results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "CVconvertParam.h"
#include "values_convert.h"

namespace {

// Copies each value's bytes in host order. Callers name T explicitly: a plain list such as {1, 2}
// would deduce int and give 4 bytes per sample instead of 2.
template <class T>
std::string bytesOf(std::initializer_list<T> xs) {
  std::string s;
  for (T x : xs) s.append(reinterpret_cast<const char*>(&x), sizeof x);
  return s;
}

// Describes value = offset + factor * raw; with offset -1 and factor 0.5, raw -2 becomes -2.0.
CVconvertParam linear(int bits, double offset, double factor) {
  CVconvertParam p;
  p.kind = CVconvertParam::LINEAR;
  p.resolutionBits = bits;
  p.offset = offset;
  p.factor = factor;
  return p;
}

// Describes an unsigned raw value divided by 2^fraction; 0x38 with 4 fraction bits is 56 / 16 =
// 3.5.
CVconvertParam fixed(int bits, int fraction) {
  CVconvertParam p;
  p.kind = CVconvertParam::FIXED_POINT;
  p.resolutionBits = bits;
  p.fractionBits = fraction;
  return p;
}

// Resolutions round up to a whole 1, 2 or 4 byte word, so 9 bits take 2 bytes and 17 take 4. Only
// fixed point goes on to 8 bytes. A width of 0 means that the parameter cannot be converted.
TEST(ValuesConvert, sample_width_by_kind_and_resolution) {
  CVconvertParam text;
  text.kind = CVconvertParam::TEXT;
  text.textWidth = 12;
  CVconvertParam badText = text;
  badText.textWidth = 0;
  CVconvertParam none;
  CVconvertParam poly = linear(33, 0, 1);
  poly.kind = CVconvertParam::POLYNOMIAL;
  const struct {
    const char* what;
    CVconvertParam p;
    int width;
  } cases[] = {{"linear 0 bits", linear(0, 0, 1), 1},
               {"linear 8", linear(8, 0, 1), 1},
               {"linear 9", linear(9, 0, 1), 2},
               {"linear 16", linear(16, 0, 1), 2},
               {"linear 17", linear(17, 0, 1), 4},
               {"linear 32", linear(32, 0, 1), 4},
               {"linear 33 cannot", linear(33, 0, 1), 0},
               {"polynomial 33 cannot", poly, 0},
               {"fixed 8", fixed(8, 0), 1},
               {"fixed 16", fixed(16, 0), 2},
               {"fixed 32", fixed(32, 0), 4},
               {"fixed 64", fixed(64, 0), 8},
               {"fixed 65 cannot", fixed(65, 0), 0},
               {"text 12", text, 12},
               {"text width 0 cannot", badText, 0},
               {"kind 0 cannot", none, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.width, vdz_values::sampleWidth(c.p));
  }
}

// The smallest raw value gives 0.5 * -32768 - 1 = -16385. The largest gives 16382.5, which a float
// also holds exactly, so both outputs can be compared with EXPECT_EQ.
TEST(ValuesConvert, linear_16_bit_samples_in_double_and_float) {
  const CVconvertParam p = linear(16, -1, 0.5);
  const std::string raw = bytesOf<int16_t>({-2, 32767, 0, -32768});
  std::vector<double> d(4);
  ASSERT_EQ(4, vdz_values::convertSamples(p, raw.data(), long(raw.size()), 4, d.data(), false));
  EXPECT_EQ(-2.0, d[0]);
  EXPECT_EQ(0.5 * 32767 - 1, d[1]);
  EXPECT_EQ(-1.0, d[2]);
  EXPECT_EQ(-16385.0, d[3]);
  std::vector<float> f(4);
  ASSERT_EQ(4, vdz_values::convertSamples(p, raw.data(), long(raw.size()), 4, f.data(), true));
  EXPECT_EQ(float(0.5 * 32767 - 1), f[1]);
}

// Read as unsigned, these bytes would give 128 and 2294967296 instead.
TEST(ValuesConvert, samples_are_signed_at_every_width) {
  const struct {
    const char* what;
    int bits;
    std::string raw;
    double first;
  } cases[] = {{"8-bit", 8, bytesOf<int8_t>({-128}), -128},
               {"32-bit", 32, bytesOf<int32_t>({-2000000000}), -2000000000.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    double v = 0;
    ASSERT_EQ(1, vdz_values::convertSamples(linear(c.bits, 0, 1), c.raw.data(), long(c.raw.size()),
                                            1, &v, false));
    EXPECT_EQ(c.first, v);
  }
}

TEST(ValuesConvert, polynomial_terms_are_added_in_order) {
  // Offset 1 and factor 2 equal the first two coefficients, so the expected sums hold whichever
  // pair supplies the first two terms.
  CVconvertParam p = linear(16, 1, 2);
  p.kind = CVconvertParam::POLYNOMIAL;
  p.coefficientCount = 4;
  p.coefficients[0] = 1;
  p.coefficients[1] = 2;
  p.coefficients[2] = 3;
  p.coefficients[3] = 0.5;
  const std::string raw = bytesOf<int16_t>({2, -3});
  double d[2];
  ASSERT_EQ(2, vdz_values::convertSamples(p, raw.data(), 4, 2, d, false));
  EXPECT_EQ(1 + 4 + 12 + 4.0, d[0]);   // 1 + 2x + 3x^2 + 0.5x^3 at 2
  EXPECT_EQ(1 - 6 + 27 - 13.5, d[1]);  // at -3
  float f[2];
  ASSERT_EQ(2, vdz_values::convertSamples(p, raw.data(), 4, 2, f, true));
  // The casts round to float after each added term: 5, then 17, then 21.
  EXPECT_EQ(float(float(float(5.0f) + 12.0f) + 4.0f), f[0]);
}

// Unlike linear samples, the raw word is unsigned: 0x8001 is 32769 / 32768, just above 1. The
// fraction may exceed the word, so 70 bits must scale the value as ldexp does; an integer shift by
// 70 is undefined.
TEST(ValuesConvert, fixed_point_fractions) {
  const struct {
    const char* what;
    CVconvertParam p;
    std::string raw;
    double want;
  } cases[] = {
      {"Q15 0x8001", fixed(16, 15), bytesOf<uint16_t>({0x8001}), 1.000030517578125},
      {"Q15 0x7FFF", fixed(16, 15), bytesOf<uint16_t>({0x7FFF}), 0.999969482421875},
      {"Q0 is the unsigned raw value", fixed(16, 0), bytesOf<uint16_t>({0xFFFF}), 65535},
      {"8-bit Q4", fixed(8, 4), bytesOf<uint8_t>({0x38}), 3.5},
      {"32-bit Q16", fixed(32, 16), bytesOf<uint32_t>({0x00018000u}), 1.5},
      {"64-bit Q32", fixed(64, 32), bytesOf<uint64_t>({0x0000000280000000ull}), 2.5},
      {"fraction wider than the word", fixed(16, 70), bytesOf<uint16_t>({4}), std::ldexp(4.0, -70)},
      {"negative fraction width counts as none", fixed(16, -3), bytesOf<uint16_t>({9}), 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    double v = -1;
    ASSERT_EQ(1, vdz_values::convertSamples(c.p, c.raw.data(), long(c.raw.size()), 1, &v, false));
    EXPECT_EQ(c.want, v);
  }
}

// Four fields of 12 characters follow each other without separators, so parsing must stop at the
// field's width. Blanks give 0, text after a number is ignored, and an exponent out of range gives
// infinity.
TEST(ValuesConvert, fixed_width_texts) {
  CVconvertParam p;
  p.kind = CVconvertParam::TEXT;
  p.textWidth = 12;
  const std::string raw =
      std::string("   1.2345e-3") + std::string(12, ' ') + "-42abc      " + "7.5e+1000000";
  std::vector<double> d(4, -1);
  ASSERT_EQ(4, vdz_values::convertSamples(p, raw.data(), long(raw.size()), 4, d.data(), false));
  EXPECT_DOUBLE_EQ(0.0012345, d[0]);
  EXPECT_EQ(0.0, d[1]);
  EXPECT_EQ(-42.0, d[2]);
  EXPECT_TRUE(std::isinf(d[3]));
}

// Seven bytes hold three whole 16-bit samples, and the odd byte is dropped. Zero or negative
// capacity converts nothing. The -9 fill is no input value, so a write past the returned count
// would show.
TEST(ValuesConvert, count_is_the_smaller_of_capacity_and_whole_samples) {
  const CVconvertParam p = linear(16, 0, 1);
  const std::string raw = bytesOf<int16_t>({1, 2, 3, 4});
  const struct {
    long length, capacity, n;
  } cases[] = {{7, 10, 3}, {8, 10, 4}, {8, 2, 2}, {1, 10, 0}, {0, 10, 0}, {8, 0, 0}, {8, -5, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " bytes, capacity " + std::to_string(c.capacity));
    std::vector<double> d(10, -9);
    EXPECT_EQ(c.n,
              vdz_values::convertSamples(p, raw.data(), c.length, c.capacity, d.data(), false));
    for (long i = c.n; i < 10; ++i) EXPECT_EQ(-9, d[size_t(i)]);
  }
}

}  // namespace
