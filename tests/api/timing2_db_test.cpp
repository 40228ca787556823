// The earlier timing calls and the timing-module calls on protocol V1 against the fixture
// shots 123456 (30-timing.sql) and 123457 (31-timing-modules.sql).
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "CClientEnvironment.h"
#include "DefaultSettingsPath.h"
#include "CIndexDBComm.h"
#include "CParamSet.h"
#include "CretrieveDescriptor.h"
#include "DTSlegacy.h"
#include "DTSmoduleHelpers.h"
#include "DTSretrieve.h"
#include "loopback.h"
#include "pg_fixture.h"
#include "voridevedoz.h"

namespace {

// The usual server text of these tests: the fixture's database host, a slash and the site. It is
// built anew on each call, so its c_str() is good only within the full expression that passes it.
std::string server() { return vdz_test::pgHost() + "/TKV"; }
// An index server on which nothing answers: an address whose database port this program
// holds for the whole run (a fixed address could be another run's database).
std::string deadServer() {
  // Static, so the port is taken on the first call and held until the program ends; a plain local
  // object would give it up before the caller tries to connect.
  static vdz_test::RefusingAddress dead(5432);
  EXPECT_FALSE(dead.address().empty());
  return dead.address() + "/TKV";
}

class V1 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vdz::setDefaultIniPath(VDZ_SOURCE_DIR "/etc/client.ini");
    setRetrieveProtocolV1();
  }
  void SetUp() override { ASSERT_FALSE(vdz_test::pgHost().empty()); }
};

// ---------------------------------------------------------------- legacy link query

struct Info {
  // Only kind gets a text before the call; host, module and clockSource hold nothing readable
  // until the query fills them. The numbers start at -1 to show which were written.
  char kind[32], host[32], module[32], clockSource[32];
  short trig = -1, clk = -1;
  int clockValue = -1, sampling = -1;
  int run(const char* diag, unsigned shot, short ch, const std::string& srv) {
    std::strcpy(kind, "keep");
    return retrieveGetDTSInfo(diag, shot, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, kind, host, module, &trig, &clk,
                              &clockValue, &sampling, srv.c_str(), ch, ch, clockSource);
  }
};

