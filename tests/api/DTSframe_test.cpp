// The timing calls on protocol V1 against the fixture shot 123456 of 30-timing.sql: link
// queries, the frame's failures, the connection switch, the picosecond calls compared with
// the same rows in memory, and link queries running beside other users of the connection.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CClientEnvironment.h"
#include "DefaultSettingsPath.h"
#include "CIndexDBComm.h"
#include "CretrieveDescriptor.h"
#include "DTSaxis.h"
#include "DTSfakeSource.h"
#include "DTSframe.h"
#include "DTSretrieve.h"
#include "loopback.h"
#include "pg_fixture.h"

namespace {

// Runs the public timing calls against the fixture database and holds them to hand-computed
// answers or to the same core functions run over rows in memory. The fixture class selects the
// protocol once for the suite, and a small struct gathers the outputs of one link query.
// Connection switch, verbosity and connection object are process-wide, so tests that change a
// setting put it back before they end. Outputs are filled with a marker before many calls, this
// constant for picosecond values, so that one left untouched shows up in the comparison.
constexpr long U = INT64_MAX;

// The site part is in capitals on purpose: the verbose line expected further down prints it as
// "tkv", so the frame has to fold its case.
std::string server() { return vdz_test::pgHost() + "/TKV"; }

class V1 : public ::testing::Test {
 protected:
  // Ini path and protocol are set once, before the first test of the suite, because both hold for
  // the whole process and each test here relies on them.
  static void SetUpTestSuite() {
    vdz::setDefaultIniPath(VDZ_SOURCE_DIR "/etc/client.ini");
    setRetrieveProtocolV1();
  }
  // A fatal failure in SetUp makes GoogleTest skip the test body, so without a database host no
  // test goes on to query an address that is only "/TKV".
  void SetUp() override { ASSERT_FALSE(vdz_test::pgHost().empty()); }
};

// Outputs of one numeric link query. The numbers start at -1, which tells an output that was never
// written from a written 0. They are not reset between runs, so a reused Link still holds what an
// earlier query left. Each text buffer takes 31 characters and the terminator.
struct Link {
  char kind[32], host[32], module[32], clockSource[32], clkModule[32];
  short trig = -1, clk = -1;
  int clockValue = -1, sampling = -1, pre = -1, interval = -1, clkHostId = -1;
  int run(const char* diag, short ch, const std::string& srv) {
    // Refilled on every run: a row whose comment names no clock module must leave this text alone,
    // and the tests then find "keep" here.
    std::strcpy(clkModule, "keep");
    return retrieveGetDTSinfox(diag, 123456, 1, ch, ch, srv.c_str(), kind, host, module, &trig,
                               &clk, &clockValue, &sampling, clockSource, &pre, &interval,
                               &clkHostId, clkModule);
  }
};

// Channel 2 shows the conversions: the stored "VME-DTS" comes back as "VME", the clock channel
// "Dvd2" as the number 0, and a sampling interval of 0 as 1. Where a clock host is resolved its id
// is checked too, such as 70032 for dts10.lab on channel 11.
TEST_F(V1, LinkQueryNormalisesAndWalksTheComment) {
  struct Case {
    short ch;
    int result;
    const char *kind, *host, *module, *clockSource, *clkModule;
    short trig, clk;
    int clockValue, sampling, pre, interval, clkHostId;
  } cases[] = {
      {2, 0, "VME", "DTS1.lab", "DMOD0", "External", "keep", 1, 0, 7, 1000, 100, 1, 0},
      {5, 0, "UserDefined", "DTS1.lab", "DMOD0", "Internal", "m2", 0, 0, 100, 2000, 0, 1, 0},
      {9, -53, "CAMAC-DTS", "CamacCrate", "M'od", "Internal", "keep", 2, 3, 50, 0, 5, 1, 0},
      {11, 0, "FPGA-DTS", "DTS1.lab", "DMODSS0", "External", "DMOD0", 1, 0, 0, 500, 0, 4, 70032},
      {13, 0, "UserDefined", "DTS1.lab", "DMODSS0", "Internal", "DMOD0", 12, 0, 0, 0, 0, 1, 70035},
      {14, 0, "VME", "DTS1.lab", "DMOD0", "External", "DMODSS0", 1, 4, 0, 100, 0, 1, 70031},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ch);
    // A fresh Link for each case, so no value of the previous channel can satisfy a check. Channel
    // 9 is compared in full although it answers -53: its outputs are filled in spite of the
    // failure.
    Link l;
    EXPECT_EQ(l.run("TimingDiag", c.ch, server()), c.result);
    EXPECT_STREQ(l.kind, c.kind);
    EXPECT_STREQ(l.host, c.host);
    EXPECT_STREQ(l.module, c.module);
    EXPECT_STREQ(l.clockSource, c.clockSource);
    EXPECT_STREQ(l.clkModule, c.clkModule);
    EXPECT_EQ(l.trig, c.trig);
    EXPECT_EQ(l.clk, c.clk);
    EXPECT_EQ(l.clockValue, c.clockValue);
    EXPECT_EQ(l.sampling, c.sampling);
    EXPECT_EQ(l.pre, c.pre);
    EXPECT_EQ(l.interval, c.interval);
    EXPECT_EQ(l.clkHostId, c.clkHostId);
  }
}

