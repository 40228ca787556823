// The timing calls on V1 (the fixture database) and on V2 (the in-process gRPC double
// answering from the same fixture rows) each give the hand-computed values of the fixture:
// exact texts, picosecond values and bit-exact arrays.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CClientEnvironment.h"
#include "DefaultSettingsPath.h"
#include "CretrieveDescriptor.h"
#include "DTSframe.h"
#include "DTSgrpcDouble.h"
#include "DTSretrieve.h"
#include "grpc_double.h"
#include "pg_fixture.h"

namespace {

class V1andV2 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vdz::setDefaultIniPath(VDZ_SOURCE_DIR "/etc/client.ini");
    service = new GrpcDouble();
    dts = new DtsDouble();
    service->addService(dts);
    port = service->start();
  }
  static void TearDownTestSuite() {
    CretrieveDescriptor::monoQuorixDataClientRelease();
    service->stop();
    delete service;
    delete dts;
  }
  void SetUp() override { ASSERT_GT(port, 0); }
  void TearDown() override { setRetrieveProtocolV1(); }

  static std::string grpcText() { return "grpc://127.0.0.1:" + std::to_string(port) + "/tkv"; }
  static std::string indexText() { return vdz_test::pgHost() + "/tkv"; }

  // Runs f once on V1 and once on V2; each must give the expected result.
  template <typename T, typename F>
  static void both(const T& expected, F f) {
    setRetrieveProtocolV1();
    EXPECT_EQ(f(indexText()), expected) << "on V1";
    setRetrieveProtocolV2(grpcText().c_str());
    EXPECT_EQ(f(std::string("ignored: the recorded text is used")), expected) << "on V2";
    setRetrieveProtocolV1();
  }

  static GrpcDouble* service;
  static DtsDouble* dts;
  static int port;
};

GrpcDouble* V1andV2::service = nullptr;
DtsDouble* V1andV2::dts = nullptr;
int V1andV2::port = 0;

std::string join(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts) out += p + "|";
  return out;
}

TEST_F(V1andV2, LinkQueriesGiveTheFixtureLink) {
  // Channels 1 to 4: "VME-DTS" normalised to VME, trigger "1", clock "Dvd2" (0 as a number),
  // external clock 7, sampling 1000, comment "PreSample 100 SampInterval 0" (interval 0 reads
  // as 1); no ClkDTS token, so the clock host id is 0 and the clock module keeps its content.
  both(std::string("0|VME|DTS1.lab|DMOD0|1|0|7|1000|External|100|1|0|keep|"),
       [](const std::string& srv) {
         char kind[32] = "", host[32] = "", module[32] = "", cs[32] = "", cm[32] = "keep";
         short trig = 0, clk = 0;
         int cv = 0, smp = 0, pre = 0, iv = 0, id = 0;
         int r = retrieveGetDTSinfox("TimingDiag", 123456, 1, 2, 2, srv.c_str(), kind, host, module,
                                     &trig, &clk, &cv, &smp, cs, &pre, &iv, &id, cm);
         return join({std::to_string(r), kind, host, module, std::to_string(trig),
                      std::to_string(clk), std::to_string(cv), std::to_string(smp), cs,
                      std::to_string(pre), std::to_string(iv), std::to_string(id), cm});
       });
  // The same link as texts: the values of the comment as written, the ClkDTS outputs kept.
  both(std::string("0|7|1000|VME|DTS1.lab|DMOD0|1|Dvd2|External|100|0|keep|keep|keep"),
       [](const std::string& srv) {
         char t[11][32];
         for (auto& s : t) std::strcpy(s, "keep");
         int cv = 0, smp = 0;
         int r = retrieveGetDTSinfoCLK("TimingDiag", 123456, 1, 3, 3, srv.c_str(), t[0], t[1], t[2],
                                       t[3], t[4], &cv, &smp, t[5], t[6], t[7], t[8], t[9], t[10]);
         std::string out = join({std::to_string(r), std::to_string(cv), std::to_string(smp)});
         out.pop_back();
         for (auto& s : t) out += std::string("|") + s;
         return out;
       });
  // No link row covers channel 20: -54 and the outputs untouched but for the pre-samples,
  // interval and clock host id, preset to 0, 1 and 0.
  both(std::string("-54|k|k|k|k|k|0|0|0|0|0|1|0|0|0|"), [](const std::string& srv) {
    char t[5][32] = {"k", "k", "k", "k", "k"};
    short a = 0, b = 0;
    int c[7] = {};
    int r = retrieveGetDTSinfox("TimingDiag", 123456, 1, 20, 20, srv.c_str(), t[0], t[1], t[2], &a,
                                &b, &c[0], &c[1], t[3], &c[2], &c[3], &c[4], t[4]);
    std::string out = std::to_string(r) + "|";
    for (auto& s : t) out += std::string(s) + "|";
    out += std::to_string(a) + "|" + std::to_string(b) + "|";
    for (int v : c) out += std::to_string(v) + "|";
    return out;
  });
}