TEST_F(V1, LegacyLinkQueryKeepsStoredTextsAndFillsTheSettings) {
  // Each row gives the result, the query's own outputs and the four legacy settings it leaves
  // behind. Channel 9 returns -53 and still has its texts, numbers and settings filled, so that
  // code does not mean untouched outputs.
  struct Case {
    short ch;
    int result;
    const char *kind, *host, *module, *clockSource;
    short trig, clk;
    int clockValue, sampling, pre, interval, clkId;
    const char* clkModule;
  } cases[] = {
      // Texts as stored: the host keeps its blanks.
      {2, 0, "VME", " DTS1.lab ", "DMOD0", "External", 1, 0, 7, 1000, 100, 1, 0, "-"},
      {5, 0, "UserDefined", "DTS1.lab", "DMOD0", "Internal", 0, 0, 100, 2000, 0, 1, 0, "m2"},
      {9, -53, "CAMAC-DTS", "CamacCrate", "M'od", "Internal", 2, 3, 50, 0, 5, 1, 0, "-"},
      {11, 0, "FPGA-DTS", "DTS1.lab", "DMODSS0", "External", 1, 0, 0, 500, 0, 4, 70032, "DMOD0"},
      {13, 0, "UserDefined", "DTS1.lab", "DMODSS0", "Internal", 12, 0, 0, 0, 0, 1, 70035, "DMOD0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ch);
    // No row expects these three numbers, so the query must have written each of them. The module
    // text differs: "-" is also what channels 2 and 9 expect afterwards.
    retrieveTset_PreSampling(-7);
    retrieveTset_SampInterval(9);
    retrieveTset_clkDTSid(-7);
    retrieveTset_clkDTSmodule("-");
    Info i;
    // The database part of the server text is ignored: always "index".
    EXPECT_EQ(i.run("TimingDiag", 123456, c.ch, server() + "::nosuchdb"), c.result);
    EXPECT_STREQ(i.kind, c.kind);
    EXPECT_STREQ(i.host, c.host);
    EXPECT_STREQ(i.module, c.module);
    EXPECT_STREQ(i.clockSource, c.clockSource);
    EXPECT_EQ(i.trig, c.trig);
    EXPECT_EQ(i.clk, c.clk);
    EXPECT_EQ(i.clockValue, c.clockValue);
    EXPECT_EQ(i.sampling, c.sampling);
    vdz_dts::LegacyTset t = vdz_dts::legacyTset();
    EXPECT_EQ(t.preSampling, c.pre);
    EXPECT_EQ(t.sampInterval, c.interval);
    EXPECT_EQ(t.clkDTSid, c.clkId);
    EXPECT_EQ(t.clkDTSmodule, c.clkModule);
  }
}

TEST_F(V1, LegacyLinkQueryFailures) {
  Info i;
  // An unknown diagnostic gives -103 and a channel without a link -54. -102 stands for no
  // connection, be it a server that refuses or an empty server text.
  EXPECT_EQ(i.run("NoSuchDiag", 123456, 2, server()), -103);
  EXPECT_STREQ(i.kind, "keep");
  EXPECT_EQ(i.run("TimingDiag", 123456, 40, server()), -54);
  EXPECT_EQ(i.run("TimingDiag", 123456, 2, deadServer()), -102);
  EXPECT_EQ(i.run("TimingDiag", 123456, 2, ""), -102);
  // Settings were reset before the failures.
  EXPECT_EQ(vdz_dts::legacyTset().sampInterval, 1);
}

TEST_F(V1, ConnectionClosingOfTheLegacyAndSettingsCalls) {
  // Kept open between calls: neither the legacy link query nor the channel settings read
  // closes at its end, not even with the settings read's close switch.
  IndexNoClosing(1);
  Info i;
  ASSERT_EQ(i.run("TimingDiag", 123456, 2, server()), 0);
  EXPECT_TRUE(CIndexDBComm::getInstance2(false)->is_open());
  DTSchSettings* a = nullptr;
  int n = 0;
  ASSERT_EQ(retrieveGetDTSchSettings(server().c_str(), "dts10.lab", "DMOD0", 123457, 1, &a, &n, 0),
            0);
  cleanup_DTSchSettingsArray(a);
  EXPECT_TRUE(CIndexDBComm::getInstance2(false)->is_open());
  ASSERT_EQ(retrieveGetDTSchSettings(server().c_str(), "dts10.lab", "DMOD0", 123457, 1, &a, &n, 1),
            0);
  cleanup_DTSchSettingsArray(a);
  EXPECT_TRUE(CIndexDBComm::getInstance2(false)->is_open());
  IndexNoClosing(0);
  EXPECT_FALSE(CIndexDBComm::getInstance2(false)->is_open());
}

// Index database sessions of this process, as the server counts them.
int indexSessions(const std::string& appName) {
  // Asks through a connection of its own, outside the code under test. It must not match the
  // filter itself: with PGAPPNAME set, libpq can give it the same application name, and then only
  // its database keeps it out of the count.
  PGconn* c = PQconnectdb(vdz_test::pgAdminConnInfo().c_str());
  PGresult* r = PQexec(c, ("SELECT count(*) FROM pg_stat_activity WHERE datname = 'index' AND "
                           "application_name = '" +
                           appName + "'")
                              .c_str());
  // A failed query gives -1, which equals neither of the expected counts, 0 and 1, so it cannot
  // pass for a closed session.
  int n = PQresultStatus(r) == PGRES_TUPLES_OK ? std::atoi(PQgetvalue(r, 0, 0)) : -1;
  PQclear(r);
  PQfinish(c);
  return n;
}

TEST_F(V1, SettingsCallsCloseOnlyWithTheirSwitchAndAsTheClosingModeAllows) {
  // Every connection this test makes carries its own application name.
  const std::string app = "vdz_dts_close_" + std::to_string(getpid());
  // libpq reads the variable when it connects, so only connections opened from now on carry the
  // name; one left by an earlier test would go uncounted.
  setenv("PGAPPNAME", app.c_str(), 1);
  enum Call { kChannelSettings, kAllSettings, kNoModules };
  // The rule behind the rows: the session ends only with mode 0 and switch 1, and the other
  // combinations leave one. It holds for a diagnostic without modules too, where the connection to
  // close comes from an earlier call.
  const struct {
    const char* what;
    int mode;         // IndexNoClosing
    bool openBefore;  // a call with switch 0 has left the connection open
    Call call;
    int closeSwitch;
    int sessions;  // afterwards
  } rows[] = {
      {"channel settings, switch 0: no close", 0, false, kChannelSettings, 0, 1},
      {"channel settings, switch 1: closed", 0, false, kChannelSettings, 1, 0},
      {"channel settings kept open, switch 0", 1, false, kChannelSettings, 0, 1},
      {"channel settings kept open, switch 1: not closed", 1, false, kChannelSettings, 1, 1},
      {"all settings, switch 0: no close", 0, false, kAllSettings, 0, 1},
      {"all settings, switch 1: closed", 0, false, kAllSettings, 1, 0},
      {"all settings kept open, switch 1: not closed", 1, false, kAllSettings, 1, 1},
      {"no modules, switch 1 closes what an earlier call left", 0, true, kNoModules, 1, 0},
      {"no modules kept open, switch 1", 1, true, kNoModules, 1, 1},
  };
  const std::string setup = vdz_test::pgHost() + "/TKV";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Drops whatever the row before left, so that each row starts without a session and its own
    // calls open the one that is counted.
    IndexNoClosing(0);  // closes at once
    IndexNoClosing(row.mode);
    DTSchSettings* a = nullptr;
    int n = 0;
    if (row.openBefore) {
      ASSERT_EQ(
          retrieveGetDTSchSettings(server().c_str(), "dts10.lab", "DMOD0", 123457, 1, &a, &n, 0),
          0);
      cleanup_DTSchSettingsArray(a);
      // Without a session here, the 0 expected afterwards would prove nothing: the call for a
      // diagnostic without modules might simply not have connected.
      ASSERT_EQ(indexSessions(app), 1);
    }
    if (row.call == kChannelSettings) {
      ASSERT_EQ(retrieveGetDTSchSettings(server().c_str(), "dts10.lab", "DMOD0", 123457, 1, &a, &n,
                                         row.closeSwitch),
                0);
      EXPECT_EQ(n, 6);
      cleanup_DTSchSettingsArray(a);
    } else {
      DTSsettings* s = nullptr;
      int count = 0;
      ASSERT_EQ(retrieveGetDTSsettings(setup.c_str(), server().c_str(),
                                       row.call == kAllSettings ? "Alpha" : "Zeta", 1000, 1, &s,
                                       &count, row.closeSwitch),
                0);
      if (row.call == kAllSettings) {
        EXPECT_EQ(count, 1);
      }
      cleanup_DTSsettingsArray(s, row.call == kAllSettings ? count : 0);
    }
    // This is the client's own view. The server's count below must agree with it, which catches a
    // connection marked closed while its session lives on.
    EXPECT_EQ(CIndexDBComm::getInstance2(false)->is_open(), row.sessions == 1);
    // A closed session leaves the server's list a moment after the client let it go (polled
    // for up to 30 s, a hang guard).
    int sessions = indexSessions(app);
    // Only an expected 0 is waited for; an expected session exists already when the call returns.
    // A failed count of -1 keeps the loop going too. 1500 rounds of 20 ms make the 30 s.
    for (int i = 0; i < 1500 && sessions != row.sessions && row.sessions == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      sessions = indexSessions(app);
    }
    EXPECT_EQ(sessions, row.sessions);
  }
  IndexNoClosing(0);
  unsetenv("PGAPPNAME");
}