// Longer database values and comment words are cut to the 31 characters of a link output.
TEST_F(V1, LinkTextsAreCutToTheirBuffers) {
  Link l;
  ASSERT_EQ(l.run("TimingDiag", 15, server()), 0);
  EXPECT_EQ(std::string(l.host), std::string(31, 'h'));
  EXPECT_EQ(std::string(l.clkModule), std::string(31, 'm'));
  EXPECT_EQ(l.clkHostId, -1);  // CAMAC host unknown
  // Text outputs in call order: kind, host, module, trigger channel, clock channel, then clock
  // source, pre-samples, interval, and the clock's kind, host and module.
  char t[11][32];
  int cv = 0, smp = 0;
  ASSERT_EQ(retrieveGetDTSinfoCLK("TimingDiag", 123456, 1, 15, 15, server().c_str(), t[0], t[1],
                                  t[2], t[3], t[4], &cv, &smp, t[5], t[6], t[7], t[8], t[9], t[10]),
            0);
  EXPECT_EQ(std::string(t[4]), std::string(31, 'c'));
  EXPECT_EQ(std::string(t[10]), std::string(31, 'm'));
}

// Unlike the numeric query, this form hands over the words of the comment as they stand: the
// interval of channel 2 is "0" here and 1 there, the clock channel "Dvd2" here and 0 there. An
// output the comment does not mention keeps the caller's text.
TEST_F(V1, LinkQueryWithTextsKeepsOutputsTheCommentLacks) {
  char t[11][32];
  for (auto& s : t) std::strcpy(s, "keep");
  int clockValue = 0, sampling = 0;
  ASSERT_EQ(
      retrieveGetDTSinfoCLK("TimingDiag", 123456, 1, 2, 2, server().c_str(), t[0], t[1], t[2], t[3],
                            t[4], &clockValue, &sampling, t[5], t[6], t[7], t[8], t[9], t[10]),
      0);
  EXPECT_STREQ(t[0], "VME");
  EXPECT_STREQ(t[3], "1");
  EXPECT_STREQ(t[4], "Dvd2");
  EXPECT_STREQ(t[6], "100");
  EXPECT_STREQ(t[7], "0");
  EXPECT_STREQ(t[8], "keep");
  EXPECT_STREQ(t[10], "keep");
  // The buffers are deliberately not refilled. Channel 11 has no pre-sample word, so the "100" of
  // channel 2 must survive, while the numeric query answers 0 for the same channel.
  ASSERT_EQ(retrieveGetDTSinfoCLK("TimingDiag", 123456, 1, 11, 11, server().c_str(), t[0], t[1],
                                  t[2], t[3], t[4], &clockValue, &sampling, t[5], t[6], t[7], t[8],
                                  t[9], t[10]),
            0);
  EXPECT_STREQ(t[4], "CLK_OUT");
  EXPECT_STREQ(t[6], "100");  // kept from the call before
  EXPECT_STREQ(t[7], "4");
  EXPECT_STREQ(t[8], "VME");
  EXPECT_STREQ(t[9], "dts10.lab");
  EXPECT_STREQ(t[10], "DMOD0");
}

