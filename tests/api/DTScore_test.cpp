/*
 * Checks the timing-axis calculation stage by stage, in integer picoseconds until the results are
 * written as seconds. The text readers and row conversions come first, then samplingCycleV1,
 * sampling0TimingV1 and firstSampleAdjust by tables of cases, and last axisV1, which yields an
 * AxisPs that writeAxisX2 and writeTimeArray turn into output. Tests that need timing rows build
 * their own FakeSource, so no state passes between them. Its opens and closes counters show
 * whether a call asked the database and released it again, also on failure.
 */
#include "DTScore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "DTSaxis.h"
#include "DTSfakeSource.h"
#include "comma_locale.h"

using namespace vdz_dts;
using dts_fixture::FakeSource;

namespace {

// Tests fill outputs with this value before a call, so a case that expects U states that the call
// yields no value there.
constexpr int64_t U = kUnset;

// Leading spaces and a sign are accepted, and a text without digits, or null, gives 0. The two
// 64-bit limits themselves are valid numbers; only a text beyond them saturates and sets the flag,
// which is how a caller tells INT64_MAX as a value from an overflow.
TEST(DTSreaders, NumbersReadTheirLeadingDigitsAndSaturate) {
  struct {
    const char* text;
    int64_t want;
    bool over;
  } cases[] = {{"12ab", 12, false},
               {"  -7", -7, false},
               {"+3", 3, false},
               {"", 0, false},
               {"x1", 0, false},
               {nullptr, 0, false},
               {"99999999999999999999", INT64_MAX, true},
               {"-99999999999999999999", INT64_MIN, true},
               {"9223372036854775807", INT64_MAX, false},
               {"-9223372036854775808", INT64_MIN, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    // Starts as the opposite of the expected flag, so the check fails if readNumber leaves the
    // flag unwritten in either direction.
    bool over = !c.over;
    EXPECT_EQ(readNumber(c.text, &over), c.want);
    EXPECT_EQ(over, c.over);
  }
}

// A text starting with T or D gives the number after its three-letter prefix, and a shorter one
// such as "Tr" gives 0. A capital C adds 6 to the number that follows: "CH 2" is 2 + 6 = 8, and
// "CLK_OUT", having no number, is 0 + 6 = 6. A lower-case c gives 0. Plain numbers pass through,
// including -1, which samplingCycleV1 later refuses.
TEST(DTSreaders, ChannelTextsByTheirFirstLetter) {
  struct {
    const char* text;
    int64_t want;
  } cases[] = {{"Trg1", 1}, {"Dvd12", 12}, {"CH 2", 8}, {"CLK_OUT", 6}, {"clk_out", 0},
               {"4", 4},    {"-1", -1},    {"T", 0},    {"Tr", 0},      {"Trg", 0},
               {"C", 6},    {"CLK", 6},    {"", 0},     {nullptr, 0},   {"Trgx", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(channelNumber(c.text), c.want);
  }
  // The first letter must be a capital C while the rest may be in either case, in line with
  // channelNumber, which gives 0 for "clk_out". The whole text has to match, so a trailing digit
  // is refused.
  EXPECT_TRUE(isClockOut("CLK_OUT"));
  EXPECT_TRUE(isClockOut("ClK_oUt"));
  EXPECT_FALSE(isClockOut("cLK_OUT"));
  EXPECT_FALSE(isClockOut("CLK_OUT2"));
}

TEST(DTSreaders, FpgaModulesAndTrimmedCopies) {
  // The test is on the first six characters, DMODSS, in either case, so a module number may follow
  // or be absent.
  EXPECT_TRUE(checkFPGA("DMODSS0"));
  EXPECT_TRUE(checkFPGA("dmodss"));
  EXPECT_FALSE(checkFPGA("DMODS"));
  EXPECT_FALSE(checkFPGA("DMOD0"));
  EXPECT_FALSE(checkFPGA(nullptr));

  char buf[8];
  // Only spaces are trimmed, at both ends; inner spaces and a leading tab stay. The size includes
  // the terminating zero, so a size of 4 keeps three characters.
  trimCopy(buf, sizeof buf, "  ab c  ");
  EXPECT_STREQ(buf, "ab c");
  trimCopy(buf, sizeof buf, "\tx ");
  EXPECT_STREQ(buf, "\tx");
  trimCopy(buf, sizeof buf, "    ");
  EXPECT_STREQ(buf, "");
  trimCopy(buf, 4, "abcdefgh");
  EXPECT_STREQ(buf, "abc");
  // Fills the buffer with a known letter so that a write made despite the size of 0 would show,
  // even if it were just the terminator.
  std::memset(buf, 'z', sizeof buf);
  trimCopy(buf, 0, "abc");
  EXPECT_EQ(buf[0], 'z');
}

TEST(DTSreaders, LinkCommentTokens) {
  LinkComment a = parseLinkComment("PreSample 100 SampInterval 0");
  EXPECT_TRUE(a.hasPreSample);
  EXPECT_EQ(a.preSample, "100");
  EXPECT_EQ(a.sampInterval, "0");
  EXPECT_FALSE(a.hasClk);
  EXPECT_FALSE(a.notSupported);

  // Tokens may be separated by a tab as well as by spaces, unknown words such as xyz and junk are
  // passed over, and ClkDTS takes the three words after it. The last word shows that notSupported
  // is matched as a prefix.
  LinkComment b = parseLinkComment("  xyz ClkDTS\tVXI h m2 junk notSupportedNow");
  EXPECT_TRUE(b.hasClk);
  EXPECT_EQ(b.clkKind, "VXI");
  EXPECT_EQ(b.clkHost, "h");
  EXPECT_EQ(b.clkModule, "m2");
  EXPECT_TRUE(b.notSupported);

  // A token without its values at the end is ignored; values are not tokens.
  LinkComment c = parseLinkComment("PreSample ClkDTS SampInterval 4 ClkDTS a b");
  // The first ClkDTS is taken as the value of PreSample, and the last one has two of the three
  // values it needs, so neither sets hasClk.
  EXPECT_FALSE(c.hasClk);
  EXPECT_TRUE(c.hasPreSample);
  EXPECT_EQ(c.preSample, "ClkDTS");
  EXPECT_EQ(c.sampInterval, "4");
  EXPECT_FALSE(parseLinkComment(nullptr).hasPreSample);
}

// The comparison is exact in case but ignores surrounding spaces. VME-DTS is shortened to VME, yet
// a bare "VME" is not accepted as input and becomes UserDefined, so applying the function to its
// own result would lose the VME kind. CAMAC is accepted with and without the suffix.
TEST(DTSreaders, SourceKindsNormalised) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {{"VME-DTS", "VME"},       {" CAMAC-DTS ", "CAMAC-DTS"}, {"CAMAC", "CAMAC"},
               {"FPGA-DTS", "FPGA-DTS"}, {"VME", "UserDefined"},       {"FPGA", "UserDefined"},
               {"", "UserDefined"},      {"vme-dts", "UserDefined"}};
  for (const auto& c : cases) EXPECT_EQ(normaliseSource(c.in), c.want) << c.in;
}

TEST(DTSdelay, RowDelayCountsFromTwoMinutesBeforeTheTrigger) {
  int64_t ps = 0;
  // 1000 ticks of a 1000 Hz module: (1000 - 120000) x 10^9 ps.
  ASSERT_TRUE(rowDelayPs(dts_fixture::row(1000, 1, 1, 1, 1000), false, &ps));
  EXPECT_EQ(ps, (1000LL - 120000LL) * 1000000000LL);
  // The delay-line preset counts on FPGA modules only; 1.2e10 ticks need 64 bits.
  DTSrow fpga = dts_fixture::row(12000000000LL, 100, 1, 1, 100000000, 100, 50);
  ASSERT_TRUE(rowDelayPs(fpga, true, &ps));
  // 120 s at 100 MHz are 1.2e10 ticks, so the count cancels out and the last two row arguments
  // remain at 10000 ps a tick: (100 + 50) x 10000 = 1500000. Without the FPGA flag the 50 drops
  // out, leaving 1000000.
  EXPECT_EQ(ps, 1500000);
  ASSERT_TRUE(rowDelayPs(fpga, false, &ps));
  EXPECT_EQ(ps, 1000000);
  // A rate of 0 cannot be divided by, and INT64_MAX ticks of a 1 Hz module do not fit 64 bits as
  // picoseconds. The last of the three adds one more tick to INT64_MAX, a sum that must be
  // refused, not wrapped.
  EXPECT_FALSE(rowDelayPs(dts_fixture::row(1, 1, 1, 1, 0), false, &ps));
  EXPECT_FALSE(rowDelayPs(dts_fixture::row(INT64_MAX, 1, 1, 1, 1), false, &ps));
  EXPECT_FALSE(rowDelayPs(dts_fixture::row(INT64_MAX, 1, 1, 1, 1, 1), false, &ps));
  // The period is the second row argument times the third, in nanoseconds: 1e9 x 3 = 3e9 ns, which
  // is 3e12 ps. The product already exceeds a 32-bit signed integer before the conversion to
  // picoseconds.
  ASSERT_TRUE(rowPeriodPs(dts_fixture::row(0, 1000000000, 3, 1, 1), &ps));
  EXPECT_EQ(ps, 3000000000000LL);
}

// One row of the internal-clock table. clockIn is the clock value in nanoseconds handed in through
// the pointer and clockOut the value expected there afterwards; on failure the two are equal.
struct CycleCase {
  const char* name;
  const char* source;
  const char* rate;
  const char* interval;
  int clockIn;
  int want;
  int clockOut;
  int64_t base;
  int64_t cycle;
};

class InternalCycle : public ::testing::TestWithParam<CycleCase> {};

TEST_P(InternalCycle, FromRateAndInterval) {
  const CycleCase& c = GetParam();
  FakeSource db;
  // The eight clock and trigger names are empty because an internal clock is worked out from the
  // last three arguments and the clock value alone; the check that opens is 0 confirms it.
  CycleArgs a{"", "", "", "", "", "", "", "", 1, 1, c.source, c.rate, c.interval};
  int clock = c.clockIn;
  int64_t cycle = U, start = U, trig = U, base = U;
  EXPECT_EQ(samplingCycleV1(db, a, &clock, &cycle, &start, &trig, &base), c.want);
  EXPECT_EQ(clock, c.clockOut);
  EXPECT_EQ(base, c.base);
  EXPECT_EQ(cycle, c.cycle);
  EXPECT_EQ(start, U);
  EXPECT_EQ(trig, U);
  EXPECT_EQ(db.opens, 0);
}

// A rate ending in ns is read as nanoseconds, another as hertz: 1000000Hz is 1000 ns. A rate
// shorter than two characters falls back on the clock value, and an interval of 0 or nothing
// counts as 1. Above 1 GHz the clock in whole nanoseconds becomes 0, but the base keeps its
// picoseconds: 1e12 / 2500000000 = 400. The bare unit "ns" succeeds with a cycle of 0. In
// interval_overflow, 1000000 ps times about 1e17 exceeds 64 bits, so nothing is handed out.
INSTANTIATE_TEST_SUITE_P(
    Rates, InternalCycle,
    ::testing::Values(
        CycleCase{"ns100_interval4", "Internal", "100ns", "4", 7, 0, 100, 100000, 400000},
        CycleCase{"hertz", "Internal", "1000000Hz", "1", 7, 0, 1000, 1000000, 1000000},
        CycleCase{"empty_uses_clock_value", "Internal", "", "0", 50, 0, 50, 50000, 50000},
        CycleCase{"null_rate", "Internal", nullptr, "", 3, 0, 3, 3000, 3000},
        CycleCase{"one_character", "Internal", "s", "2", 3, 0, 3, 3000, 6000},
        CycleCase{"unit_only", "Internal", "ns", "5", 9, 0, 0, 0, 0},
        CycleCase{"above_a_gigahertz", "Internal", "2500000000", "1", 9, 0, 0, 400, 400},
        CycleCase{"twelve_gigahertz", "Internal", "12500000000", "1", 9, 0, 0, 80, 80},
        CycleCase{"frequency_zero", "Internal", "abc", "1", 9, kNotSupported, 9, U, U},
        CycleCase{"nanoseconds_beyond_int", "Internal", "99999999999ns", "1", 9, kNotSupported, 9,
                  U, U},
        CycleCase{"interval_overflow", "Internal", "", "99999999999999999", 1000, kNotSupported,
                  1000, U, U},
        CycleCase{"other_source", "Foo", "", "1", 9, kNotSupported, 9, U, U},
        CycleCase{"null_source", nullptr, "", "1", 9, kNotSupported, 9, U, U}),
    [](const auto& info) { return std::string(info.param.name); });

// One row of the external-clock table. A trig of U in a successful case means the trigger time was
// not found along with the clock, and opens is 0 where the arguments are refused before the
// database is asked.
struct ExtCase {
  const char* name;
  const char* clkHost;
  const char* clkModule;
  const char* clkChannel;
  const char* trigModule;
  const char* trigChannel;
  const char* interval;
  int want;
  int64_t base, cycle, start, trig;
  int opens;
};

class ExternalCycle : public ::testing::TestWithParam<ExtCase> {};

TEST_P(ExternalCycle, FromTheClockModuleRows) {
  const ExtCase& c = GetParam();
  FakeSource db;
  // The rate is empty and the clock value is 5 on entry and on return: with an external clock the
  // base comes from the timing rows, not from these two.
  CycleArgs a{"VME",         c.clkHost, c.clkModule, c.clkChannel, "VME", "DTS1.lab", c.trigModule,
              c.trigChannel, 1,         1,           "External",   "",    c.interval};
  int clock = 5;
  int64_t cycle = U, start = U, trig = U, base = U;
  EXPECT_EQ(samplingCycleV1(db, a, &clock, &cycle, &start, &trig, &base), c.want);
  EXPECT_EQ(base, c.base);
  EXPECT_EQ(cycle, c.cycle);
  EXPECT_EQ(start, c.start);
  EXPECT_EQ(trig, c.trig);
  EXPECT_EQ(clock, 5);
  EXPECT_EQ(db.opens, c.opens);
  // Holds for the failing cases too: an opened source has to be closed on each way out.
  EXPECT_EQ(db.closes, c.opens);
}

// The cycle is the row's period times the interval: Dvd2 gives 500000 x 2 = 1000000 ps. Channel 0
// yields the 100000 ps base with no start time. CLK_OUT stands for channel 6, so a module with
// five rows refuses it. A trigger is filled in only when it is on the clock's own module, and a
// missing or rateless trigger row leaves it unset without failing the call. In
// divider_product_overflow, 3e12 x 1e7 = 3e19 exceeds 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Rows, ExternalCycle,
    ::testing::Values(ExtCase{"same_module_gives_trigger", "DTS1.lab", "DMOD0", "Dvd2", "DMOD0",
                              "Trg1", "2", 0, 500000, 1000000, 200000000, 100000000, 1},
                      ExtCase{"other_module_no_trigger", "DTS1.lab", "DMOD0", "Dvd2", "DMODSS0",
                              "Trg1", "", 0, 500000, 500000, 200000000, U, 1},
                      ExtCase{"trigger_row_without_rate_is_skipped", "DTS1.lab", "DMOD0", "4",
                              "DMOD0", "3", "1", 0, 1000000, 1000000, -100000000, U, 1},
                      ExtCase{"trigger_beyond_rows_is_skipped", "DTS1.lab", "DMOD0", "4", "DMOD0",
                              "Trg9", "1", 0, 1000000, 1000000, -100000000, U, 1},
                      ExtCase{"channel_zero", "DTS1.lab", "DMOD0", "0", "X", "Trg1", "3", 0, 100000,
                              300000, U, U, 1},
                      ExtCase{"clk_out_six_rows", "dts10.lab", "DMOD0", "CLK_OUT", "X", "Trg1", "1",
                              0, 100000, 100000, -120000000000000LL, U, 1},
                      ExtCase{"clk_out_five_rows", "DTS1.lab", "DMODSS0", "CLK_OUT", "X", "Trg1",
                              "1", kBadClkChannel, U, U, U, U, 1},
                      ExtCase{"fpga_row", "DTS1.lab", "DMODSS0", "1", "X", "Trg1", "1", 0, 100000,
                              100000, 1500000, U, 1},
                      ExtCase{"divider_3e9", "DTS1.lab", "DMOD0", "5", "X", "Trg1", "2", 0,
                              3000000000000LL, 6000000000000LL, 0, U, 1},
                      ExtCase{"divider_product_overflow", "DTS1.lab", "DMOD0", "5", "X", "Trg1",
                              "10000000", kNotSupported, U, U, U, U, 1},
                      ExtCase{"base_rate_zero", "DTS1.lab", "DMOD0", "3", "X", "Trg1", "1",
                              kNoClkRows, U, U, U, U, 1},
                      ExtCase{"beyond_rows", "DTS1.lab", "DMOD0", "9", "X", "Trg1", "1",
                              kBadClkChannel, U, U, U, U, 1},
                      ExtCase{"negative_channel_asks_nothing", "DTS1.lab", "DMOD0", "-1", "X",
                              "Trg1", "1", kBadClkChannel, U, U, U, U, 0},
                      ExtCase{"unknown_host", "nohost", "DMOD0", "1", "X", "Trg1", "1", kNoClkHost,
                              U, U, U, U, 1},
                      ExtCase{"unknown_module", "DTS1.lab", "DMOD7", "1", "X", "Trg1", "1",
                              kNoClkRows, U, U, U, U, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExternalCycleFrame, OpenFailureIsReturned) {
  FakeSource db;
  // The error of opening must come back unchanged, so that a caller can tell a missing index
  // database from a missing host or row.
  db.openResult = kNoIndexDB;
  CycleArgs a{"VME", "DTS1.lab", "DMOD0", "1", "", "", "", "", 1, 1, "External", "", "1"};
  int clock = 0;
  int64_t cycle = U, start = U, trig = U, base = U;
  EXPECT_EQ(samplingCycleV1(db, a, &clock, &cycle, &start, &trig, &base), kNoIndexDB);
  EXPECT_EQ(cycle, U);
}

// One row of the sample 0 table. trigIn is the trigger time already known, or U to have it read
// from the rows; trigOut is what the same variable holds afterwards, possibly moved to fit an
// external clock.
struct S0Case {
  const char* name;
  bool freeRunning;
  const char* source;
  const char* trigChannel;
  const char* trigModule;
  const char* pre;
  int64_t cycle, clockStart, trigIn;
  int want;
  int64_t trigOut, sample0;
  int opens;
};

class Sample0 : public ::testing::TestWithParam<S0Case> {};

TEST_P(Sample0, FromTriggerRowAndPreSamples) {
  const S0Case& c = GetParam();
  FakeSource db;
  Sample0Args a{c.freeRunning, "VME", "DTS1.lab", c.trigModule, c.trigChannel, 1, 1,
                c.source,      c.pre, c.cycle,    c.clockStart};
  // The trigger is both input and output, while sample 0 is output only. Failing cases expect the
  // trigger back as it was given.
  int64_t trig = c.trigIn, s0 = U;
  EXPECT_EQ(sampling0TimingV1(db, a, &trig, &s0), c.want);
  EXPECT_EQ(trig, c.trigOut);
  EXPECT_EQ(s0, c.sample0);
  EXPECT_EQ(db.opens, c.opens);
  EXPECT_EQ(db.closes, c.opens);
}

// Sample 0 is the trigger minus the pre-samples: 100000000 - 100 x 1000000 = 0. If an external
// clock starts after the trigger, the trigger first moves to one cycle before that start:
// 200000000 - 1000000 = 199000000, less 10 cycles gives 189000000. A free-running channel uses
// start minus cycle directly, ignores its 7 pre-samples and asks no database, but needs an
// external clock with a known start. A given trigger also saves the query. Trg0 is refused before
// opening, Trg7 only once the rows are known.
INSTANTIATE_TEST_SUITE_P(
    Cases, Sample0,
    ::testing::Values(S0Case{"trigger_from_rows", false, "Internal", "Trg1", "DMOD0", "100",
                             1000000, U, U, 0, 100000000, 0, 1},
                      S0Case{"trigger_given", false, "Internal", "Trg1", "DMOD0", "10", 1000, U,
                             5000, 0, 5000, -5000, 0},
                      S0Case{"clock_starts_after_trigger", false, "External", "Trg1", "DMOD0", "10",
                             1000000, 200000000, U, 0, 199000000, 189000000, 1},
                      S0Case{"clock_starts_before_trigger", false, "External", "Trg1", "DMOD0",
                             "10", 1000000, -100000000, U, 0, 100000000, 90000000, 1},
                      S0Case{"unset_clock_start_takes_no_part", false, "External", "Trg1", "DMOD0",
                             "0", 1000000, U, U, 0, 100000000, 100000000, 1},
                      S0Case{"external_cycle_zero", false, "External", "Trg1", "DMOD0", "0", 0, 0,
                             U, kZeroCycle, U, U, 1},
                      S0Case{"free_running_external", true, "External", "Trg1", "DMOD0", "7",
                             1000000, 200000000, U, 0, U, 199000000, 0},
                      S0Case{"free_running_internal", true, "Internal", "Trg1", "DMOD0", "7",
                             1000000, 200000000, U, kNotSupported, U, U, 0},
                      S0Case{"free_running_unset_start", true, "External", "Trg1", "DMOD0", "7",
                             1000000, U, U, kNotSupported, U, U, 0},
                      S0Case{"trigger_channel_zero", false, "Internal", "Trg0", "DMOD0", "0", 1, U,
                             U, kBadTrigChannel, U, U, 0},
                      S0Case{"trigger_beyond_rows", false, "Internal", "Trg7", "DMOD0", "0", 1, U,
                             U, kBadTrigChannel, U, U, 1},
                      S0Case{"trigger_base_rate_zero", false, "Internal", "3", "DMOD0", "0", 1, U,
                             U, kNoTrigRows, U, U, 1},
                      S0Case{"trigger_module_without_rows", false, "Internal", "1", "DMOD9", "0", 1,
                             U, U, kNoTrigRows, U, U, 1},
                      S0Case{"presample_product_overflow", false, "Internal", "Trg1", "DMOD0",
                             "9223372036854775807", 2, U, 0, kNotSupported, 0, U, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Sample0Frame, UnknownTriggerHost) {
  FakeSource db;
  Sample0Args a{false, "VME", "nohost", "DMOD0", "Trg1", 1, 1, "Internal", "0", 1, U};
  int64_t trig = U, s0 = U;
  EXPECT_EQ(sampling0TimingV1(db, a, &trig, &s0), kNoTrigHost);
  // The host is found to be unknown only after the source was opened, so this failure still has to
  // close it.
  EXPECT_EQ(db.closes, 1);
}

// One row of the adjustment table. Besides the module type, the result can depend on the mode, the
// clock source, the presence of pre-samples and the two edges, so neighbouring rows mostly differ
// in one of these.
struct AdjCase {
  const char* name;
  const char* type;
  const char* mode;
  const char* source;
  int pre;
  int64_t C, B;
  const char* edge;
  const char* second;
  int N;
  int want;
  int64_t adjust;
};

class FirstSample : public ::testing::TestWithParam<AdjCase> {};

// Examples from the table: we7271_internal gives -2 x 1000000, and an external clock takes one
// more cycle, -3000000. pxi61_int_p0_rising gives -1000000 + 100000 = -900000, and a falling edge
// adds half of B, giving -850000. Module types match in either case, and a null source counts as
// internal. A module outside the known families succeeds with 0, whereas a null type or mode
// returns -1.
TEST_P(FirstSample, AdjustmentByFamily) {
  const AdjCase& c = GetParam();
  // Starting from U shows that the -1 cases still write a 0, while the overflow case leaves the
  // variable alone.
  int64_t adj = U;
  EXPECT_EQ(
      firstSampleAdjust(c.type, c.mode, c.source, c.pre, c.C, c.B, c.edge, c.second, c.N, &adj),
      c.want);
  EXPECT_EQ(adj, c.adjust);
}

// C = 1 us, B = 100 ns, N = 2 unless stated.
INSTANTIATE_TEST_SUITE_P(
    Families, FirstSample,
    ::testing::Values(
        AdjCase{"we7271_internal", "WE7271", "Finite", "Internal", 5, 1000000, 100000, "Rising",
                "Rising", 2, 0, -2000000},
        AdjCase{"we7273_external", "we7273", "Finite", "External", 5, 1000000, 100000, "Rising",
                "Rising", 2, 0, -3000000},
        AdjCase{"we7275_1us_no_pre", "WE7275", "Finite", "Internal", 0, 1000000, 1, "", "", 2, 0,
                -2000000},
        AdjCase{"we7275_number_of_sample_ignores_pre", "WE7275", "NumberOfSamples", "Internal", 9,
                1000000, 1, "", "", 2, 0, -2000000},
        AdjCase{"we7275_half_us", "WE7275", "NumberOfSamples", "Internal", 9, 500000, 1, "", "", 2,
                0, -500000},
        AdjCase{"we7275_with_pre", "WE7275", "Finite", "internal", 9, 1000000, 1, "", "", 2, 0,
                -1000000},
        AdjCase{"we7275_external", "WE7275", "Finite", "External", 9, 1000000, 1, "", "", 2, 0,
                -2000000},
        AdjCase{"other_we", "WE7000", "Finite", "Internal", 0, 1000000, 1, "", "", 2, 0, 0},
        AdjCase{"pxi61_int_p0_rising", "PXI6115", "Finite", "Internal", 0, 1000000, 100000,
                "Rising", "Rising", 2, 0, -900000},
        AdjCase{"pxi61_int_p0_falling", "PXI6115", "Finite", nullptr, 0, 1000000, 100000, "Falling",
                "Rising", 2, 0, -850000},
        AdjCase{"pxi61_int_pre", "PXI6115", "Finite", "Internal", 3, 1000000, 100000, "Rising",
                "Rising", 2, 0, -1000000},
        AdjCase{"pxi61_continuous_ignores_pre", "PXI6115", "Continuous", "Internal", 3, 1000000,
                100000, "Rising", "Rising", 2, 0, -900000},
        AdjCase{"pxi6143_ext_equal_rising", "PXI6143", "Finite", "External", 3, 100000, 100000,
                "rising", "Rising", 2, 0, 0},
        AdjCase{"pxi6143_ext_equal_falling", "PXI6143", "Finite", "External", 3, 100000, 100000,
                "Falling", "Rising", 2, 0, -50000},
        AdjCase{"pxi61_ext_equal_rising", "PXI6115", "Finite", "External", 3, 100000, 100000,
                "Rising", "Rising", 2, 0, -100000},
        AdjCase{"pxi61_ext_equal_falling", "PXI6115", "Finite", "External", 3, 100000, 100000,
                "Falling", "Rising", 2, 0, -50000},
        AdjCase{"pxi61_ext_p0_both_rising", "PXI6133", "Finite", "External", 0, 1000000, 100000,
                "Rising", "Rising", 2, 0, -850000},
        AdjCase{"pxi61_ext_p0_falling_rising", "PXI6133", "Finite", "External", 0, 1000000, 100000,
                "Falling", "Rising", 2, 0, -800000},
        AdjCase{"pxi61_ext_p0_rising_falling", "PXI6133", "Finite", "External", 0, 1000000, 100000,
                "Rising", "Falling", 2, 0, -900000},
        AdjCase{"pxi61_ext_pre_falling", "PXI6133", "Finite", "External", 4, 1000000, 100000,
                "Falling", "Rising", 2, 0, -950000},
        AdjCase{"pxie63_int_p0", "PXIe6363", "Finite", "Internal", 0, 10000, 10000, "Rising",
                "Rising", 2, 0, 110000},
        AdjCase{"pxie63_int_pre", "pxie6363", "Finite", "Internal", 1, 10000, 10000, "Rising",
                "Rising", 2, 0, -10000},
        AdjCase{"pxie63_ext_equal_p0_rising", "PXIe6363", "Finite", "External", 0, 100000, 100000,
                "Rising", "Rising", 2, 0, 70000},
        AdjCase{"pxie63_ext_equal_p0_falling", "PXIe6363", "Finite", "External", 0, 100000, 100000,
                "Falling", "Rising", 2, 0, 20000},
        AdjCase{"pxie63_ext_equal_pre_rising", "PXIe6363", "Finite", "External", 2, 100000, 100000,
                "Rising", "Rising", 2, 0, -30000},
        AdjCase{"pxie63_ext_equal_pre_falling", "PXIe6363", "Finite", "External", 2, 100000, 100000,
                "Falling", "Rising", 2, 0, -80000},
        AdjCase{"pxie63_ext_p0", "PXIe6363", "Finite", "External", 0, 1000000, 100000, "Rising",
                "Rising", 2, 0, -730000},
        AdjCase{"pxie63_ext_pre", "PXIe6363", "Finite", "External", 2, 1000000, 100000, "Rising",
                "Rising", 2, 0, -1000000},
        AdjCase{"other_pxi", "PXI1409", "Finite", "Internal", 0, 1000000, 1, "", "", 2, 0, 0},
        AdjCase{"other_module", "Aurora14", "Finite", "Internal", 0, 1000000, 1, "", "", 2, 0, 0},
        AdjCase{"no_type", nullptr, "Finite", "Internal", 0, 1000000, 1, "", "", 2, -1, 0},
        AdjCase{"no_mode", "WE7271", nullptr, "Internal", 0, 1000000, 1, "", "", 2, -1, 0},
        AdjCase{"product_overflow", "PXI6115", "Finite", "Internal", 0, 1, INT64_MAX / 2, "Rising",
                "Rising", 4, kNotSupported, U}),
    [](const auto& info) { return std::string(info.param.name); });

// Rounding of the outputs in seconds: float(ps) / 1e12f, not the double quotient narrowed.
TEST(DTSseconds, FloatAndDoubleRounding) {
  EXPECT_EQ(secondsFloat(-19000000), -1.9000001e-05f);
  EXPECT_EQ(static_cast<float>(secondsDouble(-19000000)), -1.89999992e-05f);
  // The two ways must differ for this value, or the test could not tell them apart. 19000000 is
  // exact as a float, being even and below 2^25, so the difference comes from 1e12f, which is
  // itself rounded. Narrowing the double quotient instead would change the last bit of existing
  // float results.
  EXPECT_NE(secondsFloat(-19000000), static_cast<float>(secondsDouble(-19000000)));
  EXPECT_EQ(secondsDouble(1500000), 1500000.0 / 1e12);
}

TEST(DTSfill, ElementsAreExactPicosecondsDivided) {
  double d[4];
  ASSERT_TRUE(fillTimes(d, 4, -19000000, 3, true));
  // The first element lies one step after the given start: d[0] is -19000000 + 3. Each time is
  // summed in integers and divided once, so rounding does not build up along the array.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(d[i], static_cast<double>(-19000000 + (i + 1) * 3) / 1e12);
  float f[3];
  // The start -19000003 has no exact float, but adding three steps of 1 in integers gives exactly
  // -19000000 for f[2]. A sum taken in float could miss that.
  ASSERT_TRUE(fillTimes(f, 3, -19000003, 1, false));
  EXPECT_EQ(f[2], static_cast<float>(-19000000) / 1e12f);
  // The last element leaving 64 bits: nothing written.
  double g[2] = {7, 7};
  // The first element, INT64_MAX - 1, would still fit; the second, INT64_MAX + 1, does not. The
  // range therefore has to be checked before the first write, which the unchanged g[0] confirms.
  EXPECT_FALSE(fillTimes(g, 2, INT64_MAX - 3, 2, true));
  EXPECT_EQ(g[0], 7);
  // With no elements there is nothing to overflow, so even extreme arguments succeed.
  EXPECT_TRUE(fillTimes(g, 0, INT64_MAX, INT64_MAX, true));
}

// Common arguments for the axisV1 tests: an external clock on the trigger's own module, interval 2
// and 10 pre-samples. The braces zero the members not set here, so the adjustment is off unless a
// test turns it on.
AxisArgs axisArgs(const char* clkChannel, long count, long total) {
  AxisArgs a{};
  a.trigKind = "VME";
  a.trigHost = "DTS1.lab";
  a.trigModule = "DMOD0";
  a.trigChannel = "Trg1";
  a.clkKind = "VME";
  a.clkHost = "DTS1.lab";
  a.clkModule = "DMOD0";
  a.clkChannel = clkChannel;
  a.count = count;
  a.shot = 1;
  a.subShot = 1;
  a.clockSource = "External";
  a.rate = "";
  a.interval = "2";
  a.preSample = "10";
  a.total = total;
  return a;
}

TEST(DTSaxisV1, TotalMovesTheAxisOntoTheLastSamples) {
  // Clock ch2 (start 2e8, cycle 2 x 500000) after the trigger (ch1, 1e8): trigger moves to
  // 2e8 - 1e6; sample 0 = 199000000 - 10 x 1e6.
  FakeSource db;
  AxisPs ps;
  ASSERT_EQ(axisV1(db, axisArgs("Dvd2", 100, 0), &ps), 0);
  EXPECT_EQ(ps.cycle, 1000000);
  EXPECT_EQ(ps.sample0, 189000000);
  AxisPs moved;
  // 1000 samples in total but 100 requested: the axis moves by the 900 cycles in front of the last
  // 100.
  ASSERT_EQ(axisV1(db, axisArgs("Dvd2", 100, 1000), &moved), 0);
  EXPECT_EQ(moved.sample0, 189000000 + 900LL * 1000000);
  AxisPs notMoved;
  // A total smaller than the count must not pull the axis backwards, and a total of 0, as in the
  // first call, also leaves it in place.
  ASSERT_EQ(axisV1(db, axisArgs("Dvd2", 100, 50), &notMoved), 0);
  EXPECT_EQ(notMoved.sample0, 189000000);
}

TEST(DTSaxisV1, FailuresOfEitherCallAreReturned) {
  FakeSource db;
  AxisPs ps;
  // Row 3 has a base rate of 0, so the cycle calculation fails first and the trigger is not
  // reached.
  EXPECT_EQ(axisV1(db, axisArgs("3", 10, 0), &ps), kNoClkRows);
  AxisArgs a = axisArgs("Dvd2", 10, 0);
  a.trigChannel = "Trg0";
  EXPECT_EQ(axisV1(db, a, &ps), kBadTrigChannel);
  // The cycle calculation succeeds here and only sample 0 fails, yet the cycle stays unset: axisV1
  // hands out its results together or not at all.
  EXPECT_EQ(ps.cycle, U);
}

TEST(DTSaxisV1, AdjustmentBetweenCycleAndSample0) {
  FakeSource db;
  AxisArgs a = axisArgs("Dvd2", 10, 0);
  a.withAdjust = true;
  a.moduleType = "WE7271";
  a.measureMode = "Finite";
  AxisPs ps;
  ASSERT_EQ(axisV1(db, a, &ps), 0);
  // Three cycles of 1000000 ps, the same as we7273_external in the table above, since the clock is
  // external here too.
  EXPECT_EQ(ps.adjust, -3000000);
  a.moduleType = nullptr;  // no family: adjustment 0, not a failure
  ASSERT_EQ(axisV1(db, a, &ps), 0);
  EXPECT_EQ(ps.adjust, 0);
}

TEST(DTSwrite, TimeArgumentIsTriggerWithArrayAndSample0Without) {
  AxisPs ps;
  ps.cycle = 1000000;
  ps.sample0 = 189000000;
  double times[3], cycle = 0, t = 0;
  testing::internal::CaptureStdout();
  // The fourth argument set to true suppresses the printed lines, hence the empty capture; the
  // fifth says that the outputs are double.
  ASSERT_EQ(writeAxisX2(ps, 3, "10", true, true, times, &cycle, &t), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(cycle, 1e-6);
  // With an array the time is the trigger, sample 0 plus the pre-samples: 189000000 + 10 x 1000000
  // = 199000000. The array itself begins one cycle after sample 0, at 190000000.
  EXPECT_EQ(t, static_cast<double>(199000000) / 1e12);
  EXPECT_EQ(times[0], static_cast<double>(190000000) / 1e12);
  EXPECT_EQ(times[2], static_cast<double>(192000000) / 1e12);
  ASSERT_EQ(writeAxisX2(ps, 3, "10", true, true, nullptr, &cycle, &t), 0);
  EXPECT_EQ(t, static_cast<double>(189000000) / 1e12);

  float ft = 0, fc = 0, f[2];
  // With the fifth argument false the three outputs are read as float pointers, so the flag must
  // agree with the type of the variables passed.
  ASSERT_EQ(writeAxisX2(ps, 2, "10", true, false, f, &fc, &ft), 0);
  EXPECT_EQ(fc, static_cast<float>(1000000) / 1e12f);
  EXPECT_EQ(f[1], static_cast<float>(191000000) / 1e12f);
}

TEST(DTSwrite, OverflowWritesAndPrintsNothing) {
  AxisPs ps;
  ps.cycle = INT64_MAX / 4;
  ps.sample0 = 0;
  double times[8] = {}, cycle = 5, t = 5;
  testing::internal::CaptureStdout();
  // Eight cycles of INT64_MAX / 4 are twice the 64-bit range. Printing is switched on, so the
  // empty capture shows that the check comes before any output, and the 5s show that the variables
  // were not touched.
  EXPECT_EQ(writeAxisX2(ps, 8, "0", false, true, times, &cycle, &t), kNotSupported);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(cycle, 5);
  EXPECT_EQ(t, 5);
  // One element fits, but 8 pre-samples times the cycle do not, so the trigger time has to be
  // checked as well as the array.
  EXPECT_EQ(writeAxisX2(ps, 1, "8", true, true, times, &cycle, &t), kNotSupported);
  long adj = 3;
  EXPECT_EQ(writeTimeArray(ps, 8, "0", true, times, &cycle, &t, &t, &adj), kNotSupported);
  EXPECT_EQ(adj, 3);
}

// The decimals grow as the cycle shrinks: 8 from 1000000 ps, 12 just below it and 15 at 999 ps.
// The cycle alone selects the format, so the delay of -19000000 ps is printed with the same number
// of decimals.
TEST(DTSwrite, PrintFormatByCycle) {
  struct {
    int64_t cycle;
    const char* want;
  } cases[] = {{1000000, "Cycle = [0.00000100] sec\nDelay = [-0.00001900] sec\n"},
               {999999, "Cycle = [0.000000999999] sec\nDelay = [-0.000019000000] sec\n"},
               {999, "Cycle = [0.000000000999000] sec\nDelay = [-0.000019000000000] sec\n"}};
  // The same bytes in a program under a decimal-comma locale.
  for (const char* loc : {"C", vdz_test::kComma}) {
    SCOPED_TRACE(loc);
    vdz_test::ProcessLocale scope(loc);
    // Skipping leaves the whole test, but the C locale comes first in the list, so its cases have
    // already been checked by then.
    if (!scope.ok()) GTEST_SKIP() << "the locale " << loc << " cannot be set (not generated)";
    for (const auto& c : cases) {
      AxisPs ps;
      ps.cycle = c.cycle;
      ps.sample0 = -19000000;
      testing::internal::CaptureStdout();
      // A count of 0 with null outputs is a valid call that just prints.
      ASSERT_EQ(writeAxisX2(ps, 0, "0", false, true, nullptr, nullptr, nullptr), 0);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), c.want);
    }
  }
}

TEST(DTSwrite, TimeArrayAddsTheAdjustmentToElementsOnly) {
  AxisPs ps;
  ps.cycle = 1000;
  ps.sample0 = -5000;
  ps.adjust = -250;
  double times[2], cycle, trig, s0;
  long adj = 0;
  ASSERT_EQ(writeTimeArray(ps, 2, "5", true, times, &cycle, &trig, &s0, &adj), 0);
  // The cycle, trigger and sample 0 leave the adjustment out: the trigger is -5000 + 5 x 1000 = 0.
  // The elements include it: the first is -5000 + 1000 - 250 = -4250 ps. The adjustment is also
  // returned by itself, in picoseconds rather than seconds.
  EXPECT_EQ(cycle, 1000 / 1e12);
  EXPECT_EQ(s0, -5000 / 1e12);
  EXPECT_EQ(trig, 0.0);
  EXPECT_EQ(times[0], -4250 / 1e12);
  EXPECT_EQ(times[1], -3250 / 1e12);
  EXPECT_EQ(adj, -250);
}

}  // namespace
