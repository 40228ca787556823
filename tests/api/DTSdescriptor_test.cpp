// The descriptor's time axis over the gRPC double: channel parameters from the data
// double, timing answers from the fixture rows (DTSgrpcDouble.h). Hand-computed values:
// channel 1 is a WE7275 at 5 us (cycle 5000000 ps) with 100 pre-samples, triggered by
// channel 1 of DMOD0 (100000000 ps): sample 0 at 100000000 - 100 x 5000000 = -400000000 ps,
// first-sample adjustment -5000000 ps (internal clock with pre-samples: -C).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CParamSet.h"
#include "CarcChInfo.h"
#include "CretrieveDescriptor.h"
#include "DTSchannelTexts.h"
#include "DTSgrpcDouble.h"
#include "grpc_double.h"

namespace {

constexpr const char* kDiag = "TimingDiag";

class DescriptorTime : public ::testing::Test {
 protected:
  void SetUp() override {
    grpc.addService(&dts);
    ASSERT_NE(grpc.start(), 0);
    for (unsigned shot : {50000u, 56221u}) {
      grpc.setShotText(kDiag, shot, 1, shotText(shot));
      grpc.setChText(kDiag, shot, 1, 1, channelText(1, "Internal", "0", "5"));
      // Clock from channel 3 of DMOD0, whose base rate is 0.
      grpc.setChText(kDiag, shot, 1, 2, channelText(2, "External", "3", "5"));
      // ClockInterval 0: a cycle of 0.
      grpc.setChText(kDiag, shot, 1, 3, channelText(3, "Internal", "0", "0"));
      // The last 1000 of 3000 samples counted over the sub-shots.
      grpc.setChText(kDiag, shot, 1, 4, channelText(4, "Internal", "0", "5", "3000"));
      // A count over the sub-shots whose times leave 64 bits.
      grpc.setChText(kDiag, shot, 1, 5,
                     channelText(5, "Internal", "0", "5", "4000000000000000000"));
    }
    CretrieveDescriptor::SetCritical();
  }
  void TearDown() override {
    for (auto& d : open_) {
      d->Close();
      CretrieveDescriptor::deleteDescriptor(d->handle);
    }
    CretrieveDescriptor::monoQuorixDataClientRelease();
    setRetrieveProtocolV1();
    grpc.stop();
  }
  std::shared_ptr<CretrieveDescriptor> open(unsigned shot) {
    int h = 0;
    auto d = CretrieveDescriptor::newDescriptor(&h);
    std::string host = "127.0.0.1:" + std::to_string(grpc.port());
    d->SetDirect(kDiag, host.c_str(), ("tkv/TimingDiag/" + std::to_string(shot) + "/1").c_str(),
                 shot, 1, 443, 0);
    open_.push_back(d);
    EXPECT_EQ(d->Open(), 0);
    // The timing calls of this process follow V2 to the same double.
    setRetrieveProtocolV2(("grpc://" + host + "/tkv").c_str());
    return d;
  }

  struct Info {
    char texts[8][32];
    char clockSource[32];
    int clockValue = 0;
    long samples = -1, adjust = -1;
    int64_t cycle = 0, delay = 0, sample0 = 0;
  };
  int info(CretrieveDescriptor* d, int ch, Info* o, int precision = -1) {
    return d->TimeInfo(ch, o->texts[0], o->texts[1], o->texts[2], o->texts[3], o->texts[4],
                       o->texts[5], o->texts[6], o->texts[7], &o->clockValue, o->clockSource,
                       &o->samples, &o->cycle, &o->delay, &o->sample0, precision, &o->adjust);
  }