TEST_F(V1, FrameFailuresAndVerboseLines) {
  Link l;
  set_retrieve_t_verbose(0x100);  // lowest byte zero: off
  testing::internal::CaptureStderr();
  EXPECT_EQ(l.run("NoSuchDiag", 1, server()), -103);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // The three failures below each write one line, and the expected text depends on their order:
  // unknown diagnostic (-103), no link row (-54), unsupported kind (-53).
  set_retrieve_t_verbose(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(l.run("NoSuchDiag", 1, server()), -103);
  EXPECT_EQ(l.run("TimingDiag", 20, server()), -54);
  EXPECT_STREQ(l.clkModule, "keep");
  // Failed queries have still replaced the initial -1 of these two numbers with the defaults, 0
  // pre-samples and an interval of 1.
  EXPECT_EQ(l.pre, 0);
  EXPECT_EQ(l.interval, 1);
  EXPECT_EQ(l.run("TimingDiag", 9, server()), -53);
  // GoogleTest permits one stderr capture at a time, so this one is taken back before any other
  // can start.
  std::string err = testing::internal::GetCapturedStderr();
  set_retrieve_t_verbose(0);
  EXPECT_EQ(err,
            "No diag name in database [NoSuchDiag] site[tkv]\n"
            "No DTS link information.\n"
            "Not Supported DTS information.\n");
  // The password in use must not show up in the diagnostics. It is checked for null first because
  // std::string::find on a null pointer is undefined.
  const char* pass = CClientEnvironment::getEnv("RETRIEVE_DB_PASSWORD");
  ASSERT_NE(pass, nullptr);
  EXPECT_EQ(err.find(pass), std::string::npos);

  // An index server on which nothing answers (its database port held here).
  vdz_test::RefusingAddress dead(5432);
  ASSERT_FALSE(dead.address().empty());
  EXPECT_EQ(l.run("TimingDiag", 2, dead.address() + "/tkv"), -102);
}

// With 1 the connection outlives the query, 2 answers 0 and leaves it open, and 0 closes it at
// once. The query after that closes it again by itself, so the test leaves no open connection to
// the next one.
TEST_F(V1, ConnectionStaysOpenOnlyWhenAsked) {
  Link l;
  EXPECT_EQ(IndexNoClosing(1), 0);
  ASSERT_EQ(l.run("TimingDiag", 2, server()), 0);
  EXPECT_TRUE(CIndexDBComm::getInstance()->is_open());
  EXPECT_EQ(IndexNoClosing(2), 0);
  EXPECT_TRUE(CIndexDBComm::getInstance()->is_open());
  EXPECT_EQ(IndexNoClosing(0), 0);
  EXPECT_FALSE(CIndexDBComm::getInstance()->is_open());
  ASSERT_EQ(l.run("TimingDiag", 2, server()), 0);
  EXPECT_FALSE(CIndexDBComm::getInstance()->is_open());
}

// The same calls on the rows in memory (DTSfakeSource.h) and in the database give the same
// answers.
TEST_F(V1, PicosecondCallsMatchTheRowsInMemory) {
  struct Case {
    const char *clkKind, *clkHost, *clkModule, *clkChannel, *trigModule, *trigChannel;
    const char *source, *rate, *interval, *pre;
  } cases[] = {
      {"VME", "DTS1.lab", "DMOD0", "Dvd2", "DMOD0", "Trg1", "External", "", "2", "10"},
      {"VME-DTS", "dts1", "DMOD0", "4", "DMOD0", "3", "External", "", "1", "0"},
      {"FPGA-DTS", "DTS1.lab", "DMODSS0", "1", "DMODSS0", "Trg2", "External", "", "1", "5"},
      {"VME", "10.1.0.10", "DMOD0", "CLK_OUT", "DMOD0", "Trg1", "External", "", "1", "1"},
      {"VME", "DTS1.lab", "DMODSS0", "CLK_OUT", "DMOD0", "Trg1", "External", "", "1", "1"},
      {"VME", "DTS1.lab", "DMOD0", "3", "DMOD0", "Trg1", "External", "", "1", "1"},
      {"VME", "DTS1.lab", "DMOD0", "0", "DMOD0", "Trg6", "External", "", "4", "2"},
      {"VME", "DTS1.lab", "DMOD0", "5", "DMOD0", "Trg1", "External", "", "3", "0"},
      {"CAMAC", "nohost", "DMOD0", "1", "DMOD0", "Trg1", "External", "", "1", "0"},
      {"VME", "DTS1.lab", "DMOD0", "", "DMOD0", "Trg1", "Internal", "1000000Hz", "1", "100"},
      {"VME", "DTS1.lab", "DMOD0", "", "DMOD0", "Trg3", "Internal", "100ns", "1", "100"},
      {"VME", "DTS1.lab", "DMOD0", "", "DMOD9", "Trg1", "Internal", "100ns", "1", "100"},
  };
  // Both sides get the same arguments and the same initial outputs (clock 9, times U). Result and
  // outputs can therefore be compared even for failing cases, where an output neither side writes
  // stays equal.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.clkHost) + " " + c.clkModule + " " + c.clkChannel);
    // Hosts of the fixture rows: the database resolves "dts1" and the address as well.
    std::string fakeHost = std::string(c.clkHost) == "dts1"        ? "DTS1.lab"
                           : std::string(c.clkHost) == "10.1.0.10" ? "dts10.lab"
                                                                   : c.clkHost;
    dts_fixture::FakeSource mem;
    // The clock's four texts come before the trigger's, while the array calls below take the
    // trigger first.
    vdz_dts::CycleArgs a{c.clkKind,        fakeHost.c_str(), c.clkModule,   c.clkChannel, c.clkKind,
                         fakeHost.c_str(), c.trigModule,     c.trigChannel, 123456,       1,
                         c.source,         c.rate,           c.interval};
    int memClock = 9;
    int64_t mc = U, ms = U, mt = U, mb = U;
    int memR = vdz_dts::samplingCycleV1(mem, a, &memClock, &mc, &ms, &mt, &mb);

    int clock = 9;
    long cycle = U, start = U, trig = U, base = U;
    EXPECT_EQ(
        retrieveSamplingCycle(server().c_str(), c.clkKind, c.clkHost, c.clkModule, c.clkChannel,
                              c.clkKind, c.clkHost, c.trigModule, c.trigChannel, &clock, 123456, 1,
                              c.source, c.rate, c.interval, &cycle, &start, &trig, &base),
        memR);
    EXPECT_EQ(clock, memClock);
    EXPECT_EQ(cycle, mc);
    EXPECT_EQ(start, ms);
    EXPECT_EQ(trig, mt);
    EXPECT_EQ(base, mb);
    // A failed cycle call gives no cycle or clock start for the sample 0 call to work from, so
    // only its failure is compared.
    if (memR) continue;

    vdz_dts::Sample0Args s{false,  c.clkKind, fakeHost.c_str(), c.trigModule, c.trigChannel,
                           123456, 1,         c.source,         c.pre,        mc,
                           ms};
    // The trigger time goes in and out: both sides start from the value the cycle call gave, and
    // both results are compared.
    int64_t memTrig = mt, memS0 = U;
    int memR0 = vdz_dts::sampling0TimingV1(mem, s, &memTrig, &memS0);
    long s0 = U;
    EXPECT_EQ(retrieveSampling0Timing(server().c_str(), false, c.clkKind, c.clkHost, c.trigModule,
                                      c.trigChannel, 123456, 1, c.source, c.pre, cycle, start,
                                      &trig, &s0),
              memR0);
    EXPECT_EQ(trig, memTrig);
    EXPECT_EQ(s0, memS0);
  }
}

