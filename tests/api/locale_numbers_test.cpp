// A calling program under a decimal-comma locale (it called setlocale(LC_ALL, "")) gets the
// same codes, counts and values as under "C": physical values from a channel's
// VResolution and VOffset and from samples written as texts, an open with a time range of decimal
// seconds, and the time axis of a channel whose pre-trigger samples come from a decimal
// ReferenceOfPosition. Over the gRPC doubles: DMOD0 channel 1 of DTS1.lab triggers at 100000000 ps
// (DTSgrpcDouble.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "CParamSet.h"
#include "CretrieveDescriptor.h"
#include "DTSchannelTexts.h"
#include "DTSgrpcDouble.h"
#include "comma_locale.h"
#include "grpc_double.h"
#include "voridevedoz.h"

namespace {

using vdz_test::kComma;
using vdz_test::ProcessLocale;

constexpr const char* kDiag = "TimingDiag";
constexpr unsigned kShot = 56221;
constexpr int kSamples = 1000;

struct Param {
  const char* name;
  const char* value;
  int code;
};

// The parameter text of channel ch of sub-shot 1: its number, then params.
std::string channelParams(int ch, std::initializer_list<Param> params) {
  CParamSet s;
  s.setName("Ch");
  s.AddParam("SubShot", "1", 4);
  s.AddParam("ChannelNumber", std::to_string(ch).c_str(), 4);
  for (const Param& p : params) s.AddParam(p.name, p.value, p.code);
  return s.GetString();
}

// Channel 1: a PXI6133 channel of 1000 16-bit samples every 4 us (interval 80 of the 20 MHz
// base), 255 of them (ReferenceOfPosition 25.5 %) before the trigger, 0.00025 V a step from
// -0.125 V.
std::string pxiChannelText() {
  return channelParams(1, {{"ModuleType", "PXI6133", 1},
                           {"DataLength(byte)", "2000", 7},
                           {"Resolution(bit)", "16", 4},
                           {"VResolution", "0.00025", 1},
                           {"VOffset", "-0.125", 1},
                           {"DTSsource", "VME", 1},
                           {"DTShostID", "DTS1.lab", 1},
                           {"DTSmoduleID", "DMOD0", 1},
                           {"DTStriggerChannel", "Trg1", 1},
                           {"DTSClockChannel", "0", 1},
                           {"DTSuserDefinedClock", "0", 4},
                           {"MeasureMode", "Finite", 1},
                           {"TriggerType", "Digital", 1},
                           {"SamplingTimeBase", "InternalClock(20MHz)", 1},
                           {"SamplingInterval", "80", 1},
                           {"ReferenceOfPosition", "25.5", 1}});
}

// Channel 2: three samples written as 12-character texts.
const char kSampleTexts[] = "   1.2345e-3        -2.5      0.0625";

std::string textChannelText() {
  return channelParams(2, {{"ModuleType", "X", 1},
                           {"DataLength(byte)", "36", 7},
                           {"BinaryCoding", "12characters_real_number", 1}});
}

int16_t rawSample(int i) { return int16_t(i * 37 - 18000); }

std::string rawSamples() {
  std::string raw;
  for (int i = 0; i < kSamples; ++i) {
    const int16_t x = rawSample(i);
    raw.append(reinterpret_cast<const char*>(&x), sizeof x);
  }
  return raw;
}

// What one scenario gave: every code and count in order, then every value.
struct Outcome {
  std::vector<int64_t> codes;
  std::vector<double> values;
};

class LocaleNumbers : public ::testing::Test {
 protected:
  void SetUp() override {
    grpc.addService(&dts);
    ASSERT_NE(grpc.start(), 0);
    grpc.setShotText(kDiag, kShot, 1, shotText(kShot));
    grpc.setChText(kDiag, kShot, 1, 1, pxiChannelText());
    grpc.setData(kDiag, kShot, 1, 1, {rawSamples(), "NONE", 2 * kSamples, "", 0, 0});
    grpc.setChText(kDiag, kShot, 1, 2, textChannelText());
    grpc.setData(kDiag, kShot, 1, 2, {kSampleTexts, "NONE", 36, "", 0, 0});
    host_ = "127.0.0.1:" + std::to_string(grpc.port());
    // The timing calls of this process follow V2 to the same double.
    setRetrieveProtocolV2(("grpc://" + host_ + "/tkv").c_str());
  }
  void TearDown() override {
    retrieveRelease();
    setRetrieveProtocolV1();
    grpc.stop();
  }

  // Opens the channel's sub-shot (the code goes into o), with the range when one is given.
  int open(Outcome* o, const char* range = nullptr) {
    const std::string path = std::string("tkv/") + kDiag + "/" + std::to_string(kShot) + "/1";
    int h = retrieveOpenDirect(kDiag, host_.c_str(), path.c_str(), kShot, 1, 443);
    o->codes.push_back(h > 0);
    if (h > 0 && range) {
      CretrieveDescriptor::Use d = CretrieveDescriptor::use(h);
      o->codes.push_back(d ? d->SetTimeRange(1, range) : -3);
    }
    return h;
  }
  static void volts(int h, Outcome* o, int ch = 1) {
    std::vector<double> v(kSamples + 1, -7);
    int64_t count = -1;
    o->codes.push_back(retrieveChVoltsDbl_ex(h, ch, v.data(), int64_t(v.size()), &count));
    o->codes.push_back(count);
    o->values.insert(o->values.end(), v.begin(), v.end());
  }

