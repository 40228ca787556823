// Experiment- and trigger-time ranges through the descriptor's time description, over the
// gRPC double with the timing answers of DTSgrpcDouble.h: channel 1 samples every 5 us
// (5000000 ps), sample 0 at -400000000 ps, first-sample adjustment -5000000 ps, 100
// pre-samples, 1000 samples. Sample k (from 1) lies at -405000000 + k x 5000000 ps.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CarcChInfo.h"
#include "CretrieveDescriptor.h"
#include "DTSchannelTexts.h"
#include "DTSgrpcDouble.h"
#include "grpc_double.h"

namespace {

constexpr const char* kDiag = "TimingDiag";
constexpr unsigned kShot = 56221;

class TimeRange : public ::testing::Test {
 protected:
  void SetUp() override {
    grpc.addService(&dts);
    ASSERT_NE(grpc.start(), 0);
    grpc.setShotText(kDiag, kShot, 1, shotText(kShot));
    grpc.setChText(kDiag, kShot, 1, 1, channelText(1, "Internal", "0", "5"));
    CretrieveDescriptor::SetCritical();
  }
  void TearDown() override {
    if (d_) {
      d_->Close();
      CretrieveDescriptor::deleteDescriptor(d_->handle);
    }
    CretrieveDescriptor::monoQuorixDataClientRelease();
    setRetrieveProtocolV1();
    grpc.stop();
  }
  CretrieveDescriptor* open() {
    int h = 0;
    d_ = CretrieveDescriptor::newDescriptor(&h);
    const std::string host = "127.0.0.1:" + std::to_string(grpc.port());
    d_->SetDirect(kDiag, host.c_str(), ("tkv/TimingDiag/" + std::to_string(kShot) + "/1").c_str(),
                  kShot, 1, 443, 0);
    EXPECT_EQ(d_->Open(), 0);
    setRetrieveProtocolV2(("grpc://" + host + "/tkv").c_str());
    return d_.get();
  }

  // The service outlives the server that answers through it: members go in reverse order,
  // so the server stops (and its handler threads end) before the service is destroyed.
  DtsDouble dts;
  GrpcDouble grpc;
  std::shared_ptr<CretrieveDescriptor> d_;
};

TEST_F(TimeRange, time_ranges_become_sample_ranges) {
  const struct {
    const char* what;
    int type;
    const char* text;
    int rc;
    long first, last;
  } cases[] = {
      {"experiment 0 to 50 us", 1, "0:50us", 0, 81, 91},
      {"experiment from between two samples rounds up", 1, "1:50us", 0, 82, 91},
      {"experiment in milliseconds to the end", 1, "4.5:ms", 0, 981, 1000},
      {"experiment from before the first sample", 1, ":0.19ms", 0, 1, 119},
      {"experiment wholly before the first sample", 1, ":-406us", -130, 0, 0},
      {"experiment wholly after the last sample", 1, "5:ms", -130, 0, 0},
      {"trigger 0 to 50 us counts from the pre-samples", 2, "0:50us", 0, 101, 111},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CretrieveDescriptor* d = open();
    ASSERT_EQ(0, d->SetTimeRange(c.type, c.text));
    EXPECT_EQ(c.rc, d->setChInfos(1));
    long f = 0, l = 0;
    if (c.rc == 0) {
      ASSERT_EQ(0, d->GetRetrieveNo(1, &f, &l));
      EXPECT_EQ(c.first, f);
      EXPECT_EQ(c.last, l);
      EXPECT_EQ(2 * (c.last - c.first + 1), d->chInfo->dataLength);
    } else {
      EXPECT_EQ(-2, d->GetRetrieveNo(1, &f, &l));
    }
    d->Close();
    CretrieveDescriptor::deleteDescriptor(d->handle);
    d_.reset();
  }
}

// The time axis of a ranged channel starts at the range's first sample.
TEST_F(TimeRange, times_follow_the_range) {
  CretrieveDescriptor* d = open();
  ASSERT_EQ(0, d->SetTimeRange(1, "0:50us"));
  ASSERT_EQ(0, d->setChInfos(1));
  std::vector<double> times(20, 7.0);
  long count = -1;
  ASSERT_EQ(0, d->TimeData(1, times.data(), 20, &count, true));
  ASSERT_EQ(11, count);
  EXPECT_EQ(0.0, times[0]);
  EXPECT_EQ(50000000 / 1e12, times[10]);
  EXPECT_EQ(7.0, times[11]);
}

}  // namespace