  // The service outlives the server that answers through it: members go in reverse order,
  // so the server stops (and its handler threads end) before the service is destroyed.
  DtsDouble dts;
  GrpcDouble grpc;
  std::vector<std::shared_ptr<CretrieveDescriptor>> open_;
};

TEST_F(DescriptorTime, InfoGivesTheChannelsTimesAndTexts) {
  auto d = open(56221);
  ASSERT_EQ(d->setChInfos(1), 0);
  Info o;
  ASSERT_EQ(info(d.get(), 1, &o), 0);
  EXPECT_EQ(o.cycle, 5000000);
  EXPECT_EQ(o.sample0, -400000000);
  EXPECT_EQ(o.delay, 100000000);  // sample 0 + 100 cycles: the trigger
  EXPECT_EQ(o.adjust, -5000000);
  EXPECT_EQ(o.samples, 1000);
  EXPECT_STREQ(o.texts[0], "VME");
  EXPECT_STREQ(o.texts[1], "DTS1.lab");
  EXPECT_STREQ(o.texts[3], "Trg1");
  EXPECT_STREQ(o.clockSource, "Internal");
  EXPECT_EQ(o.clockValue, 5000);

  double cycle = 0, delay = 0, s0 = 0;
  char t[8][32], cs[32];
  int cv;
  long n, adj;
  ASSERT_EQ(d->TimeInfo(1, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], &cv, cs, &n, &cycle,
                        &delay, &s0, 1, &adj),
            0);
  EXPECT_EQ(cycle, 5000000 / 1e12);
  EXPECT_EQ(s0, -400000000 / 1e12);
  float fc = 0, fd = 0, fs = 0;
  ASSERT_EQ(d->TimeInfo(1, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], &cv, cs, &n, &fc, &fd,
                        &fs, 0, &adj),
            0);
  EXPECT_EQ(fs, static_cast<float>(-400000000 / 1e12));  // the double quotient narrowed

  EXPECT_EQ(info(d.get(), 2, &o), -131);  // not the current channel
}

TEST_F(DescriptorTime, DataTimesFollowSample0AdjustmentAndCycle) {
  auto d = open(56221);
  ASSERT_EQ(d->setChInfos(1), 0);
  Info o;
  ASSERT_EQ(info(d.get(), 1, &o), 0);
  std::vector<double> times(5, 7.0);
  long count = -1;
  ASSERT_EQ(d->TimeData(1, times.data(), 3, &count, true), 0);
  ASSERT_EQ(count, 3);
  // t = sample 0 + 1 x cycle + adjustment, then one cycle a sample.
  EXPECT_EQ(times[0], static_cast<double>(-400000000) / 1e12);
  EXPECT_EQ(times[2], static_cast<double>(-400000000 + 2 * 5000000) / 1e12);
  EXPECT_EQ(times[3], 7.0);
  std::vector<float> f(2);
  ASSERT_EQ(d->TimeData(1, f.data(), 2, &count, false), 0);
  EXPECT_EQ(f[1], static_cast<float>(static_cast<double>(-395000000) / 1e12));
  EXPECT_EQ(d->TimeData(1, times.data(), 0, &count, true), 0);
  EXPECT_EQ(count, 0);
  std::vector<double> all(2000);
  ASSERT_EQ(d->TimeData(1, all.data(), 2000, &count, true), 0);
  EXPECT_EQ(count, 1000);  // never more than the channel's samples
  EXPECT_EQ(d->TimeData(2, all.data(), 10, &count, true), -131);
}

TEST_F(DescriptorTime, CycleFailureBecomesADescriptorCode) {
  auto d = open(56221);
  ASSERT_EQ(d->setChInfos(2), 0);
  EXPECT_EQ(d->makeChannelTimeParam(2, true), -9061);
  EXPECT_EQ(d->errorCode, -9061);
  Info o;
  EXPECT_EQ(info(d.get(), 2, &o), -132);
}

TEST_F(DescriptorTime, CycleOfZeroStaysUnset) {
  auto d = open(56221);
  ASSERT_EQ(d->setChInfos(3), 0);
  Info o;
  EXPECT_EQ(info(d.get(), 3, &o), -133);
  std::vector<double> t(4);
  long count = -1;
  EXPECT_EQ(d->TimeData(3, t.data(), 4, &count, true), -133);
  EXPECT_EQ(count, 0);
}

