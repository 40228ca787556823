// The timing bindings against the fixture shot 123456 of the index database (V1): each
// form's widths compared with the C calls on the same rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CClientEnvironment.h"
#include "CretrieveDescriptor.h"
#include "DTSretrieve.h"
#include "bind_cells.h"
#include "bind_entries.h"
#include "pg_fixture.h"

namespace {

constexpr uint64_t kHigh = kCellHigh;

// The common head of the time-axis calls: texts 0-8, clock value 9, count 10 (32 or 64
// bits), shot 11, sub-shot 12, texts 13-16.
void axisHead(Cells& c, const std::string& server, bool count32) {
  const char* texts[] = {server.c_str(), "VME",      "DTS1.lab", "DMOD0", "Trg1",
                         "VME",          "DTS1.lab", "DMOD0",    "Dvd2"};
  for (int i = 0; i < 9; ++i) c.text(i, texts[i]);
  c.in32(9, 0);
  if (count32) c.in32(10, 3);
  else c.in64(10, 3);
  c.in32(11, 123456);
  c.in16(12, 1);
  c.text(13, "External");
  c.text(14, "");
  c.text(15, "2");
  c.text(16, "10");
}

class TimingBindings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CClientEnvironment::setDefaultIniPath(VDZ_SOURCE_DIR "/etc/client.ini");
    setRetrieveProtocolV1();
  }
  void SetUp() override {
    ASSERT_FALSE(vdz_test::pgHost().empty());
    server_ = vdz_test::pgHost() + "/TKV";
  }
  // The C call with the same axis inputs.
  int axis(long total, const char* type, const char* mode, const char* edge, int delay,
           double* times, double* cycle, double* trig, double* s0, long* adj) {
    int clock = 0;
    return retrieveGetDTStimeArray(server_.c_str(), "VME", "DTS1.lab", "DMOD0", "Trg1", "VME",
                                   "DTS1.lab", "DMOD0", "Dvd2", &clock, 3, 123456, 1,
                                   "External", "", "2", "10", total, type, mode, edge, edge,
                                   delay, 1, times, cycle, trig, s0, adj);
  }
  std::string server_;
};

TEST_F(TimingBindings, LinkQueryStoresIntOutputsAt64BitsInPvWave) {
  for (short ch : {2, 9, 11}) {
    SCOPED_TRACE(ch);
    char kind[32], host[32], module[32], source[32], clkModule[32] = "keep";
    short trig = -1, clk = -1;
    int cv = -1, sampling = -1, pre = -1, interval = -1, hostId = -1;
    const int want = retrieveGetDTSinfox("TimingDiag", 123456, 1, ch, ch, server_.c_str(), kind,
                                         host, module, &trig, &clk, &cv, &sampling, source, &pre,
                                         &interval, &hostId, clkModule);
    const int ints[] = {cv, sampling, pre, interval, hostId};
    const int cells[] = {11, 12, 14, 15, 16};
    for (bool pvw : {false, true}) {
      SCOPED_TRACE(pvw ? "PV-WAVE" : "IDL");
      Cells c(pvw);
      char bKind[32], bHost[32], bModule[32], bSource[32], bClk[32] = "keep";
      c.text(0, "TimingDiag");
      c.in32(1, 123456);
      c.in16(2, 1);
      c.in16(3, ch);
      c.in16(4, ch);
      c.text(5, server_.c_str());
      c.text(6, bKind);
      c.text(7, bHost);
      c.text(8, bModule);
      c.text(13, bSource);
      c.text(17, bClk);
      const long rc =
          pvw ? PvwRetrieveGetDTSinfox(18, c.argv()) : IdlRetrieveGetDTSinfox(18, c.argv());
      EXPECT_EQ(rc, want);
      EXPECT_STREQ(bKind, kind);
      EXPECT_STREQ(bHost, host);
      EXPECT_STREQ(bModule, module);
      EXPECT_STREQ(bSource, source);
      EXPECT_STREQ(bClk, clkModule);
      EXPECT_EQ(int16_t(c[9]), trig);
      EXPECT_EQ(int16_t(c[10]), clk);
      for (int k = 0; k < 5; ++k) {
        const uint64_t expected = pvw ? uint64_t(int64_t(ints[k])) : kHigh | uint32_t(ints[k]);
        EXPECT_EQ(c[cells[k]], expected) << "cell " << cells[k];
      }
    }
  }
}