constexpr int64_t kNone = INT64_MAX;

// A channel timing of the fixture shot and what it gives, by hand from the module rows
// (DTSfakeSource.h): codes, the clock value after the call and the picosecond values.
struct Timing {
  const char *clkModule, *clkChannel, *trigChannel, *source, *rate, *interval, *pre;
  long count, total;
  int code, clock;
  int64_t cycle, clockStart, trigger, base, sample0;
  int64_t adjust;  // PXI6115, "Finite", "Falling" then "Rising" edge, 3 ticks of delay
};

const Timing kTimings[] = {
    // DMOD0 ch2 clock: +2000 ticks, period 500000 x 2; the trigger (ch1, 100000000) comes
    // before the clock start, so it moves to clock start - cycle.
    {"DMOD0", "Dvd2", "Trg1", "External", "", "2", "10", 100, 1000, 0, 5, 1000000, 200000000,
     199000000, 500000, 189000000, -750000},
    // DMOD0 ch4 clock: -1000 ticks, period 1000000.
    {"DMOD0", "4", "Trg1", "External", "", "1", "3", 50, 0, 0, 5, 1000000, -100000000, 100000000,
     1000000, 97000000, -500000},
    // FPGA module: 100 ticks of delay and 50 of delay-line preset at 100 MHz.
    {"DMODSS0", "1", "Trg1", "External", "", "1", "0", 7, 0, 0, 5, 100000, 1500000, 100000000,
     100000, 100000000, -50000},
    // Internal clocks: a frequency and a period text set the clock value.
    {"DMOD0", "", "Trg6", "Internal", "1000000Hz", "1", "100", 1000, 0, 0, 1000, 1000000, kNone,
     50000000, 1000000, -50000000, -1000000},
    {"DMOD0", "", "Trg1", "Internal", "100ns", "3", "7", 33, 40, 0, 100, 300000, kNone, 100000000,
     100000, 97900000, -300000},
    // ch3 has base_rate 0.
    {"DMOD0", "3", "Trg1", "External", "", "1", "0", 5, 0, -61, 5, kNone, kNone, kNone, kNone,
     kNone, 0},
};

TEST_F(V1andV2, CycleAndSample0GiveTheFixtureTimes) {
  for (const Timing& t : kTimings) {
    SCOPED_TRACE(std::string(t.clkModule) + t.clkChannel + t.rate);
    const std::string expected =
        join({std::to_string(t.code), std::to_string(t.code ? 1 : 0), std::to_string(t.clock),
              std::to_string(t.cycle), std::to_string(t.clockStart), std::to_string(t.trigger),
              std::to_string(t.base), std::to_string(t.sample0)});
    both(expected, [&t](const std::string& srv) {
      int clock = 5;
      long c = INT64_MAX, s = INT64_MAX, tr = INT64_MAX, b = INT64_MAX, s0 = INT64_MAX;
      int r = retrieveSamplingCycle(srv.c_str(), "VME", "DTS1.lab", t.clkModule, t.clkChannel,
                                    "VME", "DTS1.lab", "DMOD0", t.trigChannel, &clock, 123456, 1,
                                    t.source, t.rate, t.interval, &c, &s, &tr, &b);
      int r0 =
          r ? 1
            : retrieveSampling0Timing(srv.c_str(), false, "VME", "DTS1.lab", "DMOD0", t.trigChannel,
                                      123456, 1, t.source, t.pre, c, s, &tr, &s0);
      return join({std::to_string(r), std::to_string(r0), std::to_string(clock), std::to_string(c),
                   std::to_string(s), std::to_string(tr), std::to_string(b), std::to_string(s0)});
    });
  }
}

// The bytes of one output cell of 8 bytes: the seconds of a picosecond count as a float
// (then 4 zero bytes) or as a double.
std::string seconds(int64_t ps, int precision) {
  std::string cell(sizeof(double), '\0');
  if (precision) {
    const double v = static_cast<double>(ps) / 1e12;
    std::memcpy(&cell[0], &v, sizeof v);
  } else {
    const float v = static_cast<float>(ps) / 1e12f;
    std::memcpy(&cell[0], &v, sizeof v);
  }
  return cell;
}

// A time array of count elements in an array of count doubles: floats fill its first half.
std::string timeArray(const Timing& t, int64_t first, int precision) {
  std::string out;
  for (long i = 0; i < t.count; ++i) {
    const std::string cell = seconds(first + (i + 1) * t.cycle, precision);
    out.append(cell, 0, precision ? sizeof(double) : sizeof(float));
  }
  out.resize(static_cast<size_t>(t.count) * sizeof(double), '\0');
  return out;
}