TEST_F(DescriptorTime, OlderShotsAskTheLinkQueryFirst) {
  auto d = open(50000);
  ASSERT_EQ(d->setChInfos(1), 0);
  int before = dts.calls.load();
  Info o;
  ASSERT_EQ(info(d.get(), 1, &o), 0);
  // The double knows no link for shot 50000: the link comes from the channel parameters.
  EXPECT_GT(dts.calls.load(), before);
  EXPECT_EQ(o.sample0, -400000000);
  EXPECT_STREQ(o.texts[2], "DMOD0");
}

TEST_F(DescriptorTime, OlderShotsTakeTheLinkWhenTheQueryKnowsIt) {
  auto d = open(50000);
  ASSERT_EQ(d->setChInfos(4), 0);
  Info o;
  ASSERT_EQ(info(d.get(), 4, &o), 0);
  // Trigger channel 6 from the link (50000000 ps), not "Trg1" of the parameters; the clock
  // texts are filled from the trigger's.
  EXPECT_STREQ(o.texts[3], "6");
  EXPECT_STREQ(o.texts[4], "VME");
  EXPECT_STREQ(o.texts[6], "DMOD0");
  EXPECT_EQ(o.sample0, 50000000 - 100 * 5000000LL + 2000 * 5000000LL);
}

TEST_F(DescriptorTime, LaterSamplesOfAShotCountedOverSubShots) {
  auto d = open(56221);
  ASSERT_EQ(d->setChInfos(4), 0);
  Info o;
  ASSERT_EQ(info(d.get(), 4, &o), 0);
  // Sample 0 of this sub-shot comes 2000 cycles after that of the whole count.
  EXPECT_EQ(o.sample0, -400000000 + 2000 * 5000000LL);
  std::vector<double> t(2);
  long count = 0;
  ASSERT_EQ(d->TimeData(4, t.data(), 2, &count, true), 0);
  ASSERT_EQ(count, 2);
  // Samples 2001 and 2002: sample 0 + 2001 cycles + adjustment.
  EXPECT_EQ(t[0], static_cast<double>(-400000000 + 2001 * 5000000LL - 5000000) / 1e12);
  EXPECT_EQ(t[1], static_cast<double>(-400000000 + 2002 * 5000000LL - 5000000) / 1e12);
}

TEST_F(DescriptorTime, TimesBeyond64BitsAreRefused) {
  auto d = open(56221);
  ASSERT_EQ(d->setChInfos(5), 0);
  Info o;
  o.sample0 = 7;
  EXPECT_EQ(info(d.get(), 5, &o), -9053);
  EXPECT_EQ(o.sample0, 7);
  std::vector<double> t(2, 7.0);
  long count = -1;
  EXPECT_EQ(d->TimeData(5, t.data(), 2, &count, true), -9053);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(t[0], 7.0);
}

TEST_F(DescriptorTime, ParametersOfAChannelWithoutParameterSet) {
  auto d = open(56221);
  char t[16][32];
  int cv = 0, result = -1, delay = 0;
  long samples = 0, sampled = 0;
  bool fr = true;
  double off = 5;
  EXPECT_EQ(d->ChTimeParameters(9, 1, 32, nullptr, nullptr, t[0], t[1], t[2], t[3], t[4], t[5],
                                t[6], t[7], &cv, &samples, t[8], t[9], t[10], t[11], &sampled,
                                &result, &fr, &off, t[12], t[13], &delay, t[14]),
            -999);
  EXPECT_FALSE(fr);
  EXPECT_EQ(off, 0);
  EXPECT_EQ(d->ChTimeParameters(1, 1, 32, nullptr, nullptr, t[0], t[1], t[2], t[3], t[4], t[5],
                                t[6], t[7], &cv, &samples, t[8], t[9], t[10], t[11], &sampled,
                                &result, &fr, &off, t[12], t[13], &delay, t[14]),
            0);
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(t[9], "5000ns");
  EXPECT_EQ(samples, 1000);
}

}  // namespace