// A count of -1 is refused with -11 before any output is written, which the 7s and the 5 show.
TEST_F(V1, ArrayCallsRefuseNegativeCountsAndHonourPrecision) {
  double d[3] = {7, 7, 7}, dc = 7, dt = 7;
  int clock = 0;
  const std::string s = server();
  EXPECT_EQ(retrieveGetDTSdatax2_ex(s.c_str(), "VME", "DTS1.lab", "DMOD0", "Trg1", "VME",
                                    "DTS1.lab", "DMOD0", "Dvd2", &clock, -1, 123456, 1, "External",
                                    "", "2", "10", 0, 1, 1, d, &dc, &dt),
            -11);
  EXPECT_EQ(d[0], 7);
  EXPECT_EQ(dc, 7);
  long adj = 5;
  EXPECT_EQ(
      retrieveGetDTStimeArray(s.c_str(), "VME", "DTS1.lab", "DMOD0", "Trg1", "VME", "DTS1.lab",
                              "DMOD0", "Dvd2", &clock, -1, 123456, 1, "External", "", "2", "10", 0,
                              "WE7271", "Finite", "Rising", "Rising", 2, 1, d, &dc, &dt, &dt, &adj),
      -11);
  EXPECT_EQ(adj, 5);

  // Cycle 1e6 ps, sample 0 at 189000000 ps (see DTSfakeSource.h), trigger 199000000 ps.
  ASSERT_EQ(retrieveGetDTSDataDBL2(s.c_str(), nullptr, d, "VME", "DTS1.lab", "DMOD0", "Trg1", "VME",
                                   "DTS1.lab", "DMOD0", "Dvd2", &clock, 3, 123456, 1, "External",
                                   "", "2", "10", 1, &dc, &dt),
            0);
  // Dvd2 has a period of 500000 ps, and interval 2 makes the cycle 1000000 ps. Sample 0 lies 10
  // pre-samples before the trigger: 199000000 - 10 x 1000000 = 189000000 ps. The first array
  // element is one cycle later, at 190000000 ps.
  EXPECT_EQ(dc, 1e-6);
  EXPECT_EQ(dt, 199000000 / 1e12);
  EXPECT_EQ(d[0], 190000000 / 1e12);
  EXPECT_EQ(d[2], 192000000 / 1e12);
  float f[3], fc, ft;
  ASSERT_EQ(retrieveGetDTSData2(s.c_str(), nullptr, f, "VME", "DTS1.lab", "DMOD0", "Trg1", "VME",
                                "DTS1.lab", "DMOD0", "Dvd2", &clock, 3, 123456, 1, "External", "",
                                "2", "10", 1, &fc, &ft),
            0);
  // The float call is expected to divide in float, both operands narrowed first. Narrowing a
  // double quotient instead could differ in the last bit and fail this exact comparison.
  EXPECT_EQ(fc, 1000000.0f / 1e12f);
  EXPECT_EQ(f[1], 191000000.0f / 1e12f);

  double times[2], cyc, trg, s0;
  ASSERT_EQ(retrieveGetDTStimeArray(s.c_str(), "VME", "DTS1.lab", "DMOD0", "Trg1", "VME",
                                    "DTS1.lab", "DMOD0", "Dvd2", &clock, 2, 123456, 1, "External",
                                    "", "2", "10", 1000, "WE7271", "Finite", "Rising", "Rising", 2,
                                    1, times, &cyc, &trg, &s0, &adj),
            0);
  EXPECT_EQ(adj, -3000000);
  // Only the last 2 of 1000 samples are asked for, so sample 0 moves on by 998 cycles to
  // 1187000000 ps. The first time adds the adjustment and one cycle: 1187000000 - 3000000 +
  // 1000000 = 1185000000 ps.
  EXPECT_EQ(s0, (189000000 + 998 * 1000000LL) / 1e12);
  EXPECT_EQ(times[0], (189000000 + 998 * 1000000LL - 3000000 + 1000000) / 1e12);
}