TEST_F(V1, ModuleCallsBesideOtherUsersOfTheConnection) {
  // Each call holds the connection for its whole use: none may see it closed under it by
  // another thread's call (each of them closes at its end).
  std::atomic<int> failures{0};
  std::atomic<bool> stop{false};
  // A fourth user of the shared connection, one level lower: open_begin, a lookup, close_end. Only
  // a lookup that fails on an opened connection counts as a failure. close_end follows in either
  // case, so that each begin has its end.
  std::thread lookup([&] {
    CIndexDBComm* c = CIndexDBComm::getInstance();
    for (int i = 0; i < 200 && !stop; ++i) {
      if (c->open_begin() == 0 && c->get_site_id("tkv") < 1) ++failures;
      c->close_end();
    }
  });
  std::vector<std::thread> calls;
  calls.emplace_back([&] {
    for (int i = 0; i < 30; ++i) {
      short count = 0;
      // Set anew in each round, as the call writes the range back: last 0 asks for the whole
      // module and returns as 8 for DMODSS0.
      unsigned first = 1, last = 0;
      if (retrieveGetDTSParametersCount(server().c_str(), "dts10.lab", "DMODSS0", 123457, 1, &count,
                                        &first, &last, nullptr) != 0 ||
          count != 41)
        ++failures;
    }
  });
  calls.emplace_back([&] {
    for (int i = 0; i < 30; ++i) {
      DTSchSettings* a = nullptr;
      int n = 0;
      if (retrieveGetDTSchSettings(server().c_str(), "dts10.lab", "DMODSS0", 123457, 1, &a, &n,
                                   1) != 0 ||
          n != 8)
        ++failures;
      cleanup_DTSchSettingsArray(a);
    }
  });
  calls.emplace_back([&] {
    for (int i = 0; i < 30; ++i) {
      Info info;
      if (info.run("TimingDiag", 123456, 2, server()) != 0 ||
          std::strcmp(info.module, "DMOD0") != 0)
        ++failures;
    }
  });
  // The three callers end first; then stop cuts the lookups short if they are still running.
  // failures is atomic because four threads may add to it.
  for (auto& t : calls) t.join();
  stop = true;
  lookup.join();
  EXPECT_EQ(failures.load(), 0);
}

// ---------------------------------------------------------------- seconds-based axis

struct Axis {
  // The -1 values mark what a call did not write: a failed run must leave them, and a run without
  // an array must leave the times.
  std::vector<double> times = std::vector<double>(4, -1.0);
  double cycle = -1, delay = -1;
  // Fixes what the cases do not vary, such as the clock value 100 and the four samples, which is
  // the size of times. Without the array the call gets null and still returns cycle and delay.
  int run(const char* kind, const char* host, const char* module, short trig, short clk,
          const char* cs, unsigned shot = 123456, unsigned short sub = 1, bool withArray = true,
          const std::string& srv = server()) {
    return retrieveGetDTSDataDBL(srv.c_str(), nullptr, withArray ? times.data() : nullptr, kind,
                                 host, module, trig, clk, 100, 4, shot, sub, cs, 1, &cycle, &delay);
  }
};

// The seconds axis takes these four from settings kept between calls, not from its arguments. A
// test therefore sets all of them before a call, or it would inherit those of an earlier row or
// test.
void tset(int pre, int interval, int id, const char* module) {
  retrieveTset_PreSampling(pre);
  retrieveTset_SampInterval(interval);
  retrieveTset_clkDTSid(id);
  retrieveTset_clkDTSmodule(module);
}

