// Timing-module parameter sets on V2 (an in-process gRPC double of the module service)
// equal what V1 reads from the fixture database: the double answers with the line form of
// the V1 set, and the call must hand the same set, counts and texts back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "CClientEnvironment.h"
#include "DefaultSettingsPath.h"
#include "CParamSet.h"
#include "CretrieveDescriptor.h"
#include "DTSmodules.h"
#include "grpc_double.h"
#include "pg_fixture.h"
#include "quorix_dtsmodules.grpc.pb.h"
#include "voridevedoz.h"

namespace {

namespace qd = quorix::data;

class ModulesDouble : public qd::QuorixDtsModules::Service {
 public:
  std::mutex m;
  qd::DtsModuleRequest last;
  qd::DtsParametersReply parameters;
  qd::DtsParametersCountReply count;

  grpc::Status DtsParameters(grpc::ServerContext*, const qd::DtsModuleRequest* r,
                             qd::DtsParametersReply* out) override {
    std::lock_guard<std::mutex> g(m);
    last = *r;
    *out = parameters;
    return grpc::Status::OK;
  }
  grpc::Status DtsParametersCount(grpc::ServerContext*, const qd::DtsModuleRequest* r,
                                  qd::DtsParametersCountReply* out) override {
    std::lock_guard<std::mutex> g(m);
    last = *r;
    *out = count;
    return grpc::Status::OK;
  }
};

class ModulesV1V2 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vdz::setDefaultIniPath(VDZ_SOURCE_DIR "/etc/client.ini");
    service = new GrpcDouble();
    modules = new ModulesDouble();
    service->addService(modules);
    port = service->start();
  }
  static void TearDownTestSuite() {
    CretrieveDescriptor::monoQuorixDataClientRelease();
    service->stop();
    delete service;
    delete modules;
  }
  void SetUp() override {
    ASSERT_GT(port, 0);
    ASSERT_FALSE(vdz_test::pgHost().empty());
  }
  void TearDown() override { setRetrieveProtocolV1(); }
  static std::string grpcText() { return "grpc://127.0.0.1:" + std::to_string(port) + "/tkv"; }
  static std::string indexText() { return vdz_test::pgHost() + "/tkv"; }

  static GrpcDouble* service;
  static ModulesDouble* modules;
  static int port;
};

GrpcDouble* ModulesV1V2::service = nullptr;
ModulesDouble* ModulesV1V2::modules = nullptr;
int ModulesV1V2::port = 0;

// Names, values and type codes of a set. The line form writes a 64-bit integer that fits
// 32 bits with the 32-bit code, so a V2 set reads such values back as type 4: the V1
// code 7 of a value within 32 bits is written as 4 here.
std::string lines(const CParamSet& s) {
  std::string all;
  for (int i = 0; i < s.GetParamCount(); ++i) {
    char name[64], value[128];
    int type = 0;
    s.GetParam(i, name, sizeof name, value, sizeof value, &type);
    long long v = std::atoll(value);
    if (type == 7 && v >= INT32_MIN && v <= INT32_MAX) type = 4;
    all += std::string(name) + "=" + value + ":" + std::to_string(type) + "\n";
  }
  return all;
}

TEST_F(ModulesV1V2, ParameterSetIsTheSameOnBoth) {
  struct Case {
    const char *host, *module;
    unsigned shot;
    unsigned short ch;
  } cases[] = {{"DTS1.lab", "DMOD0", 123456, 1}, {"dts10.lab", "NONAME", 123457, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + std::to_string(c.ch));
    setRetrieveProtocolV1();
    CParamSet v1;
    ASSERT_EQ(getDTSParameters(indexText().c_str(), c.host, c.module, c.shot, 1, c.ch, v1), 0);
    {
      std::lock_guard<std::mutex> g(modules->m);
      modules->parameters.set_result(0);
      modules->parameters.set_text(v1.GetString());
    }
    setRetrieveProtocolV2(grpcText().c_str());
    CParamSet v2;
    ASSERT_EQ(getDTSParameters("ignored", c.host, c.module, c.shot, 1, c.ch, v2), 0);
    EXPECT_EQ(lines(v2), lines(v1));
    std::lock_guard<std::mutex> g(modules->m);
    EXPECT_EQ(modules->last.host(), c.host);
    EXPECT_EQ(modules->last.module(), c.module);
    EXPECT_EQ(modules->last.shot(), c.shot);
    EXPECT_EQ(modules->last.sub(), 1u);
    EXPECT_EQ(modules->last.channel(), c.ch);
  }
  // The list form reads the same set on V2.
  setRetrieveProtocolV2(grpcText().c_str());
  std::vector<char> names(3 * 64), values(3 * 128);
  int types[3] = {0, 0, 0};
  ASSERT_EQ(retrieveGetDTSParameters2("ignored", "dts10.lab", "NONAME", 123457, 1, 8, 3,
                                      names.data(), values.data(), types),
            0);
  EXPECT_STREQ(&names[0], "Shot");
  EXPECT_STREQ(&values[0], "123457");
  // The service's own result comes back unchanged, the set stays empty.
  {
    std::lock_guard<std::mutex> g(modules->m);
    modules->parameters.set_result(-13);
  }
  CParamSet none;
  EXPECT_EQ(getDTSParameters("ignored", "DTS1.lab", "DMOD0", 123456, 1, 99, none), -13);
  EXPECT_EQ(none.GetParamCount(), 0);
}

TEST_F(ModulesV1V2, ParameterCountIsTheSameOnBoth) {
  setRetrieveProtocolV1();
  short c1 = 0;
  unsigned f1 = 3, l1 = 0;
  char m1[64] = "";
  ASSERT_EQ(retrieveGetDTSParametersCount(indexText().c_str(), "dts10.lab", "NONAME", 123457, 1,
                                          &c1, &f1, &l1, m1),
            0);
  {
    std::lock_guard<std::mutex> g(modules->m);
    modules->count.set_result(0);
    modules->count.set_count(c1);
    modules->count.set_first_ch(f1);
    modules->count.set_last_ch(l1);
    modules->count.set_module(m1);
  }
  setRetrieveProtocolV2(grpcText().c_str());
  short c2 = 0;
  unsigned f2 = 3, l2 = 0;
  char m2[64] = "";
  ASSERT_EQ(
      retrieveGetDTSParametersCount("ignored", "dts10.lab", "NONAME", 123457, 1, &c2, &f2, &l2, m2),
      0);
  EXPECT_EQ(c2, c1);
  EXPECT_EQ(f2, f1);
  EXPECT_EQ(l2, l1);
  EXPECT_STREQ(m2, m1);
  {
    std::lock_guard<std::mutex> g(modules->m);
    EXPECT_EQ(modules->last.first_ch(), 3u);
    EXPECT_EQ(modules->last.last_ch(), 0u);
    modules->count.set_result(-54);
  }
  c2 = 9;
  std::strcpy(m2, "keep");
  EXPECT_EQ(
      retrieveGetDTSParametersCount("ignored", "dts10.lab", "NOPE", 123457, 1, &c2, &f2, &l2, m2),
      -54);
  EXPECT_EQ(c2, 0);
  EXPECT_STREQ(m2, "keep");
}

}  // namespace