TEST_F(TimingBindings, TimeAxisBindingsReadCountAndTotalInTheirForms) {
  struct Case {
    const char* name;
    bool pvw;
    std::function<long(int, void**)> call;
    bool count32, totalAsText;
  } cases[] = {
      {"IdlRetrieveGetDTSdatax2", false, IdlRetrieveGetDTSdatax2, true, true},
      {"IdlRetrieveGetDTSdatax2Ex", false, IdlRetrieveGetDTSdatax2Ex, false, false},
      {"PvwRetrieveGetDTSdatax2", true, PvwRetrieveGetDTSdatax2, false, true},
  };
  for (long total : {0L, 8L}) {
    double want[3] = {}, wantCycle = 0, wantTrig = 0, s0 = 0;
    long adj = 0;
    ASSERT_EQ(axis(total, "", "", "", 0, want, &wantCycle, &wantTrig, &s0, &adj), 0);
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.name) + " total " + std::to_string(total));
      Cells c(k.pvw);
      axisHead(c, server_, k.count32);
      const std::string totalText = std::to_string(total);
      if (k.totalAsText) c.text(17, totalText.c_str());
      else c.in64(17, total);
      c.in16(18, 1);
      c.in32(19, 1);
      double times[4] = {0, 0, 0, -1}, cycle = 0, trig = 0;
      c.buffer(20, times);
      c.buffer(21, &cycle);
      c.buffer(22, &trig);
      ASSERT_EQ(k.call(23, c.argv()), 0);
      EXPECT_EQ(std::memcmp(times, want, sizeof want), 0);
      EXPECT_EQ(times[3], -1);
      EXPECT_EQ(cycle, wantCycle);
      EXPECT_EQ(trig, wantTrig);
      if (k.pvw) {
        EXPECT_EQ(c[9], kHigh) << "the PV-WAVE clock value is not copied back";
      }
    }
  }
}

TEST_F(TimingBindings, TimeArrayBindingMatchesTheCCallAndStoresTheAdjustment) {
  double want[3] = {}, wc = 0, wt = 0, ws = 0;
  long wantAdj = 0;
  ASSERT_EQ(axis(0, "WE7271", "Finite", "Rising", 2, want, &wc, &wt, &ws, &wantAdj), 0);
  for (bool pvw : {false, true}) {
    SCOPED_TRACE(pvw ? "PV-WAVE" : "IDL");
    Cells c(pvw);
    axisHead(c, server_, false);
    if (pvw) c.text(17, "0");
    else c.in64(17, 0);
    const char* more[] = {"WE7271", "Finite", "Rising", "Rising"};
    for (int i = 0; i < 4; ++i) c.text(18 + i, more[i]);
    c.in32(22, 2);
    c.in32(23, 1);
    double times[3] = {}, cycle = 0, trig = 0, s0 = 0;
    c.buffer(24, times);
    c.buffer(25, &cycle);
    c.buffer(26, &trig);
    c.buffer(27, &s0);
    const long rc =
        pvw ? PvwRetrieveGetDTStimeArray(29, c.argv()) : IdlRetrieveGetDTStimeArray(29, c.argv());
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(std::memcmp(times, want, sizeof want), 0);
    EXPECT_EQ(cycle, wc);
    EXPECT_EQ(trig, wt);
    EXPECT_EQ(s0, ws);
    EXPECT_EQ(int64_t(c[28]), wantAdj);
  }
}

}  // namespace