TEST_F(V1, SecondsAxisFromTheRows) {
  // Trigger DMOD0 ch1 on DTS1.lab: 1000 ticks of 10 MHz after the reference = 1e-4 s.
  // Clock ch2 (same module): start 2000 ticks = 2e-4 s (later: the delay moves there),
  // period 100 x 5 ns = 5e-7 s.
  struct Case {
    // The first sample lies one cycle after the delay: 1e-4 + 1e-7 = 1.001e-4. Two pre-samples
    // move it to 1e-4 + (1 - 2) x 1e-7 = 0.999e-4 while delay stays. Without an array the delay
    // itself takes the shift: 1e-4 - 2e-7 = 0.998e-4. The 20 s of sub-shot 3 go the same way: into
    // the times, or into the delay when there is no array.
    const char* label;
    int pre, interval, id;
    const char* clkModule;
    short clk;
    const char* cs;
    unsigned short sub;
    bool array;
    // The external cycle is the clock period times the interval: for ch2 5e-7 s x 2 = 1e-6 s, so
    // the times run from 2e-4 + 1e-6 to 2e-4 + 4e-6.
    double cycle, delay, t0, t3;
  } cases[] = {
      {"internal", 0, 1, 0, "", 0, "Internal", 1, true, 1e-7, 1e-4, 1.001e-4, 1.004e-4},
      {"internal pre 2", 2, 1, 0, "", 0, "Internal", 1, true, 1e-7, 1e-4, 0.999e-4, 1.002e-4},
      {"internal no array", 2, 1, 0, "", 0, "Internal", 1, false, 1e-7, 0.998e-4, -1, -1},
      {"external ch2", 0, 2, 0, "", 2, "External", 1, true, 1e-6, 2e-4, 2.01e-4, 2.04e-4},
      {"external ch0", 0, 1, 0, "", 0, "External", 1, true, 1e-7, 1e-4, 1.001e-4, 1.004e-4},
      {"external, clock module of the settings", 0, 1, 70032, "DMOD0", 2, "External", 1, true, 5e-7,
       2e-4, 2.005e-4, 2.02e-4},
      {"sub-shot 3 of 123457 adds 20 s", 0, 1, 0, "", 0, "Internal", 3, true, 1e-7, 1e-4,
       20.0001001, 20.0001004},
      {"sub-shot 3 without array", 1, 1, 0, "", 0, "Internal", 3, false, 1e-7, 20.0000999, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    tset(c.pre, c.interval, c.id, c.clkModule);
    Axis a;
    ASSERT_EQ(a.run("VME-DTS", "DTS1.lab", "DMOD0", 1, c.clk, c.cs, c.sub == 3 ? 123457 : 123456,
                    c.sub, c.array),
              0);
    EXPECT_DOUBLE_EQ(a.cycle, c.cycle);
    // The allowance grows with the delay: about 1e-15 at 1e-4 s and 2.1e-14 at 20 s, where
    // neighbouring doubles are already about 3.6e-15 apart.
    EXPECT_NEAR(a.delay, c.delay, 1e-15 * (1 + c.delay));
    if (c.array) {
      EXPECT_NEAR(a.times[0], c.t0, 1e-12);
      EXPECT_NEAR(a.times[3], c.t3, 1e-12);
    } else {
      EXPECT_EQ(a.times[0], -1.0);
    }
  }
}

TEST_F(V1, SecondsAxisFloatIsTheDoubleConverted) {
  tset(0, 1, 0, "");
  // Three samples against the four of Axis: both calls start at the same first sample, so the
  // common ones can be compared. Equality is exact, since each float must be the rounded double.
  float t[3] = {-1, -1, -1}, cycle = -1, delay = -1;
  ASSERT_EQ(retrieveGetDTSData(server().c_str(), nullptr, t, "VME", "DTS1.lab", "DMOD0", 1, 0, 100,
                               3, 123456, 1, "Internal", 1, &cycle, &delay),
            0);
  Axis a;
  ASSERT_EQ(a.run("VME", "DTS1.lab", "DMOD0", 1, 0, "Internal"), 0);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(t[k], static_cast<float>(a.times[k]));
  EXPECT_EQ(cycle, static_cast<float>(a.cycle));
  EXPECT_EQ(delay, static_cast<float>(a.delay));
}

TEST_F(V1, SecondsAxisFailures) {
  // Codes by cause: -63 trigger channel, -64 clock channel, -53 clock source, -56 host or kind,
  // -54 no rows or a base rate of zero. With id and clkModule set, the external clock is looked up
  // in that module, so its errors appear although the trigger's module is in order.
  struct Case {
    const char* label;
    const char *kind, *host, *module;
    short trig, clk;
    const char* cs;
    int id;
    const char* clkModule;
    int result;
  } cases[] = {
      {"trigger channel 0", "VME", "DTS1.lab", "DMOD0", 0, 0, "Internal", 0, "", -63},
      {"trigger channel beyond rows", "VME", "DTS1.lab", "DMOD0", 7, 0, "Internal", 0, "", -63},
      {"zero base rate", "VME", "DTS1.lab", "DMOD0", 3, 0, "Internal", 0, "", -54},
      {"unknown host", "VME", "nohost", "DMOD0", 1, 0, "Internal", 0, "", -56},
      {"kind not offered", "FPGA", "DTS1.lab", "DMOD0", 1, 0, "Internal", 0, "", -56},
      {"no host text", "VME", "", "DMOD0", 1, 0, "Internal", 0, "", -56},
      {"no rows", "VME", "DTS1.lab", "NOPE", 1, 0, "Internal", 0, "", -54},
      {"other clock source", "VME", "DTS1.lab", "DMOD0", 1, 0, "Ext", 0, "", -53},
      {"clock beyond rows", "VME", "DTS1.lab", "DMOD0", 1, 7, "External", 0, "", -64},
      {"clock zero base rate", "VME", "DTS1.lab", "DMOD0", 1, 3, "External", 0, "", -54},
      {"settings module without rows", "VME", "DTS1.lab", "DMOD0", 1, 2, "External", 70032, "NOPE",
       -54},
      {"negative clock on the settings module", "VME", "DTS1.lab", "DMOD0", 1, -1, "External",
       70032, "DMOD0", -64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    tset(0, 1, c.id, c.clkModule);
    Axis a;
    EXPECT_EQ(a.run(c.kind, c.host, c.module, c.trig, c.clk, c.cs), c.result);
    EXPECT_EQ(a.cycle, -1.0);
    EXPECT_EQ(a.times[0], -1.0);
  }
  // The last row left a clock module in the settings. They are cleared so that the dead server is
  // the only cause of the failure.
  tset(0, 1, 0, "");
  Axis a;
  EXPECT_EQ(a.run("VME", "DTS1.lab", "DMOD0", 1, 0, "Internal", 123456, 1, true, deadServer()),
            -102);
  EXPECT_EQ(retrieveGetDTSDataDBL(server().c_str(), nullptr, nullptr, "VME", "DTS1.lab", "DMOD0", 1,
                                  0, 100, -1, 123456, 1, "Internal", 1, nullptr, nullptr),
            -11);
}

TEST_F(V1, LastLinkedChannel) {
  unsigned last = 99;
  // Shot 56220 is still answered without the retrieval engine, and 56221 is the first that goes
  // through it. A failure sets last to 0; the 99 put in before the call shows that it was written.
  EXPECT_EQ(retrieveGetDTSLastChannel("TimingDiag", 50000, 1, server().c_str(), &last, 0), 0);
  EXPECT_EQ(last, 8u);
  last = 99;
  EXPECT_EQ(retrieveGetDTSLastChannel("TimingDiag", 56220, 1, server().c_str(), &last, 0), -54);
  EXPECT_EQ(last, 0u);
  EXPECT_EQ(retrieveGetDTSLastChannel("NoSuchDiag", 50000, 1, server().c_str(), &last, 0), -103);
  // Newer shots are opened through the retrieval engine; nothing is registered here.
  last = 99;
  EXPECT_LT(retrieveGetDTSLastChannel("TimingDiag", 56221, 1, server().c_str(), &last, 0), 0);
  EXPECT_EQ(last, 0u);
}

// ---------------------------------------------------------------- earlier picosecond axis

struct X2 {
  std::vector<double> times = std::vector<double>(3, -1.0);
  double cycle = -1, time = -1;
  int clock = 0;
  // The argument before the output array is 1 for doubles; the float call in EarlierPicosecondAxis
  // passes 0 there. The two must match, or the call would write elements of the wrong size.
  int run(const char* trigCh, const char* clkHost, const char* clkModule, const char* clkCh,
          const char* cs, const char* interval, const char* pre, long total, bool array = true,
          const char* trigHost = "DTS1.lab", int count = 3) {
    return retrieveGetDTSdatax2__(server().c_str(), "VME", trigHost, "DMOD0", trigCh, "VME",
                                  clkHost, clkModule, clkCh, &clock, count, 123456, 1, cs, "100ns",
                                  interval, pre, total, 1, 1, array ? times.data() : nullptr,
                                  &cycle, &time);
  }
};

TEST_F(V1, EarlierPicosecondAxis) {
  // Trigger DMOD0 ch1: 1e8 ps. Clock ch2 (same module): start 2e8 ps, period 5e5 ps, so the
  // trigger moves to 2e8 - 5e5. Clock ch5: start 0, period 3e12 ps; trigger ch6 (5e7 ps)
  // moves down onto 0.
  struct Case {
    // The numbers are picoseconds. Internal with 3 pre-samples starts at 1e8 + (1 - 3) x 1e5 =
    // 99800000, and time stays at the trigger. External ch2 spaces the times by its period, 5e5,
    // while cycle is period times interval, 1e6. In the ch5 row interval 0 counts as 1.
    const char* label;
    const char *trig, *clkModule, *clk, *cs, *interval, *pre;
    // A total of 5 with 3 samples asks for the last three: the first sample moves by two periods,
    // 200000000 + 2 x 500000 = 201000000, and time by two cycles, 199500000 + 2 x 1000000 =
    // 201500000.
    long total;
    bool array;
    int64_t cycle, time, t0, step;
  } cases[] = {
      {"internal 100ns", "Trg1", "DMOD0", "0", "Internal", "1", "0", 0, true, 100000, 100000000,
       100100000, 100000},
      {"internal, 3 pre-samples", "1", "DMOD0", "0", "Internal", "1", "3", 0, true, 100000,
       100000000, 99800000, 100000},
      {"external ch2 before the clock", "1", "DMOD0", "Dvd2", "External", "2", "0", 0, true,
       1000000, 199500000, 200000000, 500000},
      {"external, last 3 of 5", "1", "DMOD0", "Dvd2", "External", "2", "0", 5, true, 1000000,
       201500000, 201000000, 500000},
      {"external without array", "1", "DMOD0", "Dvd2", "External", "1", "10", 0, false, 500000,
       194500000, -1, 0},
      {"external ch5 after the clock", "6", "DMOD0", "5", "External", "0", "0", 0, true,
       3000000000000, 0, 3000000000000, 3000000000000},
      {"external ch0", "1", "DMOD0", "0", "External", "1", "0", 0, true, 10000000, 100000000,
       110000000, 10000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    X2 x;
    ASSERT_EQ(
        x.run(c.trig, "DTS1.lab", c.clkModule, c.clk, c.cs, c.interval, c.pre, c.total, c.array),
        0);
    // The comparison is exact: the expected values are whole picoseconds divided once by 1e12, so
    // the call has to come to seconds the same way. A product with 1e-12 could differ in the last
    // bit.
    EXPECT_EQ(x.cycle, static_cast<double>(c.cycle) / 1e12);
    EXPECT_EQ(x.time, static_cast<double>(c.time) / 1e12);
    if (c.array) {
      for (int i = 0; i < 3; ++i)
        EXPECT_EQ(x.times[i], static_cast<double>(c.t0 + i * c.step) / 1e12) << i;
    } else {
      EXPECT_EQ(x.times[0], -1.0);
    }
  }
  X2 x;
  ASSERT_EQ(x.run("1", "DTS1.lab", "DMOD0", "0", "Internal", "1", "0", 0), 0);
  EXPECT_EQ(x.clock, 100);
  float f[3] = {-1, -1, -1}, fc = -1, ft = -1;
  int clock = 0;
  ASSERT_EQ(retrieveGetDTSdatax2__(server().c_str(), "VME", "DTS1.lab", "DMOD0", "1", "VME",
                                   "DTS1.lab", "DMOD0", "0", &clock, 3, 123456, 1, "Internal",
                                   "100ns", "1", "0", 0, 1, 0, f, &fc, &ft),
            0);
  EXPECT_EQ(f[1], static_cast<float>(100200000) / 1e12f);
  EXPECT_EQ(fc, static_cast<float>(100000) / 1e12f);
}

TEST_F(V1, EarlierPicosecondAxisFailures) {
  // A channel text is a plain number, or three letters and the number as in "Trg1" and "Dvd2" of
  // the test above. "T1" is too short for that and gives -63, like a channel that does not exist.
  struct Case {
    const char* label;
    const char *trig, *trigHost, *clkHost, *clkModule, *clk, *cs;
    int count, result;
  } cases[] = {
      {"short trigger text", "T1", "DTS1.lab", "DTS1.lab", "DMOD0", "0", "Internal", 3, -63},
      {"trigger 0", "0", "DTS1.lab", "DTS1.lab", "DMOD0", "0", "Internal", 3, -63},
      {"trigger beyond rows", "7", "DTS1.lab", "DTS1.lab", "DMOD0", "0", "Internal", 3, -63},
      {"zero base rate", "3", "DTS1.lab", "DTS1.lab", "DMOD0", "0", "Internal", 3, -54},
      {"unknown trigger host", "1", "nohost", "DTS1.lab", "DMOD0", "0", "Internal", 3, -56},
      {"clock beyond rows", "1", "DTS1.lab", "DTS1.lab", "DMOD0", "7", "External", 3, -64},
      {"clock zero base rate", "1", "DTS1.lab", "DTS1.lab", "DMOD0", "3", "External", 3, -54},
      {"clock module without rows", "1", "DTS1.lab", "DTS1.lab", "NOPE", "1", "External", 3, -54},
      {"unknown clock host", "1", "DTS1.lab", "nohost", "DMOD0", "1", "External", 3, -56},
      {"other clock source", "1", "DTS1.lab", "DTS1.lab", "DMOD0", "0", "Gate", 3, -53},
      {"negative count", "1", "DTS1.lab", "DTS1.lab", "DMOD0", "0", "Internal", -1, -11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    X2 x;
    EXPECT_EQ(
        x.run(c.trig, c.clkHost, c.clkModule, c.clk, c.cs, "1", "0", 0, true, c.trigHost, c.count),
        c.result);
    EXPECT_EQ(x.cycle, -1.0);
    EXPECT_EQ(x.times[0], -1.0);
  }
}

// ---------------------------------------------------------------- module parameter sets

std::map<std::string, std::string> values(const CParamSet& s, std::vector<std::string>* order) {
  // The map sorts by name, so the sequence of the set survives only in order, which may be null
  // when a caller does not need it.
  std::map<std::string, std::string> m;
  for (int i = 0; i < s.GetParamCount(); ++i) {
    char name[64], value[128];
    int type = 0;
    EXPECT_TRUE(s.GetParam(i, name, sizeof name, value, sizeof value, &type));
    m[name] = value;
    if (order) order->push_back(name);
  }
  return m;
}

TEST_F(V1, ModuleChannelAsParameterSet) {
  // count is the size of the whole set, while expect names a part of it. A DMOD set holds 40
  // parameters on a channel with a DvdRange and 38 without. DMODSS holds one more each, 41 and 39:
  // it has Inhibit and BusIF but no VMEbusInterrupt.
  struct Case {
    const char *host, *module;
    unsigned shot;
    unsigned short ch;
    int count;
    std::map<std::string, std::string> expect;
    std::vector<std::string> absent;
  } cases[] = {
      {"DTS1.lab",
       "DMOD0",
       123456,
       1,
       40,
       {{"Shot", "123456"},
        {"SubShot", "1"},
        {"ChannelNumber", "1"},
        {"CardType", "DMOD"},
        {"HostName", "DTS1.lab"},
        {"EventOutMode", "On"},
        {"ExternalTrigger", "Enable"},
        {"VMEbusInterrupt", "Disable"},
        {"ClockSource", "External"},
        {"MoveMode", "MODE1"},
        {"DvdRange", "10nsec"},
        {"DvdMagnification", "1"},
        {"BaseRate", "10000000"},
        {"DelayTime", "1200001000"},
        {"TriggerSelect", "1"},
        {"ModuleType", "DTS"},
        {"Status", "Up"}},
       {"Inhibit", "BusIF"}},
      {"DTS1.lab", "DMOD0", 123456, 5, 38, {{"ChannelNumber", "5"}}, {"DvdRange"}},
      {"DTS1.lab",
       "NONAME",
       123456,
       2,
       40,
       {{"CardType", "DMOD"}, {"DvdRange", "0.1usec"}, {"InternalDelay", "2000"}},
       {}},
      {"dts10.lab",
       "NONAME",
       123457,
       7,
       41,
       {{"CardType", "DMODSS"},
        {"Inhibit", "Enable"},
        {"BusIF", "Output"},
        {"ClockSource", "Internal"},
        {"EventOutMode", "Off"},
        {"ExternalTrigger", "Undefined"},
        {"DvdRange", "1usec"},
        {"DvdMagnification", "4"},
        {"MoveMode", "MODE3"},
        {"TimerTriggerChannel", "7"},
        {"DelayLinePreset", "7"},
        {"DelayTime", "12000000007"},
        {"PulseWidth", "47"},
        {"RepetitionTime", "97"},
        {"RepetitionCount", "2"},
        {"HostName", "dts10.lab"}},
       {"VMEbusInterrupt"}},
      {"dts10.lab", "DMODSS0", 123457, 6, 39, {{"CardType", "DMODSS"}}, {"DvdRange"}},
      {"dts10.lab",
       "DMOD0",
       123457,
       1,
       40,
       {{"DvdRange", "1sec"}, {"EventOutMode", "Undefined"}, {"VMEbusInterrupt", "Enable"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + c.module + " " + std::to_string(c.ch));
    CParamSet s;
    ASSERT_EQ(getDTSParameters(server().c_str(), c.host, c.module, c.shot, 1, c.ch, s), 0);
    EXPECT_EQ(s.GetParamCount(), c.count);
    std::vector<std::string> order;
    auto m = values(s, &order);
    // operator[] yields an empty text for a missing name, so a lost parameter fails the comparison
    // here. It also adds the name, which is why the absent ones are checked with count.
    for (const auto& e : c.expect) EXPECT_EQ(m[e.first], e.second) << e.first;
    for (const auto& a : c.absent) EXPECT_EQ(m.count(a), 0u) << a;
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[0], "Shot");
    EXPECT_EQ(order.back(), "TriggerSelect");
    // The count computed without a set must stay equal to the size of the set really built;
    // whoever adds a parameter to one has to change the other.
    EXPECT_EQ(vdz_dts::moduleParamCount(m["CardType"] == "DMODSS", c.ch), c.count);
  }
}

TEST_F(V1, ModuleParameterSetFailures) {
  // A channel outside 1 to 6 gives -13 and a module without rows -60, where
  // retrieveGetDTSParametersCount gives -54 for such a module. The set has to stay empty after
  // each of these failures.
  struct Case {
    const char *host, *module;
    unsigned short ch;
    int result;
  } cases[] = {
      {"DTS1.lab", "DMOD0", 0, -13},
      {"DTS1.lab", "DMOD0", 7, -13},
      {"DTS1.lab", "NOPE", 1, -60},
      {"nohost", "DMOD0", 1, -56},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.module) + " " + std::to_string(c.ch));
    CParamSet s;
    EXPECT_EQ(getDTSParameters(server().c_str(), c.host, c.module, 123456, 1, c.ch, s), c.result);
    EXPECT_EQ(s.GetParamCount(), 0);
  }
  CParamSet s;
  EXPECT_EQ(getDTSParameters(deadServer().c_str(), "DTS1.lab", "DMOD0", 123456, 1, 1, s), -102);
}

TEST_F(V1, ParameterCountOverAChannelRange) {
  // The count is the largest within the range, not that of its last channel: DMOD0 gives 40 for
  // channels 1 to 6, though 3 to 6 alone give 38. A last of 0 asks for the module's last channel
  // and comes back as 8 or 6.
  struct Case {
    const char *host, *module;
    unsigned shot, first, last;
    int result;
    short count;
    unsigned firstOut, lastOut;
    // Shows how far a call got: NONAME is replaced by the module found, a wrong range or a module
    // without rows still writes the name, and an unknown host leaves the buffer alone.
    const char* moduleOut;
  } cases[] = {
      {"dts10.lab", "DMODSS0", 123457, 1, 8, 0, 41, 1, 8, "DMODSS0"},
      {"dts10.lab", "DMODSS0", 123457, 1, 6, 0, 39, 1, 6, "DMODSS0"},
      {"dts10.lab", "NONAME", 123457, 3, 0, 0, 41, 3, 8, "DMODSS0"},
      {"dts10.lab", "DMOD0", 123457, 1, 2, 0, 40, 1, 2, "DMOD0"},
      {"dts10.lab", "DMOD0", 123457, 3, 6, 0, 38, 3, 6, "DMOD0"},
      {"DTS1.lab", "NONAME", 123456, 1, 0, 0, 40, 1, 6, "DMOD0"},
      {"dts10.lab", "DMODSS0", 123457, 5, 4, -13, 0, 5, 4, "DMODSS0"},
      {"dts10.lab", "DMODSS0", 123457, 0, 4, -13, 0, 0, 4, "DMODSS0"},
      {"dts10.lab", "DMODSS0", 123457, 1, 9, -13, 0, 1, 9, "DMODSS0"},
      {"dts10.lab", "NOPE", 123457, 1, 0, -54, 0, 1, 0, "NOPE"},
      {"nohost", "DMOD0", 123457, 1, 0, -56, 0, 1, 0, "keep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + c.module + " " + std::to_string(c.first) + "-" +
                 std::to_string(c.last));
    short count = 99;
    unsigned first = c.first, last = c.last;
    char module[64] = "keep";
    EXPECT_EQ(retrieveGetDTSParametersCount(server().c_str(), c.host, c.module, c.shot, 1, &count,
                                            &first, &last, module),
              c.result);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(first, c.firstOut);
    EXPECT_EQ(last, c.lastOut);
    EXPECT_STREQ(module, c.moduleOut);
  }
}

TEST_F(V1, NameAndValueListsPadAndCut) {
  // DMOD channel 5 holds 38 parameters; N = 45 adds seven empty ones of type 1.
  CParamSet s;
  ASSERT_EQ(getDTSParameters(server().c_str(), "DTS1.lab", "DMOD0", 123456, 1, 5, s), 0);
  std::vector<std::string> order;
  auto m = values(s, &order);
  ASSERT_EQ(order.size(), 38u);

  const int N = 45;
  // Filled with x, so the end of each text and the zero padding must come from the call. A slot
  // has 64 bytes for a name and 128 for a value.
  std::vector<std::vector<char>> nameBufs(N, std::vector<char>(64, 'x'));
  std::vector<std::vector<char>> valueBufs(N, std::vector<char>(128, 'x'));
  std::vector<char*> names, vals;
  for (int i = 0; i < N; ++i) {
    names.push_back(nameBufs[i].data());
    vals.push_back(valueBufs[i].data());
  }
  std::vector<int> types(N, -1);
  ASSERT_EQ(retrieveGetDTSParameters(server().c_str(), "DTS1.lab", "DMOD0", 123456, 1, 5, N,
                                     names.data(), vals.data(), types.data(), 0),
            0);
  std::vector<char> nameBlock(N * 64, 'x'), valueBlock(N * 128, 'x');
  std::vector<int> types2(N, -1);
  ASSERT_EQ(retrieveGetDTSParameters2(server().c_str(), "DTS1.lab", "DMOD0", 123456, 1, 5, N,
                                      nameBlock.data(), valueBlock.data(), types2.data()),
            0);
  for (int i = 0; i < N; ++i) {
    SCOPED_TRACE(i);
    std::string name = i < 38 ? order[i] : "";
    EXPECT_EQ(std::string(names[i]), name);
    EXPECT_EQ(std::string(&nameBlock[i * 64]), name);
    EXPECT_EQ(std::string(vals[i]), i < 38 ? m[name] : "");
    EXPECT_EQ(std::string(&valueBlock[i * 128]), i < 38 ? m[name] : "");
    if (i >= 38) {
      EXPECT_EQ(types[i], 1);
    }
    EXPECT_EQ(types[i], types2[i]);
    // Contiguous slots are padded with zero bytes to their full width.
    EXPECT_EQ(nameBlock[i * 64 + 63], '\0');
    EXPECT_EQ(valueBlock[i * 128 + 127], '\0');
  }

  // N = 10: the first ten only; the block beyond them is untouched.
  std::vector<char> small(11 * 64, 'x'), smallValues(11 * 128, 'x');
  std::vector<int> t10(11, -1);
  ASSERT_EQ(retrieveGetDTSParameters2(server().c_str(), "DTS1.lab", "DMOD0", 123456, 1, 5, 10,
                                      small.data(), smallValues.data(), t10.data()),
            0);
  EXPECT_EQ(std::string(&small[9 * 64]), order[9]);
  EXPECT_EQ(small[10 * 64], 'x');
  EXPECT_EQ(t10[10], -1);

  // Given widths: names and values cut to width - 1 characters.
  std::vector<char> narrow(3 * 5, 'x'), narrowValues(3 * 4, 'x');
  // Width 5 holds four characters and the zero: Shot just fits, and SubShot becomes SubS. Width 4
  // cuts 123456 to 123. The array of types may be null.
  ASSERT_EQ(retrieveGetDTSParameters2_s(server().c_str(), "DTS1.lab", "DMOD0", 123456, 1, 5, 3,
                                        narrow.data(), 5, narrowValues.data(), 4, nullptr),
            0);
  EXPECT_EQ(std::string(&narrow[0]), "Shot");
  EXPECT_EQ(std::string(&narrow[5]), "SubS");
  EXPECT_EQ(std::string(&narrowValues[0]), "123");
  EXPECT_EQ(std::string(&narrow[10]), "Chan");

  EXPECT_EQ(retrieveGetDTSParameters(server().c_str(), "DTS1.lab", "DMOD0", 123456, 1, 9, N,
                                     names.data(), vals.data(), types.data(), 0),
            -13);
}

// ---------------------------------------------------------------- channel settings

TEST_F(V1, ChannelSettingsArrays) {
  DTSchSettings* a = nullptr;
  int n = -1;
  ASSERT_EQ(
      retrieveGetDTSchSettings(server().c_str(), "dts10.lab", "DMODSS0", 123457, 1, &a, &n, 0), 0);
  ASSERT_EQ(n, 8);
  ASSERT_NE(a, nullptr);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a[i].chno, i + 1);
    // Entry i belongs to channel i + 1: entry 2 is channel 3 with delay 12000000003, width 43 and
    // repetition time 93. Whole numbers of this size are exact in a double, so EXPECT_EQ suffices.
    EXPECT_EQ(a[i].delaytime, 12000000001.0 + i);
    EXPECT_EQ(a[i].pulsewidth, 41.0 + i);
    EXPECT_EQ(a[i].repetitiontime, 91.0 + i);
    EXPECT_EQ(a[i].repetitioncount, 2);
    EXPECT_EQ(a[i].trigger_select, 1);
    EXPECT_EQ(a[i].dvd_exp, 1000);
    EXPECT_EQ(a[i].dvd_mantissa, 4);
  }
  EXPECT_EQ(cleanup_DTSchSettingsArray(a), 0);

  // A module without rows: count 0, null array, result 0.
  a = reinterpret_cast<DTSchSettings*>(&n);
  // Neither start value is a result: the pointer is just a non-null mark that is not followed, and
  // both must be overwritten by the call itself.
  n = 5;
  EXPECT_EQ(retrieveGetDTSchSettings(server().c_str(), "dts10.lab", "NOPE", 123457, 1, &a, &n, 1),
            0);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(n, 0);

  // No connection is treated differently from no rows: the result is -102 and both outputs stay as
  // they were. A caller must not release the pointer then as if the call had filled it.
  DTSchSettings keep{};
  a = &keep;
  n = 5;
  EXPECT_EQ(
      retrieveGetDTSchSettings(deadServer().c_str(), "dts10.lab", "DMODSS0", 123457, 1, &a, &n, 0),
      -102);
  EXPECT_EQ(a, &keep);
  EXPECT_EQ(n, 5);
}

// ---------------------------------------------------------------- setup database side

TEST_F(V1, TimingModulesOfADiagnosticFromTheSetupDatabase) {
  const std::string setup = vdz_test::pgHost() + "/TKV";
  char site[32] = "";
  // The site behind the slash comes back in lower case: TKV becomes tkv.
  SetupSetup(setup.c_str(), site);
  EXPECT_STREQ(site, "tkv");

  DTSmodule* m = nullptr;
  int n = -1;
  ASSERT_EQ(retrieveGetDTSdiagShot(setup.c_str(), "Alpha", 1000, 1, &m, &n, 0), 0);
  ASSERT_EQ(n, 1);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m[0].host, "DTS1.lab");
  EXPECT_STREQ(m[0].mod, "DMOD0");
  EXPECT_EQ(cleanup_DTSmoduleArray(m), 0);

  // No modules: count 0 and a null array.
  m = reinterpret_cast<DTSmodule*>(&n);
  n = 7;
  EXPECT_EQ(retrieveGetDTSdiagShot(setup.c_str(), "Zeta", 1000, 1, &m, &n, 1), 0);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(n, 0);

  // All settings: one module with its two channels (the connection closed above reopens).
  DTSsettings* s = nullptr;
  int count = -1;
  // Two server texts take part: the first leads to the setup database that lists the diagnostic's
  // modules, the second to the index database that holds their channels.
  ASSERT_EQ(
      retrieveGetDTSsettings(setup.c_str(), server().c_str(), "Alpha", 1000, 1, &s, &count, 0), 0);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(s[0].module.host, "DTS1.lab");
  EXPECT_STREQ(s[0].module.mod, "DMOD0");
  ASSERT_EQ(s[0].count, 2);
  struct Row {
    int chno;
    double delay, width, rep;
    int repCount, trig, exp, mant;
  } rows[] = {{1, 1200000100, 30, 60, 3, 1, 10, 2}, {2, 1200000200, 0, 0, 1, 2, 100, 5}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const DTSchSettings& c = s[0].settings[i];
    EXPECT_EQ(c.chno, rows[i].chno);
    EXPECT_EQ(c.delaytime, rows[i].delay);
    EXPECT_EQ(c.pulsewidth, rows[i].width);
    EXPECT_EQ(c.repetitiontime, rows[i].rep);
    EXPECT_EQ(c.repetitioncount, rows[i].repCount);
    EXPECT_EQ(c.trigger_select, rows[i].trig);
    EXPECT_EQ(c.dvd_exp, rows[i].exp);
    EXPECT_EQ(c.dvd_mantissa, rows[i].mant);
  }
  // One call releases the outer array and, for each of its count modules, the settings array
  // inside, so count must be the one returned.
  EXPECT_EQ(cleanup_DTSsettingsArray(s, count), 0);

  // Without modules, and when a module's read fails, the outputs stay as they were.
  DTSsettings keep{};
  // Unlike retrieveGetDTSdiagShot, which sets null and 0 for Zeta, this call leaves s and count
  // alone, so a caller has to initialise both.
  s = &keep;
  count = 9;
  EXPECT_EQ(retrieveGetDTSsettings(setup.c_str(), server().c_str(), "Zeta", 1000, 1, &s, &count, 0),
            0);
  EXPECT_EQ(s, &keep);
  EXPECT_EQ(count, 9);
  // The setup read succeeds and names one module; the failure comes from the index read that
  // follows.
  EXPECT_EQ(
      retrieveGetDTSsettings(setup.c_str(), deadServer().c_str(), "Alpha", 1000, 1, &s, &count, 1),
      -102);
  EXPECT_EQ(s, &keep);
  EXPECT_EQ(count, 9);
}

