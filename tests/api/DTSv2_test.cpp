// The timing calls on V2 (the in-process gRPC double answering from the fixture rows) give
// what they give on V1 (the fixture database): equal texts and bit-identical arrays.
#include <gtest/gtest.h>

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

  // Runs f once on V1 and once on V2 and hands both results to check.
  template <typename F>
  static void both(F f) {
    setRetrieveProtocolV1();
    auto a = f(indexText());
    setRetrieveProtocolV2(grpcText().c_str());
    auto b = f(std::string("ignored: the recorded text is used"));
    setRetrieveProtocolV1();
    EXPECT_EQ(a, b);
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

TEST_F(V1andV2, LinkQueriesAgree) {
  both([](const std::string& srv) {
    char kind[32] = "", host[32] = "", module[32] = "", cs[32] = "", cm[32] = "keep";
    short trig = 0, clk = 0;
    int cv = 0, smp = 0, pre = 0, iv = 0, id = 0;
    int r = retrieveGetDTSinfox("TimingDiag", 123456, 1, 2, 2, srv.c_str(), kind, host, module,
                                &trig, &clk, &cv, &smp, cs, &pre, &iv, &id, cm);
    return join({std::to_string(r), kind, host, module, std::to_string(trig),
                 std::to_string(clk), std::to_string(cv), std::to_string(smp), cs,
                 std::to_string(pre), std::to_string(iv), std::to_string(id), cm});
  });
  both([](const std::string& srv) {
    char t[11][32];
    for (auto& s : t) std::strcpy(s, "keep");
    int cv = 0, smp = 0;
    int r = retrieveGetDTSinfoCLK("TimingDiag", 123456, 1, 3, 3, srv.c_str(), t[0], t[1], t[2],
                                  t[3], t[4], &cv, &smp, t[5], t[6], t[7], t[8], t[9], t[10]);
    std::string out = std::to_string(r) + std::to_string(cv) + std::to_string(smp);
    for (auto& s : t) out += std::string("|") + s;
    return out;
  });
  both([](const std::string& srv) {
    char t[5][32] = {"k", "k", "k", "k", "k"};
    short a = 0, b = 0;
    int c[7] = {};
    return retrieveGetDTSinfox("TimingDiag", 123456, 1, 20, 20, srv.c_str(), t[0], t[1], t[2], &a,
                               &b, &c[0], &c[1], t[3], &c[2], &c[3], &c[4], t[4]);
  });
}

struct Timing {
  const char *clkModule, *clkChannel, *trigChannel, *source, *rate, *interval, *pre;
  long count, total;
};

const Timing kTimings[] = {
    {"DMOD0", "Dvd2", "Trg1", "External", "", "2", "10", 100, 1000},
    {"DMOD0", "4", "Trg1", "External", "", "1", "3", 50, 0},
    {"DMODSS0", "1", "Trg1", "External", "", "1", "0", 7, 0},
    {"DMOD0", "", "Trg6", "Internal", "1000000Hz", "1", "100", 1000, 0},
    {"DMOD0", "", "Trg1", "Internal", "100ns", "3", "7", 33, 40},
    {"DMOD0", "3", "Trg1", "External", "", "1", "0", 5, 0},  // -61
};

TEST_F(V1andV2, CycleAndSample0Agree) {
  for (const Timing& t : kTimings) {
    SCOPED_TRACE(std::string(t.clkModule) + t.clkChannel + t.rate);
    both([&t](const std::string& srv) {
      int clock = 5;
      long c = INT64_MAX, s = INT64_MAX, tr = INT64_MAX, b = INT64_MAX, s0 = INT64_MAX;
      int r = retrieveSamplingCycle(srv.c_str(), "VME", "DTS1.lab", t.clkModule, t.clkChannel,
                                    "VME", "DTS1.lab", "DMOD0", t.trigChannel, &clock, 123456,
                                    1, t.source, t.rate, t.interval, &c, &s, &tr, &b);
      int r0 = r ? 1 : retrieveSampling0Timing(srv.c_str(), false, "VME", "DTS1.lab", "DMOD0",
                                               t.trigChannel, 123456, 1, t.source, t.pre, c, s,
                                               &tr, &s0);
      return join({std::to_string(r), std::to_string(r0), std::to_string(clock),
                   std::to_string(c), std::to_string(s), std::to_string(tr), std::to_string(b),
                   std::to_string(s0)});
    });
  }
}

TEST_F(V1andV2, ArraysAreBitIdentical) {
  for (const Timing& t : kTimings) {
    for (int precision : {0, 1}) {
      SCOPED_TRACE(std::string(t.clkModule) + t.clkChannel + t.rate + std::to_string(precision));
      both([&t, precision](const std::string& srv) {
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
            srv.c_str(), "VME", "DTS1.lab", "DMOD0", t.trigChannel, "VME", "DTS1.lab",
            t.clkModule, t.clkChannel, &clock, t.count, 123456, 1, t.source, t.rate, t.interval,
            t.pre, t.total, "PXI6115", "Finite", "Falling", "Rising", 3, precision, b.data(), &bc,
            &bt, &bs, &adj);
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
  struct { const char* text; const char *host, *db, *site; } cases[] = {
      {"db1/Site2::arch", "db1", "arch", "site2"}, {"db1/", "db1", "index", ""},
      {"db1", "db1", "index", "tkv"},              {"", "", "index", "tkv"},
      {nullptr, "", "index", "tkv"},               {"h::d/x", "h", "d/x", "tkv"}};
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
  struct { const char* text; const char* host; int port; const char* site; int tls; } cases[] = {
      {"grpcs://node:81/abc", "node", 81, "abc", 1}, {"grpc://node/", "node", 0, "tkv", 0},
      {"node:81", "node", 81, "tkv", -1},            {"https://n/s:82", "n", 82, "s", 1},
      {"http://n:x/s", "n", 0, "s", 0},              {"", "", 0, "tkv", -1}};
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