TEST_F(V1andV2, ArraysAreTheFixtureTimesBitForBit) {
  for (const Timing& t : kTimings) {
    for (int precision : {0, 1}) {
      SCOPED_TRACE(std::string(t.clkModule) + t.clkChannel + t.rate + std::to_string(precision));
      std::string expected = std::to_string(t.code) + std::to_string(t.code) +
                             std::to_string(t.clock) + "|" + std::to_string(t.adjust) + "|";
      if (t.code == 0) {
        // A total beyond the count moves the array onto the last count samples.
        const int64_t s0 = t.sample0 + (t.total > t.count ? (t.total - t.count) * t.cycle : 0);
        const int64_t trigger = std::atol(t.pre) * t.cycle + s0;
        expected += timeArray(t, s0, precision) + timeArray(t, s0 + t.adjust, precision) +
                    seconds(t.cycle, precision) + seconds(trigger, precision) +
                    seconds(s0, precision);
      } else {
        expected += std::string(static_cast<size_t>(2 * t.count + 3) * sizeof(double), '\0');
      }
      both(expected, [&t, precision](const std::string& srv) {
        std::vector<double> a(static_cast<size_t>(t.count), 0.0);
        double cycle = 0, trig = 0;
        int clock = 5;
        int r = retrieveGetDTSdatax2_ex(srv.c_str(), "VME", "DTS1.lab", "DMOD0", t.trigChannel,
                                        "VME", "DTS1.lab", t.clkModule, t.clkChannel, &clock,
                                        t.count, 123456, 1, t.source, t.rate, t.interval, t.pre,
                                        t.total, 1, precision, a.data(), &cycle, &trig);
        std::vector<double> b(static_cast<size_t>(t.count), 0.0);
        double bc = 0, bt = 0, bs = 0;
        long adj = 0;
        int rb = retrieveGetDTStimeArray(
            srv.c_str(), "VME", "DTS1.lab", "DMOD0", t.trigChannel, "VME", "DTS1.lab", t.clkModule,
            t.clkChannel, &clock, t.count, 123456, 1, t.source, t.rate, t.interval, t.pre, t.total,
            "PXI6115", "Finite", "Falling", "Rising", 3, precision, b.data(), &bc, &bt, &bs, &adj);
        std::string bytes(reinterpret_cast<const char*>(a.data()), a.size() * sizeof(double));
        bytes.append(reinterpret_cast<const char*>(b.data()), b.size() * sizeof(double));
        bytes.append(reinterpret_cast<const char*>(&cycle), sizeof cycle);
        bytes.append(reinterpret_cast<const char*>(&trig), sizeof trig);
        bytes.append(reinterpret_cast<const char*>(&bs), sizeof bs);
        return std::to_string(r) + std::to_string(rb) + std::to_string(clock) + "|" +
               std::to_string(adj) + "|" + bytes;
      });
    }
  }
  EXPECT_GT(dts->calls.load(), 0);
}

TEST(ServerTexts, IndexServerParts) {
  struct {
    const char* text;
    const char *host, *db, *site;
  } cases[] = {{"db1/Site2::arch", "db1", "arch", "site2"},
               {"db1/", "db1", "index", ""},
               {"db1", "db1", "index", "tkv"},
               {"", "", "index", "tkv"},
               {nullptr, "", "index", "tkv"},
               {"h::d/x", "h", "d/x", "tkv"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    std::string host, db, site;
    parseIndexServer(c.text, &host, &db, &site);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(db, c.db);
    EXPECT_EQ(site, c.site);
  }
}

TEST(ServerTexts, GrpcServerParts) {
  struct {
    const char* text;
    const char* host;
    int port;
    const char* site;
    int tls;
  } cases[] = {{"grpcs://node:81/abc", "node", 81, "abc", 1},
               {"grpc://node/", "node", 0, "tkv", 0},
               {"node:81", "node", 81, "tkv", -1},
               {"https://n/s:82", "n", 82, "s", 1},
               {"http://n:x/s", "n", 0, "s", 0},
               {"", "", 0, "tkv", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string host, site;
    int port = -5, tls = -1;
    EXPECT_TRUE(parseGrpcServer(c.text, &host, &port, &site, &tls));
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(site, c.site);
    EXPECT_EQ(tls, c.tls);
  }
  std::string host, site;
  int port = 1, tls = -1;
  EXPECT_FALSE(parseGrpcServer(nullptr, &host, &port, &site, &tls));
  EXPECT_EQ(port, 0);
}

}  // namespace
