// Timing texts from flat "name,value," parameter lists: the lookup and the family rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "DTSlegacy.h"
#include "DTSmoduleHelpers.h"
#include "voridevedoz.h"

namespace {

// The buffer holds 64 bytes, and the walk is told neither its size nor the list's length.
// errorParamName outlives each call, so the marker text planted in it shows which lookups write
// it: found names and a list cut off inside a pair leave it alone.
TEST(ParamList, LookupNeedsBothCommasAndKeepsTheLastMissingName) {
  char v[64];
  std::strcpy(errorParamName, "before");
  EXPECT_EQ(getParamValueFromList("Shot,1,SubShot,2,", "SubShot", v), 0);
  EXPECT_STREQ(v, "2");
  EXPECT_EQ(getParamValueFromList("Shot,1,SubShot,2,", "Shot", v), 0);
  EXPECT_STREQ(v, "1");
  EXPECT_STREQ(errorParamName, "before");
  // The last value lacks its comma: the walk ends there, errorParamName stays.
  EXPECT_EQ(getParamValueFromList("Shot,1,SubShot,2", "SubShot", v), -1);
  EXPECT_STREQ(errorParamName, "before");
  // Names compare exactly; a list that ends without a match names the parameter.
  EXPECT_EQ(getParamValueFromList("shot,1,Shots,2,", "Shot", v), -1);
  EXPECT_STREQ(errorParamName, "Shot");
  // An empty value still counts as found: the result is 0 with an empty text, which keeps it apart
  // from a missing name at -1.
  EXPECT_EQ(getParamValueFromList("A,,B,x,", "A", v), 0);
  EXPECT_STREQ(v, "");
  // A value beyond 63 characters is not handed out (nothing written past 64 bytes).
  std::string list = "Long," + std::string(64, 'x') + ",";
  // The marker shows that a refused value leaves the caller's buffer as it was. 64 characters
  // would need 65 bytes with the terminator.
  std::strcpy(v, "keep");
  EXPECT_EQ(getParamValueFromList(list.c_str(), "Long", v), -1);
  EXPECT_STREQ(v, "keep");
  EXPECT_STREQ(errorParamName, "Long");
  // 63 characters plus the terminator fill the 64 bytes exactly, the longest value that is
  // accepted.
  std::string fits = "Long," + std::string(63, 'y') + ",";
  EXPECT_EQ(getParamValueFromList(fits.c_str(), "Long", v), 0);
  EXPECT_EQ(std::string(v), std::string(63, 'y'));
  // A name longer than errorParamName is cut to 63 characters.
  std::string longName(80, 'n');
  EXPECT_EQ(getParamValueFromList("", longName.c_str(), v), -1);
  EXPECT_EQ(std::string(errorParamName), std::string(63, 'n'));
}

// Receives the outputs of one call. Every field starts with a marker (7, -1 or "keep"), so a test
// can tell an output that was never written from one that was. t[0] to t[3] take the trigger's
// kind, host, module and channel, t[4] to t[7] the same for the clock. run() does not restore the
// markers, so a test that looks for them needs a fresh object.
struct Out {
  unsigned shot = 7;
  unsigned short sub = 7;
  char t[12][64];
  int clockValue = -1, samples = -1;
  Out() {
    for (auto& s : t) std::strcpy(s, "keep");
  }
  int run(const std::string& list) {
    return retrieveGetDTSInfoFromParams(0, list.c_str(), &shot, &sub, t[0], t[1], t[2], t[3], t[4],
                                        t[5], t[6], t[7], &clockValue, &samples, nullptr, t[8],
                                        t[9], t[10], t[11]);
  }
  // clock source, rate, interval, pre-sample texts
  std::string cs() const { return t[8]; }
  std::string rate() const { return t[9]; }
  std::string interval() const { return t[10]; }
  std::string pre() const { return t[11]; }
};

// Pairs shared by the lists below. It ends in a comma so that a tail can be appended directly, and
// it has no CLK pairs, which brings the clock defaults into play. Its 24 bits make 3 bytes per
// sample, the divisor behind most sample counts here.
const std::string kHead =
    "Shot,123,SubShot,2,DTSsource,VME,DTShostID,dts1,DTSmoduleID,DMOD0,DTStriggerChannel,T1,"
    "DTSClockChannel,Dvd2,DTSuserDefinedClock,100,Resolution(bit),24,";

TEST(ParamList, LinkTextsAndTheirDefaults) {
  Out o;
  ASSERT_EQ(o.run(kHead + "ModuleType,CPS412,DataLength(byte),300,"), 0);
  EXPECT_EQ(o.shot, 123u);
  EXPECT_EQ(o.sub, 2);
  EXPECT_STREQ(o.t[0], "VME");
  EXPECT_STREQ(o.t[1], "dts1");
  EXPECT_STREQ(o.t[2], "DMOD0");
  EXPECT_STREQ(o.t[3], "T1");
  // Clock kind, host and module follow the trigger's when missing.
  EXPECT_STREQ(o.t[4], "VME");
  EXPECT_STREQ(o.t[5], "dts1");
  EXPECT_STREQ(o.t[6], "DMOD0");
  EXPECT_STREQ(o.t[7], "Dvd2");
  // The two 100s are unrelated: this one is the DTSuserDefinedClock text as a number, the next is
  // 300 bytes / 3.
  EXPECT_EQ(o.clockValue, 100);
  EXPECT_EQ(o.samples, 100);  // 24 bits take 3 bytes

  // A kind that is present but empty reads back as FPGA-DTS, and a clock host and module that are
  // given win over the trigger's. 16 bits take 2 bytes, so 10 bytes give 5 samples.
  Out e;
  std::string emptyKinds =
      "Shot,1,SubShot,0,DTSsource,,DTShostID,h,DTSmoduleID,m,DTStriggerChannel,1,CLKsource,,"
      "CLKhostID,ch,CLKmoduleID,cm,DTSClockChannel,0,DTSuserDefinedClock,0,Resolution(bit),16,"
      "ModuleType,CPS412,DataLength(byte),10,";
  ASSERT_EQ(e.run(emptyKinds), 0);
  EXPECT_STREQ(e.t[0], "FPGA-DTS");
  EXPECT_STREQ(e.t[4], "FPGA-DTS");
  EXPECT_STREQ(e.t[5], "ch");
  EXPECT_STREQ(e.t[6], "cm");
  EXPECT_EQ(e.samples, 5);
}

TEST(ParamList, MissingOrNegativeRequiredValuesGiveMinus11) {
  // One edit to an otherwise valid list. An empty replace removes the pair. missing is null where
  // the pair is present with a bad value, since errorParamName is then not checked.
  struct Case {
    std::string drop;  // the pair left out of the list
    std::string replace;
    const char* missing;
  } cases[] = {
      {"Shot,123,", "", "Shot"},
      {"DTShostID,dts1,", "", "DTShostID"},
      {"DTSClockChannel,Dvd2,", "", "DTSClockChannel"},
      {"Resolution(bit),24,", "", "Resolution(bit)"},
      {"SubShot,2,", "SubShot,-1,", nullptr},
      {"DTSuserDefinedClock,100,", "DTSuserDefinedClock,-5,", nullptr},
      // Resolutions that give no sample size (found by the fuzzer: the lowest 64-bit value).
      {"Resolution(bit),24,", "Resolution(bit),-7,", nullptr},
      {"Resolution(bit),24,", "Resolution(bit),-9223372036854775808,", nullptr},
      {"Resolution(bit),24,", "Resolution(bit),99999999999999999999,", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drop);
    std::string list = kHead + "ModuleType,CPS412,DataLength(byte),300,";
    // drop must occur literally in the list: if find() returned npos, replace() would throw.
    // Removing "Shot,123," leaves "SubShot,2,", which must not pass for Shot.
    list.replace(list.find(c.drop), c.drop.size(), c.replace);
    // Reset for each case, or a name left by an earlier one could satisfy the check.
    std::strcpy(errorParamName, "none");
    Out o;
    EXPECT_EQ(o.run(list), -11);
    if (c.missing) {
      EXPECT_STREQ(errorParamName, c.missing);
    }
  }
  Out o;
  EXPECT_EQ(o.run(kHead + "ModuleType,CPS412,DataLength(byte),-3,"), -11);
  EXPECT_EQ(o.run(kHead + "ModuleType,CPS412,"), -11);
  EXPECT_STREQ(errorParamName, "DataLength(byte)");
}

// ModuleType selects which pairs are read and how the four clock texts are formed. Aurora14
// divides 1000000 by ClockSpeed: 250000 gives interval 4, while 7, which does not divide it
// evenly, gives 1. Millisecond intervals gain "000000ns" and microsecond ones "000ns", so 2 and 5
// become 2000000ns and 5000ns.
TEST(ParamList, FamilyRules) {
  struct Case {
    std::string tail;
    int result;
    // Samples are bytes / 3, divided again by Channel/Page where the family has it: 600 / 3 / 4 =
    // 50. Zero channels give -11 before any output is written. TOYO629 takes LastFrameCounter as
    // it stands, so 77 stays 77.
    int samples;
    // "keep" marks a text the call left unwritten. That happens on success too, as with the rate
    // of PXI6115 under Ext. A failure can also come after some outputs are set: WE7251 without
    // PreSamples/Ch returns -11 with samples, source, rate and interval already filled.
    const char *cs, *rate, *interval, *pre;
  } cases[] = {
      {"ModuleType,Aurora14,DataLength(byte),30,ExtIntClock,Int,ClockSpeed,250000,", 0, 10, "Int",
       "1000000", "4", "0"},
      {"ModuleType,Aurora14,DataLength(byte),30,ExtIntClock,Int,ClockSpeed,7,", 0, 10, "Int",
       "1000000", "1", "0"},
      {"ModuleType,HOUSIN_C012_2,DataLength(byte),30,Clock,External,", 0, 10, "External",
       "External", "1", "0"},
      {"ModuleType,HOUSIN_C012_2,DataLength(byte),30,Clock,2000,", 0, 10, "Internal", "2000", "1",
       "0"},
      {"ModuleType,TOYO629,LastFrameCounter,77,", 0, 77, "External", "1", "1", "0"},
      {"ModuleType,CPS412,DataLength(byte),30,", 0, 10, "External", "1000000", "1", "0"},
      {"ModuleType,CPHA1219,DataLength(byte),600,Channel/Page,4,PagingClock,Internal(MASTER),"
       "ClockInterval(mSec),2,",
       0, 50, "Internal", "2000000ns", "1", "0"},
      {"ModuleType,CPHA1219,DataLength(byte),600,Channel/Page,4,PagingClock,External(Slave),"
       "ClockInterval(mSec),2,",
       0, 50, "External", "2000000ns", "1", "0"},
      {"ModuleType,CPHA1219,DataLength(byte),600,Channel/Page,0,PagingClock,External(Slave),"
       "ClockInterval(mSec),2,",
       -11, -1, "keep", "keep", "keep", "keep"},
      {"ModuleType,WE7562,DataLength(byte),600,Channel/Page,2,PagingClock,External(GATE),"
       "ClockInterval(mSec),1,",
       0, 100, "External", "1000000ns", "1", "0"},
      {"ModuleType,WE7562,DataLength(byte),600,Channel/Page,2,PagingClock,Internal(Master),"
       "ClockInterval(mSec),1,",
       0, 100, "Internal(Master)", "1000000ns", "1", "0"},
      {"ModuleType,WE7275,DataLength(byte),30,ClockSource,External(BUSCLK),"
       "ClockInterval(uSec),5,PreSamples/Ch,100,",
       0, 10, "External", "5000ns", "1", "100"},
      {"ModuleType,WE7251,DataLength(byte),30,ClockSource,Internal,ClockInterval(uSec),5,", -11, 10,
       "Internal", "5000ns", "1", "keep"},
      {"ModuleType,PXI6133,DataLength(byte),30,SamplingTimeBase,InternalClock(20MHz),"
       "SamplingInterval,4,MeasureMode,continuous sampling,",
       0, 10, "Internal", "20000000", "4", "0"},
      {"ModuleType,PXI6115,DataLength(byte),30,SamplingTimeBase,Ext,SamplingInterval,4,"
       "MeasureMode,Finite,TriggerType,NONE,",
       0, 10, "Ext", "keep", "4", "0"},
      {"ModuleType,PXI6255,DataLength(byte),30,SamplingTimeBase,Ext,SamplingInterval,4,"
       "MeasureMode,Finite,TriggerType,Analog,PreTriggerSamplesPerCH,33,",
       0, 10, "Ext", "keep", "4", "33"},
      {"ModuleType,PXI6255,DataLength(byte),30,SamplingTimeBase,Ext,SamplingInterval,4,"
       "MeasureMode,Finite,TriggerType,Analog,",
       -11, 10, "Ext", "keep", "4", "0"},
      {"ModuleType,PXI6602,", -53, -1, "keep", "keep", "keep", "keep"},
      {"ModuleType,CAEN_N470,", -53, -1, "keep", "keep", "keep", "keep"},
      {"ModuleType,HOUSIN_C012_1,DataLength(byte),30,Clock,x,", -52, -1, "keep", "keep", "keep",
       "keep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    Out o;
    EXPECT_EQ(o.run(kHead + c.tail), c.result);
    EXPECT_EQ(o.samples, c.samples);
    EXPECT_EQ(o.cs(), c.cs);
    EXPECT_EQ(o.rate(), c.rate);
    EXPECT_EQ(o.interval(), c.interval);
    EXPECT_EQ(o.pre(), c.pre);
  }
}

TEST(ParamList, ComposedRateTextsMustFitTheirOutputs) {
  // 56 digits + "000000ns" do not fit 64 bytes: -11, never a cut number.
  Out o;
  // 56 digits and the 8 characters of the suffix make 64, leaving no room for the terminator.
  std::string digits(56, '1');
  EXPECT_EQ(o.run(kHead +
                  "ModuleType,CPHA1219,DataLength(byte),600,Channel/Page,4,"
                  "PagingClock,Internal(MASTER),ClockInterval(mSec)," +
                  digits + ","),
            -11);
  EXPECT_EQ(o.rate(), "keep");
  Out f;
  // 55 digits plus "000ns" make 60 characters and fit. No 64-bit integer holds such a number, so
  // the rate has to be built as text, not by multiplying.
  std::string small(55, '2');
  EXPECT_EQ(f.run(kHead +
                  "ModuleType,WE7273,DataLength(byte),30,ClockSource,Internal,"
                  "ClockInterval(uSec)," +
                  small + ",PreSamples/Ch,0,"),
            0);
  EXPECT_EQ(f.rate(), small + "000ns");
}

// The setters write state that outlasts the call and is read back through legacyTset(), so values
// set here remain for later code in the same process.
TEST(LegacySettings, SetCallsStoreTheirValues) {
  retrieveTset_PreSampling(-5);
  // Intervals below 1 are stored as 1, whereas a negative pre-sampling count is kept as given.
  retrieveTset_SampInterval(0);
  // 70032 is above 65535, so an id squeezed into 16 bits would come back as 4496.
  retrieveTset_clkDTSid(70032);
  retrieveTset_clkDTSmodule(std::string(300, 'm').c_str());
  vdz_dts::LegacyTset t = vdz_dts::legacyTset();
  EXPECT_EQ(t.preSampling, -5);
  EXPECT_EQ(t.sampInterval, 1);
  EXPECT_EQ(t.clkDTSid, 70032);
  EXPECT_EQ(t.clkDTSmodule, std::string(255, 'm'));
  retrieveTset_SampInterval(-3);
  EXPECT_EQ(vdz_dts::legacyTset().sampInterval, 1);
  retrieveTset_SampInterval(6);
  EXPECT_EQ(vdz_dts::legacyTset().sampInterval, 6);
  // A null name clears the stored text.
  retrieveTset_clkDTSmodule(nullptr);
  EXPECT_EQ(vdz_dts::legacyTset().clkDTSmodule, "");
}

}  // namespace

namespace {

// The text has the form host/site:port:db, with every part optional. An empty port between two
// colons falls back to 5432, but a single trailing colon, as in "h:", gives an empty port.
// Likewise a bare slash gives an empty site instead of tkv. The site is lowercased, so LHD becomes
// lhd, and null reads like an empty text.
TEST(SetupServerText, PortDatabaseAndSite) {
  struct Case {
    const char* text;
    const char *host, *port, *db, *site;
  } cases[] = {
      {"h:81:set2", "h", "81", "set2", "tkv"}, {"h::set2", "h", "5432", "set2", "tkv"},
      {"h:", "h", "", "setup", "tkv"},         {"h", "h", "5432", "setup", "tkv"},
      {"h:81", "h", "81", "setup", "tkv"},     {"h/LHD:81:db", "h", "81", "db", "lhd"},
      {"h/:81", "h", "81", "setup", ""},       {"", "", "5432", "setup", "tkv"},
      {nullptr, "", "5432", "setup", "tkv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    std::string host, port, db, site;
    vdz_dts::parseSetupServer(c.text, &host, &port, &db, &site);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(db, c.db);
    EXPECT_EQ(site, c.site);
  }
}

}  // namespace