TEST(Cleanup, ReleaseFunctionsAcceptNullAndCounts) {
  EXPECT_EQ(cleanup_DTSmoduleArray(nullptr), 0);
  EXPECT_EQ(cleanup_DTSchSettingsArray(nullptr), 0);
  EXPECT_EQ(cleanup_DTSsettingsArray(nullptr, 3), 0);
  EXPECT_EQ(cleanup_DTSmoduleArray(new DTSmodule[2]()), 0);
  // Value initialisation gives the second element count 0 and a null settings pointer, so one
  // array tests the release of a module with channels and of one without.
  DTSsettings* s = new DTSsettings[2]();
  s[0].count = 1;
  s[0].settings = new DTSchSettings[1]();
  EXPECT_EQ(cleanup_DTSsettingsArray(s, 2), 0);  // ASan sees a leak or a double free
  // This object is not on the heap, so a delete of it would be an error; count 0 has to prevent
  // that.
  DTSsettings none{};
  EXPECT_EQ(cleanup_DTSsettingsArray(&none, 0), 0);  // count 0 releases nothing
}

TEST(ModuleTexts, SwitchAndRangeTexts) {
  EXPECT_STREQ(vdz_dts::switchText("f", "Off", "On"), "Off");
  EXPECT_STREQ(vdz_dts::switchText("true", "Off", "On"), "On");
  EXPECT_STREQ(vdz_dts::switchText("", "Off", "On"), "Undefined");
  EXPECT_STREQ(vdz_dts::switchText(nullptr, "Off", "On"), "Undefined");
  struct {
    // The input is a whole number of nanoseconds written as text, and a listed power of ten gets
    // its unit: 100 becomes 0.1usec. 2 is no such step, and the last number is too large for a
    // 64-bit integer; both must give Undefined.
    const char *in, *out;
  } ranges[] = {{"1", "1nsec"},
                {"100", "0.1usec"},
                {"100000", "100usec"},
                {"1000000000", "1sec"},
                {"2", "Undefined"},
                {"", "Undefined"},
                {"99999999999999999999999", "Undefined"}};
  for (const auto& r : ranges) EXPECT_STREQ(vdz_dts::dividerRangeText(r.in), r.out) << r.in;
}

}  // namespace
