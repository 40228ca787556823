/*
 * Checks how CVconvertParam::derive turns a channel's named parameters into a voltage conversion:
 * a return code, a kind, and the numbers that go with that kind. A table drives the
 * module-specific scaling rules, while two further tests cover binary codings, bit widths,
 * coefficients and reuse of a result object. Parameters go into a CParamSet first, then derive
 * reads the set and fills the result, whose public fields are compared. No state passes from one
 * test to another.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

#include "CParamSet.h"
#include "CVconvertParam.h"

namespace {

using Params = std::initializer_list<std::pair<const char*, const char*>>;

// One row of input and expected result. In the successful rows kind 1 is a linear scale and kind 2
// a polynomial; rows that fail expect kind 0.
struct DeriveCase {
  const char* what;
  // An ordered list of pairs, not a map, because some rows depend on insertion order. It does not
  // own its elements: they live as long as the static table, so a row built in a function must not
  // outlive that scope.
  Params params;
  int rc;
  int kind;
  // Compared only when rc is 0, so the zeros in failing rows are placeholders. For the
  // three-coefficient row they hold the first two coefficients, 1 and 2.
  double offset, factor;
};

// Factors are written as span over code count, which shows the rule behind them. For bipolar
// Aurora14, RangeFactor 2 times Range 5 gives 10, so the offset is -10 and the factor 20 / 4096.
// For APV8102 without ADC_Vpp, resolution 0.5 and offset 1 become 1.5 and 3.
const DeriveCase kDerive[] = {
    {"PXI6133 from its range bounds",
     {{"ModuleType", "PXI6133"}, {"RangeHigh", "10"}, {"RangeLow", "-10"}},
     0,
     1,
     0,
     20.0 / 65536},
    {"PXI6133 bounds from the gain",
     {{"ModuleType", "PXI6133"}, {"Gain", "2"}},
     0,
     1,
     0,
     10.0 / 65536},
    {"PXI6133 with a given resolution and offset",
     {{"ModuleType", "PXI6133"}, {"VResolution", "0.001"}, {"VOffset", "-0.5"}},
     0,
     1,
     -0.5,
     0.001},
    {"PXI6221 by prefix",
     {{"ModuleType", "PXI6221"}, {"RangeHigh", "5"}, {"RangeLow", "-5"}},
     0,
     1,
     0,
     10.0 / 65536},
    {"PXI6259 by prefix",
     {{"ModuleType", "PXI6259"}, {"RangeHigh", "1"}, {"RangeLow", "0"}},
     0,
     1,
     0,
     1.0 / 65536},
    {"PXI6115 over 12 bits",
     {{"ModuleType", "PXI6115"}, {"RangeHigh", "10"}, {"RangeLow", "-10"}},
     0,
     1,
     0,
     20.0 / 4096},
    {"PXIe5186 from the range",
     {{"ModuleType", "PXIe5186"}, {"Range", "2"}},
     0,
     1,
     0,
     0.003984375 / 2},
    {"PXIe518 without a range has no scale", {{"ModuleType", "PXIe5185"}}, -122, 0, 0, 0},
    {"an unknown PXI model", {{"ModuleType", "PXI9999"}, {"RangeHigh", "1"}}, -122, 0, 0, 0},
    {"an unknown PXI model with a given factor",
     {{"ModuleType", "PXI9999"}, {"AResolution", "0.5"}},
     0,
     1,
     0,
     0.5},
    {"VirticalOffset after VOffset keeps VOffset",
     {{"ModuleType", "X"}, {"VOffset", "1"}, {"VirticalOffset(V)", "2"}, {"SResolution", "1"}},
     0,
     1,
     1,
     1},
    {"VOffset after VirticalOffset wins",
     {{"ModuleType", "X"}, {"VirticalOffset(V)", "2"}, {"VOffset", "1"}, {"SResolution", "1"}},
     0,
     1,
     1,
     1},
    {"VirticalOffset alone", {{"ModuleType", "X"}, {"VirticalOffset(V)", "2"}}, 0, 1, 2, 0},
    {"two coefficients are linear",
     {{"NumOfVCoefficients", "2"}, {"VCoefficient0", "1.5"}, {"VCoefficient1", "0.25"}},
     0,
     1,
     1.5,
     0.25},
    {"three coefficients are a polynomial",
     {{"NumOfVCoefficients", "3"},
      {"VCoefficient0", "1"},
      {"VCoefficient1", "2"},
      {"VCoefficient2", "3"}},
     0,
     2,
     1,
     2},
    {"a count of 7 is ignored",
     {{"ModuleType", "X"},
      {"NumOfVCoefficients", "7"},
      {"VCoefficient0", "1"},
      {"VResolution", "4"}},
     0,
     1,
     0,
     4},
    {"WE7562 refused even with a resolution",
     {{"ModuleType", "WE7562"}, {"VResolution", "0.1"}},
     -122,
     0,
     0,
     0},
    {"WE7271 with a resolution", {{"ModuleType", "WE7271"}, {"VResolution", "0.1"}}, 0, 1, 0, 0.1},
    {"Aurora14 bipolar",
     {{"ModuleType", "Aurora14"},
      {"RangeFactor", "2"},
      {"Range", "5"},
      {"RangePolarity", "Bipolar"}},
     0,
     1,
     -10,
     20.0 / 4096},
    {"Aurora14 unipolar",
     {{"ModuleType", "Aurora14"},
      {"RangeFactor", "2"},
      {"Range", "5"},
      {"RangePolarity", "Unipolar"}},
     0,
     1,
     0,
     10.0 / 4096},
    {"General takes the source module type",
     {{"ModuleType", "General"}, {"SourceModuleType", "SEGADC"}, {"Gain", "1"}},
     0,
     1,
     -5,
     10.0 / 16384},
    {"SEGADC without a gain has no scale", {{"ModuleType", "SEGADC"}}, -122, 0, 0, 0},
    {"HOUSIN_C012_2", {{"ModuleType", "HOUSIN_C012_2"}, {"Gain", "2"}}, 0, 1, -5, 10.0 / 4096},
    {"APV8102 without ADC_Vpp is tripled",
     {{"ModuleType", "APV8102"}, {"VResolution", "0.5"}, {"VOffset", "1"}},
     0,
     1,
     3,
     1.5},
    {"APV8102 with ADC_Vpp as given",
     {{"ModuleType", "APV8102"}, {"VResolution", "0.5"}, {"VOffset", "1"}, {"ADC_Vpp", "2"}},
     0,
     1,
     1,
     0.5},
    {"another type with neither offset nor factor", {{"ModuleType", "Other"}}, -122, 0, 0, 0},
    {"no parameter at all", {}, -122, 0, 0, 0},
    {"names compare exactly", {{"ModuleType", "X"}, {"vresolution", "3"}}, -122, 0, 0, 0},
};

TEST(CVconvertParamDerive, module_rules_offsets_factors_and_coefficients) {
  for (const DeriveCase& c : kDerive) {
    // Adds the row's description to any failure message, since all rows share the same assertions.
    SCOPED_TRACE(c.what);
    CParamSet set;
    // Keeps the order written in the row; the VOffset and VirticalOffset(V) pair is tested both
    // ways round.
    for (const auto& p : c.params) set.AddParam(p.first, p.second);
    CVconvertParam out;
    EXPECT_EQ(c.rc, out.derive(7, &set));
    // The channel must be recorded even when derive returns an error.
    EXPECT_EQ(7, out.channel);
    EXPECT_EQ(c.kind, out.kind);
    if (c.rc == 0) {
      EXPECT_DOUBLE_EQ(c.offset, out.offset);
      EXPECT_DOUBLE_EQ(c.factor, out.factor);
    }
  }
}

// The set would otherwise give a polynomial, as the big_endian case shows with kind 2, so a result
// of 256 or 512 proves that the coding took precedence.
TEST(CVconvertParamDerive, codings_win_over_everything_else) {
  const struct {
    const char* value;
    // Both come from the digits inside the coding string: Q15 gives 15 fraction bits, and a
    // leading 12 gives a text width of 12, with or without a space after it.
    int kind, fractionBits, textWidth;
  } cases[] = {{"little_endianQ15", 256, 15, 0},
               {"little_endianQ0", 256, 0, 0},
               {"12characters_real_number", 512, 0, 12},
               {"12 characters_real_number", 512, 0, 12},
               {"big_endian", 2, 0, 0}};  // no coding: the coefficient count decides
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    CParamSet set;
    set.AddParam("ModuleType", "PXI6133");
    set.AddParam("NumOfVCoefficients", "3");
    set.AddParam("RangeHigh", "1");
    set.AddParam("BinaryCoding", c.value);
    // Passed as a number here and as the string "12" in the next test; both forms must reach
    // resolutionBits.
    set.AddParam("Resolution(bit)", 16);
    CVconvertParam out;
    // A failure here leaves the whole test, so the remaining codings are not tried.
    ASSERT_EQ(0, out.derive(3, &set));
    EXPECT_EQ(c.kind, out.kind);
    EXPECT_EQ(c.fractionBits, out.fractionBits);
    EXPECT_EQ(c.textWidth, out.textWidth);
    EXPECT_EQ(16, out.resolutionBits);
  }
}

TEST(CVconvertParamDerive, widths_coefficients_and_a_fresh_start) {
  CParamSet set;
  set.AddParam("Resolution(bit)", "12");
  set.AddParam("ImageType", "FLT32");
  set.AddParam("NumOfVCoefficients", "5");
  // Stores six coefficients, valued 1 to 6, although the count says 5; coefficientCount must
  // follow the declared count.
  for (int k = 0; k < 6; ++k)
    set.AddParam(("VCoefficient" + std::to_string(k)).c_str(), double(k + 1));
  CVconvertParam out;
  // derive must reset fields it does not set this time, otherwise a reused object would carry this
  // width into channel 2.
  out.textWidth = 99;  // left from an earlier channel
  ASSERT_EQ(0, out.derive(2, &set));
  EXPECT_EQ(2, out.kind);
  EXPECT_EQ(5, out.coefficientCount);
  EXPECT_EQ(12, out.resolutionBits);
  EXPECT_EQ(32, out.imageBits);
  EXPECT_EQ(0, out.textWidth);
  for (int k = 0; k < 5; ++k) EXPECT_DOUBLE_EQ(k + 1, out.coefficients[k]);
  CVconvertParam none;
  // A null set has its own code, -123, distinct from the -122 returned when no scale can be found.
  // The channel is still stored and kind stays 0.
  EXPECT_EQ(-123, none.derive(4, nullptr));
  EXPECT_EQ(4, none.channel);
  EXPECT_EQ(0, none.kind);
}

}  // namespace