// Each link query holds the connection for its whole frame: another user closing the
// connection after its own use cannot cut a query off.
TEST_F(V1, LinkQueriesBesideOtherUsersOfTheConnection) {
  std::atomic<int> failures{0};
  std::atomic<bool> stop{false};
  const std::string s = server();
  Link warm;
  // One query alone first: if the row cannot be read at all, the test ends here, before any thread
  // exists that would have to be joined.
  ASSERT_EQ(warm.run("TimingDiag", 2, s), 0);
  std::thread lookup([&] {
    CIndexDBComm* c = CIndexDBComm::getInstance();
    // At most 200 rounds of opening and closing the shared connection, fewer if the queries finish
    // earlier.
    for (int i = 0; i < 200 && !stop; ++i) {
      if (c->open_begin() == 0) c->get_site_id("tkv");
      c->close_end();
    }
  });
  std::vector<std::thread> queries;
  for (int t = 0; t < 2; ++t)
    queries.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        Link l;
        // The pre-samples are checked as well as the result, so a query that answers 0 with
        // incomplete outputs also counts as a failure.
        if (l.run("TimingDiag", 2, s) != 0 || l.pre != 100) ++failures;
      }
    });
  // The queries are joined before stop is set, so the lookup thread is not told to end while they
  // still run. Both kinds must be joined, since destroying a joinable std::thread terminates the
  // process.
  for (auto& q : queries) q.join();
  stop = true;
  lookup.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
