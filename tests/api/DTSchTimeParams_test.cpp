/*
 * Checks what get_ch_time_parameters derives from a channel's parameters: sample counts, clock
 * source, rate, interval, trigger and clock link texts, and a result code. Each test builds a list
 * of name and value pairs, turns it into a CParamSet with make and passes it through Out::run,
 * whose preset outputs show which values were written and which were left alone. A table of Family
 * rows covers the rules per module type; separate tests cover link values, text sizes and null
 * outputs. The tests share no objects, but one of them changes the process-wide variable
 * DTSTriggerFixDiags and has to unset it again.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "CClientEnvironment.h"
#include "CParamSet.h"
#include "DTSretrieve.h"

namespace {

using Params = std::vector<std::pair<const char*, const char*>>;

// Parameters are added in list order. Callers keep the returned set in a named variable, because
// Out::run takes its address.
CParamSet make(const Params& p) {
  CParamSet s;
  for (const auto& kv : p) s.AddParam(kv.first, kv.second);
  return s;
}

// Every output of one derivation, preset to values no rule writes.
struct Out {
  // The size of every text buffer below and the default textSize of run. A test may pass a smaller
  // textSize, but a larger one would allow writes past the arrays.
  static constexpr int N = 32;
  unsigned shot = 777;
  unsigned short sub = 777;
  char trigKind[N] = "?", trigHost[N] = "?", trigModule[N] = "?", trigChannel[N] = "?";
  char clkKind[N] = "?", clkHost[N] = "?", clkModule[N] = "?", clkChannel[N] = "?";
  int clockValue = -77;
  long samples = -77;
  char clockSource[N] = "?", rate[N] = "?", interval[N] = "?", pre[N] = "?";
  long sampled = -77;
  int result = -77;
  // A bool has no spare value to serve as a marker, so it is preset to true: a false afterwards
  // proves that the call reset it.
  bool freeRunning = true;
  double offset = -77;
  char moduleType[N] = "?", mode[N] = "?";
  int delay = -77;
  char edge[N] = "?";

  // The defaults give 16-bit samples in 2000 bytes, thus 1000 samples, with the link values
  // switched off. Nothing is preset again here, so a second run on the same Out starts from the
  // values of the first.
  void run(CParamSet* ps, unsigned short resolution = 16, long length = 2000, int link = 0,
           const char* diag = "Diag", int textSize = N) {
    // The outputs are matched by position, and many neighbours are plain char*, so two swapped
    // arguments would still compile and only show up as wrong texts.
    get_ch_time_parameters(ps, diag, resolution, length, link, textSize, &shot, &sub, trigKind,
                           trigHost, trigModule, trigChannel, clkKind, clkHost, clkModule,
                           clkChannel, &clockValue, &samples, clockSource, rate, interval, pre,
                           &sampled, &result, &freeRunning, &offset, moduleType, mode, &delay,
                           edge);
  }
};

Params base(const char* type) {
  return {{"Shot", "120000"}, {"SubShot", "2"}, {"ModuleType", type}};
}

// p is a copy, so the caller's list is unchanged. Entries are appended, not replaced: a name that
// is already in p would then be in the list twice.
Params with(Params p, const Params& more) {
  p.insert(p.end(), more.begin(), more.end());
  return p;
}

// With a null set the result is not written at all, so a caller has to preset it to notice this
// case. The flag and the offset are reset before the set is looked at.
TEST(ChTimeParameters, NullSetLeavesTheResultAndResetsFlagAndOffset) {
  Out o;
  o.run(nullptr);
  EXPECT_EQ(o.result, -77);
  EXPECT_FALSE(o.freeRunning);
  EXPECT_EQ(o.offset, 0);
  EXPECT_EQ(o.shot, 777u);
}

// The first set lacks both numbers: the shot comes out as 1, the sub-shot stays at its preset 777,
// and the rate is already cleared to an empty text. The second set has both but no ModuleType, so
// they are written before the call ends. 10 is the result used in these tests for a missing or
// unusable value.
TEST(ChTimeParameters, MissingSubShotEndsAfterTheShot) {
  CParamSet s = make({{"ModuleType", "Aurora14"}});
  Out o;
  o.run(&s);
  EXPECT_EQ(o.result, 10);
  EXPECT_EQ(o.shot, 1u);
  EXPECT_EQ(o.sub, 777);
  EXPECT_STREQ(o.rate, "");
  CParamSet t = make({{"Shot", "5"}, {"SubShot", "3"}});
  o.run(&t);
  EXPECT_EQ(o.result, 10);
  EXPECT_EQ(o.shot, 5u);
  EXPECT_EQ(o.sub, 3);
}

// The length is in bytes, and a sample takes 1, 2, 4 or 8 of them depending on its bits. 12 bits
// take 2 bytes, so 2000 gives 1000; 24 bits take 4, not 3, so 2000 gives 500; 33 bits take 8 and
// give 250. An odd length is rounded down: 2001 / 2 is 1000.
TEST(ChTimeParameters, SampleCountByResolution) {
  struct {
    unsigned short bits;
    long length;
    long want;
    int result;
  } cases[] = {{8, 2000, 2000, 0}, {12, 2000, 1000, 0}, {16, 2001, 1000, 0},
               {24, 2000, 500, 0}, {33, 2000, 250, 0},  {24, -7, -1, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    CParamSet s = make(with(base("HOUSIN_C012_1"), {{"Clock", "100ns"}}));
    Out o;
    // For the length -7 the division cuts toward zero, so -7 / 4 is -1, where a right shift would
    // usually give -2. The negative count is still written, and the result is 10. The module type
    // used here needs just a Clock, so the count alone decides the result.
    o.run(&s, c.bits, c.length);
    EXPECT_EQ(o.samples, c.want);
    EXPECT_EQ(o.result, c.result);
  }
}

// Holds the six values that the link switch makes necessary. They carry no shot, sub-shot or
// module type, so callers add those from base or by hand.
Params link(const char* source, const char* module, const char* trig) {
  return {{"DTSsource", source},       {"DTShostID", "DTS1.lab"},   {"DTSmoduleID", module},
          {"DTStriggerChannel", trig}, {"DTSClockChannel", "Dvd2"}, {"DTSuserDefinedClock", "40"}};
}

TEST(ChTimeParameters, LinkTextsAndTheirRewrites) {
  Out o;
  // The set has no clock parameters of its own, so kind, host and module of the clock are taken
  // from the trigger side. The empty trigger kind becomes FPGA-DTS because its module starts with
  // DMODSS.
  CParamSet s =
      make(with(with(base("HOUSIN_C012_1"), link("", "DMODSS3", "Trg1")), {{"Clock", "External"}}));
  o.run(&s, 16, 2000, 1);
  EXPECT_EQ(o.result, 0);
  EXPECT_STREQ(o.trigKind, "FPGA-DTS");
  EXPECT_STREQ(o.clkKind, "FPGA-DTS");  // copied after the rewrite
  EXPECT_STREQ(o.clkHost, "DTS1.lab");
  EXPECT_STREQ(o.clkModule, "DMODSS3");
  EXPECT_STREQ(o.clkChannel, "Dvd2");
  EXPECT_EQ(o.clockValue, 40);
  EXPECT_STREQ(o.clockSource, "External");

  // An own empty clock kind with a DMODSS clock module is rewritten too; "dmodss" is not.
  CParamSet t = make(with(with(base("HOUSIN_C012_1"), link("VME", "dmodss3", "1")),
                          {{"Clock", "x"}, {"CLKsource", ""}, {"CLKmoduleID", "DMODSS0"}}));
  // CLKsource is present but empty, which is not the same as missing: a missing one would have
  // taken over the trigger kind VME. The non-empty trigger kind is kept as it is.
  o.run(&t, 16, 2000, 1);
  EXPECT_STREQ(o.trigKind, "VME");
  EXPECT_STREQ(o.clkKind, "FPGA-DTS");
  CParamSet u = make(with(base("HOUSIN_C012_1"), link("", "dmodss3", "1")));
  // trigKind still holds VME from the run before, so the empty text expected next proves that this
  // run wrote it.
  o.run(&u, 16, 2000, 1);
  EXPECT_STREQ(o.trigKind, "");

  // Without the link switch the link texts are not touched.
  Out n;
  // Uses a fresh Out with the set s that filled these texts above, so the only cause for the
  // untouched presets is the link switch being 0.
  n.run(&s);
  EXPECT_STREQ(n.trigKind, "?");
  EXPECT_EQ(n.clockValue, -77);
}

TEST(ChTimeParameters, MissingOrNegativeLinkValuesEndTheCall) {
  Params full = with(base("HOUSIN_C012_1"), link("VME", "DMOD0", "1"));
  // Each of the six link values is needed. The sample count stays at -77 when one is absent, which
  // fixes the order: link values are read before samples are counted.
  for (const char* drop : {"DTSsource", "DTShostID", "DTSmoduleID", "DTStriggerChannel",
                           "DTSClockChannel", "DTSuserDefinedClock"}) {
    SCOPED_TRACE(drop);
    Params p;
    // Builds the list again without the dropped name. The comparison goes through std::string
    // because comparing two const char* would compare addresses, not texts.
    for (const auto& kv : full)
      if (std::string(kv.first) != drop) p.push_back(kv);
    CParamSet s = make(p);
    Out o;
    o.run(&s, 16, 2000, 1);
    EXPECT_EQ(o.result, 10);
    EXPECT_EQ(o.samples, -77);
  }
  // The values are spelled out because adding a second DTSuserDefinedClock to link() would leave
  // 40 in the list beside -1. A negative clock value ends the call and is not stored.
  CParamSet neg = make(with(base("HOUSIN_C012_1"), {{"DTSsource", "VME"},
                                                    {"DTShostID", "h"},
                                                    {"DTSmoduleID", "m"},
                                                    {"DTStriggerChannel", "1"},
                                                    {"DTSClockChannel", "2"},
                                                    {"DTSuserDefinedClock", "-1"}}));
  Out o;
  o.run(&neg, 16, 2000, 1);
  EXPECT_EQ(o.result, 10);
  EXPECT_EQ(o.clockValue, -77);
}

TEST(ChTimeParameters, TriggerChannelFixForListedDiagnostics) {
  // The list is split at commas, and blanks around a name are ignored, so " Bolo " matches Bolo.
  setenv("DTSTriggerFixDiags", "Other, Bolo ,Thomson", 1);
  // The trigger channel 6 becomes 8 when the diagnostic is listed and the shot lies from 84869 to
  // 107685, both included; the rows with 84868 and 107686 sit just outside. The match is exact: 06
  // is not 6, and bolo is not Bolo.
  struct {
    const char* shot;
    const char* diag;
    const char* trig;
    const char* want;
  } cases[] = {{"90000", "Bolo", "6", "8"},   {"84869", "Thomson", "6", "8"},
               {"107685", "Bolo", "6", "8"},  {"107686", "Bolo", "6", "6"},
               {"84868", "Bolo", "6", "6"},   {"90000", "Magnetics", "6", "6"},
               {"90000", "Bolo", "06", "06"}, {"90000", "bolo", "6", "6"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.shot) + " " + c.diag);
    Params p = link("VME", "DMOD0", c.trig);
    p.push_back({"Shot", c.shot});
    p.push_back({"SubShot", "1"});
    p.push_back({"ModuleType", "TOYO629"});
    CParamSet s = make(p);
    Out o;
    o.run(&s, 16, 2000, 1, c.diag);
    EXPECT_STREQ(o.trigChannel, c.want);
  }
  // The environment belongs to the whole process, so the variable must go before the last check
  // and before other tests run. That check repeats a shot and diagnostic that gave 8 above, so a
  // list cached from an earlier call would make it fail.
  unsetenv("DTSTriggerFixDiags");
  CParamSet s = make(with({{"Shot", "90000"}, {"SubShot", "1"}, {"ModuleType", "TOYO629"}},
                          link("VME", "DMOD0", "6")));
  Out o;
  o.run(&s, 16, 2000, 1, "Bolo");
  EXPECT_STREQ(o.trigChannel, "6");  // empty list by default
}

// One row of the rule table. In the expected texts "?" means that the call ended before the text
// was written, while an empty text means that it was cleared and then not filled.
struct Family {
  const char* name;
  Params params;
  int result;
  // Rules treat unknown words differently. HOUSIN takes only the exact text External as external,
  // so external gives Internal. WE7562 shortens external(gate) but keeps External(Slave) whole,
  // and the PXI rule copies a time base that it does not know.
  const char* clockSource;
  // Units are turned into plain numbers or nanoseconds: 2 ms becomes 2000000ns, 2.5ghz becomes
  // 2500000000, and a latch interval of 4 us becomes 1000000 / 4 = 250000. For the scopes an empty
  // rate gives the largest 64-bit value and an unlisted one gives 0.
  const char* rate;
  // Usually 1. Aurora14 at 250000 gives 1000000 / 250000 = 4, and CPS412 adds one to SkipSize, so
  // 3 gives 4 and 0 gives 1.
  const char* interval;
  // Starts as 0. The PXI rule leaves it empty when neither a sample count nor a reference position
  // is given, turns position 25.5 with 1000 samples into 255, and keeps 0 in free running even if
  // 50 is given.
  const char* pre;
  // Pages and character codings divide the count: 1000 / 4 = 250. Camera and scope rules replace
  // it with their own count, or with 0 if that is missing. LastFrameCounter 12345678901 needs more
  // than 32 bits, hence long.
  long samples;  // from 2000 bytes of 16-bit samples unless a rule changes it
  // Camera rules give the frames plus ten times the rate: 7 + 10 * 120 = 1207, 0 + 10 * 30 = 300
  // and 5 + 10 * 100 = 1005. Where no rule sets a value it is 0 and not the preset -77.
  long sampled;
};

class FamilyRule : public ::testing::TestWithParam<Family> {};

TEST_P(FamilyRule, Derives) {
  const Family& f = GetParam();
  CParamSet s = make(f.params);
  Out o;
  // Runs with the defaults, so each row starts from 1000 samples and needs no link values.
  o.run(&s);
  EXPECT_EQ(o.result, f.result);
  EXPECT_STREQ(o.clockSource, f.clockSource);
  EXPECT_STREQ(o.rate, f.rate);
  EXPECT_STREQ(o.interval, f.interval);
  EXPECT_STREQ(o.pre, f.pre);
  EXPECT_EQ(o.samples, f.samples);
  EXPECT_EQ(o.sampled, f.sampled);
}

Params m(const char* type, Params more) { return with(base(type), more); }

// The row name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores. In these rows 53 stands for a module type, mode or clock text without a rule,
// and 10 for a missing or unusable value. Two rows guard divisions: zero pages or a coding without
// a number must not divide by 0, and -9223372036854775808 / -1 does not fit a long, so that row
// ends with 10 and leaves both counts alone.
INSTANTIATE_TEST_SUITE_P(
    Rules, FamilyRule,
    ::testing::Values(
        Family{"aurora_250k",
               m("Aurora14", {{"ClockSpeed", "250000"}, {"ExtIntClock", "Internal"}}), 0,
               "Internal", "1000000", "4", "0", 1000, 0},
        Family{"aurora_other_speed",
               m("Aurora14", {{"ClockSpeed", "7"}, {"ExtIntClock", "External"}}), 0, "External",
               "1000000", "1", "0", 1000, 0},
        Family{"aurora_no_source", m("Aurora14", {{"ClockSpeed", "10000"}}), 10, "?", "10000", "?",
               "0", 1000, 0},
        Family{"housin_external", m("HOUSIN_C012_2", {{"Clock", "External"}}), 0, "External",
               "External", "1", "0", 1000, 0},
        Family{"housin_internal", m("HOUSIN_C012_1", {{"Clock", "external"}}), 0, "Internal",
               "external", "1", "0", 1000, 0},
        Family{"toyo", m("TOYO629", {{"LastFrameCounter", "12345678901"}}), 0, "External", "1", "1",
               "0", 12345678901L, 0},
        Family{"toyo_negative", m("TOYO629", {{"LastFrameCounter", "-2"}}), 10, "?", "", "?", "0",
               -2, 0},
        Family{"cps412_defaults", m("CPS412", {{"SkipSize", "3"}}), 0, "External", "1000000", "4",
               "0", 1000, 0},
        Family{"cps412_given",
               m("CPS412",
                 {{"SkipSize", "0"}, {"SamplingTimebase", "5000"}, {"SamplingSource", "Internal"}}),
               0, "Internal", "5000", "1", "0", 1000, 0},
        Family{"cpha_master",
               m("CPHA1219", {{"Channel/Page", "4"},
                              {"PagingClock", "internal(master)"},
                              {"ClockInterval(mSec)", "2"}}),
               0, "Internal", "2000000ns", "1", "0", 250, 0},
        Family{"cpha_slave",
               m("CPHA1219", {{"Channel/Page", "4"},
                              {"PagingClock", "External(Slave)"},
                              {"ClockInterval(mSec)", "1"}}),
               0, "External", "1000000ns", "1", "0", 250, 0},
        Family{"cpha_zero_pages",
               m("CPHA1219",
                 {{"Channel/Page", "0"}, {"PagingClock", "x"}, {"ClockInterval(mSec)", "1"}}),
               10, "?", "", "?", "0", 1000, 0},
        Family{"cpha_negative_pages", m("CPHA1219", {{"Channel/Page", "-4"}, {"PagingClock", "x"}}),
               10, "?", "", "?", "0", -250, 0},
        Family{"we7562_gate",
               m("WE7562", {{"Channel/Page", "2"},
                            {"PagingClock", "external(gate)"},
                            {"ClockInterval(mSec)", "3"}}),
               0, "External", "3000000ns", "1", "0", 500, 0},
        Family{"we7562_slave_kept",
               m("WE7562", {{"Channel/Page", "2"},
                            {"PagingClock", "External(Slave)"},
                            {"ClockInterval(mSec)", "3"}}),
               0, "External(Slave)", "3000000ns", "1", "0", 500, 0},
        Family{"we7275",
               m("WE7275", {{"ClockSource", "External(BUSCLK)"},
                            {"ClockInterval(uSec)", "5"},
                            {"PreSamples/Ch", "100"},
                            {"CountOfSampledData", "4000"},
                            {"MeasureMode", "NumberOfSample"}}),
               0, "External", "5000ns", "1", "100", 1000, 4000},
        Family{"we7271_no_presamples",
               m("WE7271", {{"ClockSource", "Internal"}, {"ClockInterval(uSec)", "5"}}), 10,
               "Internal", "5000ns", "1", "0", 1000, 0},
        Family{"pxi6115_internal_lower_case",
               m("PXI6115", {{"MeasureMode", "Finite"},
                             {"TriggerType", "Digital"},
                             {"SamplingTimeBase", "internalclock(2.5ghz)"},
                             {"SamplingInterval", "2"},
                             {"PreTriggerSamplesPerCH", "50"},
                             {"CountOfSampledData", "9000"}}),
               0, "Internal", "2500000000", "2", "50", 1000, 9000},
        Family{"pxi_external",
               m("PXIe6363", {{"MeasureMode", "Finite"},
                              {"TriggerType", "Digital"},
                              {"SamplingTimeBase", "EXTERNAL"},
                              {"SamplingInterval", "1"}}),
               0, "EXTERNAL", "1", "1", "", 1000, 0},
        Family{"pxi_other_base",
               m("PXIe5122", {{"MeasureMode", "Finite"},
                              {"TriggerType", "Digital"},
                              {"SamplingTimeBase", "Strange"},
                              {"SamplingInterval", "1"}}),
               0, "Strange", "", "1", "", 1000, 0},
        Family{"pxi_reference_position",
               m("PXI6133", {{"MeasureMode", "Finite"},
                             {"TriggerType", "Digital"},
                             {"SamplingTimeBase", "PXI_Clock(10MHz)"},
                             {"SamplingInterval", "1"},
                             {"ReferenceOfPosition", "25.5"}}),
               0, "Internal", "10000000", "1", "255", 1000, 0},
        Family{"pxi_free_running_keeps_pre",
               m("PXI6255", {{"MeasureMode", "continuous sampling"},
                             {"TriggerType", "immediate"},
                             {"SamplingTimeBase", "InternalClock(20MHz)"},
                             {"SamplingInterval", "1"},
                             {"PreTriggerSamplesPerCH", "50"}}),
               0, "Internal", "20000000", "1", "0", 1000, 0},
        Family{"pxi_missing_interval",
               m("PXI6225", {{"MeasureMode", "Finite"},
                             {"TriggerType", "x"},
                             {"SamplingTimeBase", "InternalClock(100kHz)"}}),
               10, "Internal", "100000", "?", "0", 1000, 0},
        Family{"pxie4353",
               m("PXIe4353",
                 {{"SampClkTBDiv", "10"}, {"SampClkTBRate", "1000"}, {"CountOfSampledData", "77"}}),
               0, "Internal", "1000", "10", "0", 1000, 77},
        Family{"neutron_coding",
               m("RTQNeutron", {{"PracticalSamplingRate", "500000"},
                                {"BinaryCoding", "4 characters_real_number"},
                                {"CountOfSampledData", "4000"}}),
               0, "Internal", "500000", "1", "0", 250, 1000},
        Family{"neutron_plain",
               m("NeutronX", {{"PracticalSamplingRate", "1"}, {"BinaryCoding", "8 bit"}}), 0,
               "Internal", "1", "1", "0", 1000, 0},
        Family{"neutron_coding_zero",
               m("Neutron",
                 {{"PracticalSamplingRate", "1"}, {"BinaryCoding", "characters_real_number"}}),
               10, "Internal", "1", "1", "0", 1000, 0},
        Family{"neutron_minus_one_coding_of_min_count",
               m("Neutron", {{"PracticalSamplingRate", "1"},
                             {"BinaryCoding", "-1 characters_real_number"},
                             {"CountOfSampledData", "-9223372036854775808"}}),
               10, "Internal", "1", "1", "0", 1000, 0},
        Family{"pxi1409_field_2x",
               m("PXI1409", {{"CameraType", "RS-170"},
                             {"AcquisitionMode", "Field"},
                             {"AcquisitionField", "Both"},
                             {"PCLK_Source", "Internal_2X"},
                             {"SampledFrame", "7"}}),
               0, "Internal", "120", "1", "0", 7, 1207},
        Family{"pxi1409_other_camera",
               m("PXI1409", {{"CameraType", "PAL"},
                             {"AcquisitionMode", "Field"},
                             {"AcquisitionField", "Both"},
                             {"PCLK_Source", "x"}}),
               0, "Internal", "", "1", "0", 1000, 0},
        Family{"pxi1409_bad_clock",
               m("PXI1409", {{"CameraType", "NTSC-SVIDEC"},
                             {"AcquisitionMode", "Frame"},
                             {"AcquisitionField", "Odd"},
                             {"PCLK_Source", "x"}}),
               53, "Internal", "", "1", "0", 1000, 0},
        Family{
            "pxi1411_field",
            m("PXI1411",
              {{"CameraType", "NTSC"}, {"AcquisitionMode", "Field"}, {"AcquisitionField", "Odd"}}),
            0, "Internal", "30", "1", "0", 0, 300},
        Family{
            "pxi1411_bad_mode",
            m("PXI1411",
              {{"CameraType", "NTSC"}, {"AcquisitionMode", "Line"}, {"AcquisitionField", "Odd"}}),
            53, "Internal", "", "1", "0", 1000, 0},
        Family{"gige_triggered",
               m("PXIgigEVision", {{"CameraID", "12"},
                                   {"CameraFrameRate", "100"},
                                   {"TriggerMode", "On"},
                                   {"SampledFrame", "5"}}),
               0, "External", "100", "1", "0", 5, 1005},
        Family{"gige_wrong_camera",
               m("PXIgigEVision",
                 {{"CameraID", "11"}, {"CameraFrameRate", "100"}, {"TriggerMode", "On"}}),
               10, "Internal", "", "1", "0", 1000, 0},
        Family{"scope_lower_case",
               m("WR610Zi", {{"FixedSampleRate", "2.5gs/s"},
                             {"WF_WAVE_ARRAY_COUNT", "5000"},
                             {"WF_HORIZ_OFFSET", "-1.5e-6"}}),
               0, "Internal", "2500000000", "1", "0", 5000, 5000},
        Family{"scope_empty_rate", m("WP254HD", {{"FixedSampleRate", ""}}), 0, "Internal",
               "9223372036854775807", "1", "0", 0, 0},
        Family{"scope_unknown_rate", m("WM820ZiB", {{"FixedSampleRate", "3GS/s"}}), 0, "Internal",
               "0", "1", "0", 0, 0},
        Family{"apv_int_latch",
               m("APV2500C", {{"StartMode", "Auto"},
                              {"MeasureMode", "Int.Latch"},
                              {"Int.LatchInterval(us)", "4"}}),
               0, "Internal", "250000", "1", "0", 1000, 1000},
        Family{"apv_int_latch_without_interval",
               m("APV2500C", {{"StartMode", "Auto"}, {"MeasureMode", "Int.Latch"}}), 10, "?", "",
               "1", "0", 1000, 0},
        Family{"apv_ext_latch_needs_no_rate",
               m("APV2500C", {{"StartMode", "Trig"},
                              {"MeasureMode", "Ext.Latch"},
                              {"Int.LatchInterval(us)", "0"}}),
               0, "External", "", "1", "0", 1000, 1000},
        Family{"apv_other_mode", m("APV2500C", {{"StartMode", "Trig"}, {"MeasureMode", "Latch"}}),
               53, "?", "", "1", "0", 1000, 0},
        Family{"unknown_type", m("Mystery", {}), 53, "?", "", "?", "0", 1000, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChTimeParameters, PxiDelayEdgeAndFreeRunning) {
  Params p = m("PXIe6386", {{"MeasureMode", "Continuous"},
                            {"TriggerType", "Software"},
                            {"SamplingTimeBase", "InternalClock(100MHz)"},
                            {"SamplingInterval", "1"}});
  // Neither a delay nor an edge is given, so the defaults show: 14 for PXIe6386 and Rising.
  // Continuous measuring with a software trigger sets the free-running flag.
  CParamSet s = make(p);
  Out o;
  o.run(&s);
  EXPECT_EQ(o.delay, 14);
  EXPECT_STREQ(o.edge, "Rising");
  EXPECT_TRUE(o.freeRunning);
  EXPECT_STREQ(o.mode, "Continuous");
  CParamSet t = make(with(m("PXIe6363", {{"MeasureMode", "Finite"},
                                         {"TriggerType", "Software"},
                                         {"SamplingTimeBase", "x"},
                                         {"SamplingInterval", "1"},
                                         {"SamplingClockEdge", "Falling"}}),
                          {}));
  // The same Out is used again, so the flag has to go from true back to false: a software trigger
  // alone is not enough when the mode is Finite. The default delay depends on the module type and
  // is 2 here.
  o.run(&t);
  EXPECT_EQ(o.delay, 2);
  EXPECT_STREQ(o.edge, "Falling");
  EXPECT_FALSE(o.freeRunning);
  CParamSet u = make(m("PXIe6396", {{"MeasureMode", "Finite"},
                                    {"TriggerType", "x"},
                                    {"SamplingTimeBase", "x"},
                                    {"SamplingInterval", "1"},
                                    {"SamplingClockDelay", "5"}}));
  // A given SamplingClockDelay takes the place of the default for the type.
  o.run(&u);
  EXPECT_EQ(o.delay, 5);
}

TEST(ChTimeParameters, ScopeOffsetAndModuleType) {
  CParamSet s = make(m("WR610Zi", {{"FixedSampleRate", "1GS/s"}, {"WF_HORIZ_OFFSET", "-1.5e-6"}}));
  Out o;
  o.run(&s);
  // An exact comparison works because the text and the literal round to the same double; a value
  // scaled on the way could differ in its last bits.
  EXPECT_EQ(o.offset, -1.5e-6);
  EXPECT_STREQ(o.moduleType, "WR610Zi");
}

// Composed texts (appended units, numbers) are never cut: a buffer too small for them ends
// the derivation with 10; copied texts are cut to the size like a bounded read.
TEST(ChTimeParameters, ComposedTextsAreNeverCut) {
  CParamSet s = make(m(
      "CPHA1219",
      {{"Channel/Page", "1"}, {"PagingClock", "Internal(Master)"}, {"ClockInterval(mSec)", "25"}}));
  Out o;
  // The clock source is written first and fits, as Internal needs 9 bytes with its end mark. The
  // rate stays empty, since a cut 25000000n would look like a valid but different text.
  o.run(&s, 16, 2000, 0, "Diag", 10);  // "25000000ns" needs 11 bytes
  EXPECT_EQ(o.result, 10);
  EXPECT_STREQ(o.rate, "");
  EXPECT_STREQ(o.clockSource, "Internal");
  Out p;
  p.run(&s, 16, 2000, 0, "Diag", 11);
  EXPECT_EQ(p.result, 0);
  EXPECT_STREQ(p.rate, "25000000ns");

  CParamSet t = make(m("PXI6115", {{"MeasureMode", "Finite"},
                                   {"TriggerType", "x"},
                                   {"SamplingTimeBase", "InternalClock(12.5GHz)"},
                                   {"SamplingInterval", "1"}}));
  Out q;
  // 12.5 GHz becomes 12500000000, which needs 12 bytes and so ends the call. The module type is
  // cut to 5 characters in the output, yet the PXI6115 rule was still found, because the choice
  // uses the full text.
  q.run(&t, 16, 2000, 0, "Diag", 6);
  EXPECT_EQ(q.result, 10);
  EXPECT_STREQ(q.clockSource, "Inter");  // a copied text, cut
  EXPECT_STREQ(q.moduleType, "PXI61");
}

// With no text size (or null text outputs) nothing is written into texts, but the rule is
// still chosen from the own copies.
TEST(ChTimeParameters, NoTextSizeWritesNoTexts) {
  CParamSet s =
      make(m("WE7275",
             {{"ClockSource", "Internal"}, {"ClockInterval(uSec)", "1"}, {"PreSamples/Ch", "0"}}));
  Out o;
  // The rule composes 1000ns for the rate, but a size of 0 means that no texts are wanted, so this
  // does not count as a buffer that is too small and the result is 0.
  o.run(&s, 16, 2000, 0, "Diag", 0);
  EXPECT_EQ(o.result, 0);
  EXPECT_STREQ(o.moduleType, "?");
  EXPECT_STREQ(o.rate, "?");
  int result = -1;
  long samples = 0, sampled = 0;
  // Here the text size is 32 but the text outputs are null, so the pointers have to be checked
  // apart from the size. The number and flag outputs passed as null, such as shot, clock value and
  // delay, must be skipped as well.
  get_ch_time_parameters(&s, "Diag", 16, 2000, 0, 32, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &samples, nullptr,
                         nullptr, nullptr, nullptr, &sampled, &result, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(samples, 1000);
}

}  // namespace
