// One channel of the fixture shot 123456 read by a V1 descriptor (test transfer server, timing
// rows from the fixture database) and by a V2 descriptor (gRPC double, timing answers from
// the same rows in memory): TimeInfo and TimeData give the same values, the arrays
// bit-identical.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CClientEnvironment.h"
#include "DefaultSettingsPath.h"
#include "CFerrydComm.h"
#include "CretrieveDescriptor.h"
#include "DTSchannelTexts.h"
#include "DTSgrpcDouble.h"
#include "grpc_double.h"
#include "line_peer.h"
#include "pg_fixture.h"

namespace {

constexpr const char* kDiag = "TimingDiag";
constexpr unsigned kShot = 123456;
const std::string kPath = "tkv/TimingDiag/123456/1";

struct Axis {
  int rc = 1;
  int64_t cycle = 0, delay = 0, sample0 = 0;
  long samples = 0, adjust = 0, count = 0;
  std::vector<double> d;
  std::vector<float> f;
  std::string texts;
  bool operator==(const Axis& o) const {
    return rc == o.rc && cycle == o.cycle && delay == o.delay && sample0 == o.sample0 &&
           samples == o.samples && adjust == o.adjust && count == o.count && texts == o.texts &&
           d.size() == o.d.size() && f.size() == o.f.size() &&
           std::memcmp(d.data(), o.d.data(), d.size() * sizeof(double)) == 0 &&
           std::memcmp(f.data(), o.f.data(), f.size() * sizeof(float)) == 0;
  }
};

Axis axisOf(CretrieveDescriptor* d, int ch) {
  Axis a;
  if (d->setChInfos(ch) != 0) return a;
  char t[9][32];
  int cv = 0;
  a.rc = d->TimeInfo(ch, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], &cv, t[8], &a.samples,
                     &a.cycle, &a.delay, &a.sample0, -1, &a.adjust);
  for (auto& s : t) a.texts += std::string(s) + "|";
  a.texts += std::to_string(cv);
  a.d.assign(1000, 0.0);
  a.f.assign(1000, 0.0f);
  long n = 0;
  a.rc += d->TimeData(ch, a.d.data(), 1000, &a.count, true);
  a.rc += d->TimeData(ch, a.f.data(), 1000, &n, false);
  return a;
}

class V1andV2Descriptors : public ::testing::Test {
 protected:
  void SetUp() override {
    vdz::setDefaultIniPath(VDZ_SOURCE_DIR "/etc/client.ini");
    // A descriptor opened directly has no index server of its own: the timing calls take it
    // from INDEXSERVERNAME.
    setenv("INDEXSERVERNAME", (vdz_test::pgHost() + "/tkv").c_str(), 1);
    ASSERT_NE(peer.start(), 0);
    grpc.addService(&dts);
    ASSERT_NE(grpc.start(), 0);
    CFerrydComm::TEST_PORT = peer.port();
    peer.setShotText(kPath, kDiag, kShot, 1, shotText(kShot));
    grpc.setShotText(kDiag, kShot, 1, shotText(kShot));
    const std::string texts[] = {channelText(1, "Internal", "0", "5"),
                                 channelText(2, "External", "Dvd2", "1"),
                                 channelText(3, "Internal", "0", "2", "3000")};
    for (int ch = 1; ch <= 3; ++ch) {
      peer.setChText(kPath, kDiag, kShot, 1, ch, texts[ch - 1], "s" + std::to_string(ch));
      grpc.setChText(kDiag, kShot, 1, ch, texts[ch - 1], "s" + std::to_string(ch));
    }
    CretrieveDescriptor::SetCritical();
  }
  void TearDown() override {
    for (auto& d : open_) {
      d->Close();
      CretrieveDescriptor::deleteDescriptor(d->handle);
    }
    CretrieveDescriptor::monoQuorixDataClientRelease();
    CFerrydComm::TEST_PORT = 0;
    setRetrieveProtocolV1();
    unsetenv("INDEXSERVERNAME");
  }
  std::shared_ptr<CretrieveDescriptor> open(bool v2) {
    int h = 0;
    auto d = CretrieveDescriptor::newDescriptor(&h);
    std::string host = v2 ? "127.0.0.1:" + std::to_string(grpc.port()) : "127.0.0.1";
    d->SetDirect(kDiag, host.c_str(), kPath.c_str(), kShot, 1, v2 ? 443 : 9825, 0);
    open_.push_back(d);
    EXPECT_EQ(d->Open(), 0);
    if (v2)
      setRetrieveProtocolV2(("grpc://" + host + "/tkv").c_str());
    else
      setRetrieveProtocolV1();
    return d;
  }

  LinePeer peer;
  // The service outlives the server that answers through it: members go in reverse order,
  // so the server stops (and its handler threads end) before the service is destroyed.
  DtsDouble dts;
  GrpcDouble grpc;
  std::vector<std::shared_ptr<CretrieveDescriptor>> open_;
};

TEST_F(V1andV2Descriptors, TimesAgreeBitForBit) {
  for (int ch = 1; ch <= 3; ++ch) {
    SCOPED_TRACE(ch);
    Axis v1 = axisOf(open(false).get(), ch);
    Axis v2 = axisOf(open(true).get(), ch);
    EXPECT_EQ(v1.rc, 0);
    EXPECT_TRUE(v1 == v2) << v1.sample0 << " " << v2.sample0 << " " << v1.texts << " " << v2.texts;
  }
  // The external clock of channel 2 starts after the trigger: sample 0 = clock start - cycle
  // - 100 cycles (clock start 200000000 ps, cycle 500000 ps).
  Axis v1 = axisOf(open(false).get(), 2);
  EXPECT_EQ(v1.cycle, 500000);
  EXPECT_EQ(v1.sample0, 200000000 - 500000 - 100 * 500000LL);
}

}  // namespace