  DtsDouble dts;
  GrpcDouble grpc;
  std::string host_;
};

// Volts of samples first to first + n - 1 (from 1), then the untouched element after them.
std::vector<double> voltsOf(int first, int n) {
  std::vector<double> v;
  for (int i = first; i < first + n; ++i) v.push_back(-0.125 + 0.00025 * double(rawSample(i - 1)));
  v.insert(v.end(), size_t(kSamples + 1 - n), -7);
  return v;
}

std::vector<double> textValues() {
  std::vector<double> v = {1.2345e-3, -2.5, 0.0625};
  v.insert(v.end(), size_t(kSamples + 1 - 3), -7);
  return v;
}

// The hand-computed time axis: the cycle is 80 / 20 MHz = 4000000 ps; 255 pre-trigger
// samples put sample 0 at 100000000 - 255 x 4000000 = -920000000 ps, where sample 1 lies
// too (first-sample adjustment -4000000 ps, an internal clock with pre-samples); the trigger
// delay adds no pre-samples of the channel's own (it names no PreTriggerSamplesPerCH).
Outcome timeAxis() {
  const int64_t cycle = 4000000, sample0 = -920000000;
  Outcome o{{1, 0, 0, kSamples, -cycle, 0, kSamples},
            {double(cycle) / 1e12, double(sample0) / 1e12, double(sample0) / 1e12}};
  for (int64_t k = 0; k < kSamples; ++k) o.values.push_back(double(sample0 + k * cycle) / 1e12);
  o.values.push_back(-7);
  return o;
}

TEST_F(LocaleNumbers, values_ranges_and_time_axes_read_the_same_under_a_decimal_comma) {
  // 0.001 s to 0.002 s: samples 481 (-920000000 + 480 x 4000000 = 1000000000 ps) to 731.
  const int rangeFirst = 481, rangeCount = 251;
  const struct {
    const char* what;
    std::function<void(Outcome*)> run;
    Outcome want;
  } scenarios[] = {
      {"volts",
       [this](Outcome* o) {
         int h = open(o);
         volts(h, o);
         retrieveClose(h);
       },
       {{1, 0, kSamples}, voltsOf(1, kSamples)}},
      {"values written as texts",
       [this](Outcome* o) {
         int h = open(o);
         volts(h, o, 2);
         retrieveClose(h);
       },
       {{1, 0, 3}, textValues()}},
      {"an open with a time range of decimal seconds",
       [this](Outcome* o) {
         int h = open(o, "0.001:0.002");
         long length = -1;
         o->codes.push_back(retrieveChInfo_ex(h, 1, &length, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, 0));
         o->codes.push_back(length);
         long first = 0, last = 0;
         {
           CretrieveDescriptor::Use d = CretrieveDescriptor::use(h);
           o->codes.push_back(d ? d->GetRetrieveNo(1, &first, &last) : -3);
         }
         o->codes.push_back(first);
         o->codes.push_back(last);
         volts(h, o);
         retrieveClose(h);
       },
       {{1, 0, 0, 2 * rangeCount, 0, rangeFirst, rangeFirst + rangeCount - 1, 0, rangeCount},
        voltsOf(rangeFirst, rangeCount)}},
      {"a time axis",
       [this](Outcome* o) {
         int h = open(o);
         long length = -1;
         o->codes.push_back(retrieveChInfo_ex(h, 1, &length, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, 0));
         char texts[9][64];
         int clockValue = 0;
         long samples = -1, adjust = -1;
         double cycle = 0, delay = 0, sample0 = 0;
         o->codes.push_back(retrieveTimeInfo2(
             h, 1, texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], texts[6], texts[7],
             &clockValue, texts[8], &samples, &cycle, &delay, &sample0, 1, &adjust));
         o->codes.push_back(samples);
         o->codes.push_back(adjust);
         o->values.push_back(cycle);
         o->values.push_back(delay);
         o->values.push_back(sample0);
         std::vector<double> times(kSamples + 1, -7);
         long count = -1;
         o->codes.push_back(retrieveTimeData(h, 1, times.data(), times.size(), &count, 1));
         o->codes.push_back(count);
         o->values.insert(o->values.end(), times.begin(), times.end());
         retrieveClose(h);
       },
       timeAxis()},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.what);
    for (const char* loc : {"C", kComma}) {
      SCOPED_TRACE(loc);
      Outcome got;
      {
        ProcessLocale scope(loc);
        if (!scope.ok()) GTEST_SKIP() << "the locale " << loc << " cannot be set (not generated)";
        s.run(&got);
      }
      EXPECT_EQ(s.want.codes, got.codes);
      ASSERT_EQ(s.want.values.size(), got.values.size());
      size_t wrong = 0, first = 0;
      for (size_t i = got.values.size(); i-- > 0;)
        if (s.want.values[i] != got.values[i]) ++wrong, first = i;
      EXPECT_EQ(0u, wrong) << "first at " << first << ": " << got.values[first] << " for "
                           << s.want.values[first];
    }
  }
}

}  // namespace
