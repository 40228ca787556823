// The timing calls of the C interface over the gRPC double with its timing service: each
// hands the descriptor's values through in their places. Channel 1 of shot 56221 is a
// WE7275 at 5 us (cycle 5000000 ps) with 100 pre-samples triggered at 100000000 ps: sample 0
// at -400000000 ps, first-sample adjustment -5000000 ps, 1000 samples. The four times
// differ, so outputs that changed places would show.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CretrieveDescriptor.h"
#include "DTSchannelTexts.h"
#include "DTSgrpcDouble.h"
#include "grpc_double.h"
#include "voridevedoz.h"

namespace {

constexpr const char* kDiag = "TimingDiag";
constexpr unsigned kShot = 56221;

class TimingCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    grpc.addService(&dts);
    ASSERT_NE(grpc.start(), 0);
    grpc.setShotText(kDiag, kShot, 1, shotText(kShot));
    grpc.setChText(kDiag, kShot, 1, 1, channelText(1, "Internal", "0", "5"));
    grpc.setChText(kDiag, kShot, 1, 2, channelText(2, "External", "3", "5"));
    CretrieveDescriptor::SetCritical();
    int h = 0;
    d = CretrieveDescriptor::newDescriptor(&h);
    ASSERT_TRUE(d);
    std::string host = "127.0.0.1:" + std::to_string(grpc.port());
    d->SetDirect(kDiag, host.c_str(), ("tkv/TimingDiag/" + std::to_string(kShot) + "/1").c_str(),
                 kShot, 1, 443, 0);
    ASSERT_EQ(d->Open(), 0);
    setRetrieveProtocolV2(("grpc://" + host + "/tkv").c_str());
    handle = d->handle;
  }
  void TearDown() override {
    d->Close();
    CretrieveDescriptor::deleteDescriptor(d->handle);
    CretrieveDescriptor::monoQuorixDataClientRelease();
    setRetrieveProtocolV1();
    grpc.stop();
  }

  // The service outlives the server that answers through it: members go in reverse order,
  // so the server stops (and its handler threads end) before the service is destroyed.
  DtsDouble dts;
  GrpcDouble grpc;
  std::shared_ptr<CretrieveDescriptor> d;
  int handle = 0;
};

TEST_F(TimingCalls, TimeInfoFormsHandTheTimesOutInTheirPlaces) {
  long dataLength = 0;
  ASSERT_EQ(retrieveChInfo_ex(handle, 1, &dataLength, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, 0),
            0);
  char t[9][32] = {};
  int clockValue = 0;
  long samples = -1, adjust = -1;
  int64_t cycle = 0, delay = 0, sample0 = 0;
  ASSERT_EQ(retrieveTimeInfo2(handle, 1, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7],
                              &clockValue, t[8], &samples, &cycle, &delay, &sample0, -1, &adjust),
            0);
  EXPECT_EQ(cycle, 5000000);
  EXPECT_EQ(delay, 100000000);
  EXPECT_EQ(sample0, -400000000);
  EXPECT_EQ(adjust, -5000000);
  EXPECT_EQ(samples, 1000);
  EXPECT_EQ(clockValue, 5000);
  EXPECT_STREQ(t[0], "VME");
  EXPECT_STREQ(t[3], "Trg1");
  EXPECT_STREQ(t[8], "Internal");

  char u[9][32] = {};
  double c = 0, dl = 0, s0 = 0;
  long n = -1;
  ASSERT_EQ(retrieveTimeInfo(handle, 1, u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7], &clockValue,
                             u[8], &n, &c, &dl, &s0, 1),
            0);
  EXPECT_EQ(c, 5000000 / 1e12);
  EXPECT_EQ(dl, 100000000 / 1e12);
  EXPECT_EQ(s0, -400000000 / 1e12);
  EXPECT_EQ(n, 1000);
  for (int i = 0; i < 9; ++i) EXPECT_STREQ(u[i], t[i]) << i;

  // Channel 2 is not the current channel.
  EXPECT_EQ(retrieveTimeInfo(handle, 2, u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7], &clockValue,
                             u[8], &n, &c, &dl, &s0, 1),
            -131);
}

TEST_F(TimingCalls, TimeDataWritesDoublesOrFloatsUpToTheCapacity) {
  ASSERT_EQ(d->setChInfos(1), 0);
  char t[9][32] = {};
  int clockValue = 0;
  long samples = -1;
  int64_t cycle = 0, delay = 0, sample0 = 0;
  ASSERT_EQ(retrieveTimeInfo(handle, 1, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], &clockValue,
                             t[8], &samples, &cycle, &delay, &sample0, -1),
            0);
  std::vector<double> times(5, 7.0);
  long count = -1;
  ASSERT_EQ(retrieveTimeData(handle, 1, times.data(), 3, &count, 1), 0);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(times[0], static_cast<double>(-400000000) / 1e12);
  EXPECT_EQ(times[2], static_cast<double>(-400000000 + 2 * 5000000) / 1e12);
  EXPECT_EQ(times[3], 7.0);  // nothing past the capacity

  // asDouble 0: floats, packed into the same memory.
  std::vector<float> f(4, 7.0f);
  ASSERT_EQ(retrieveTimeData(handle, 1, reinterpret_cast<double*>(f.data()), 2, &count, 0), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(f[1], static_cast<float>(static_cast<double>(-395000000) / 1e12));
  EXPECT_EQ(f[2], 7.0f);
  EXPECT_EQ(retrieveTimeData(handle, 1, nullptr, 0, &count, 1), 0);
  EXPECT_EQ(count, 0);
}

}  // namespace
