// Physical values through the C interface against the test transfer server on loopback:
// one shot whose channels carry each kind of conversion, opened at one fixed location.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "CParamSet.h"
#include "CVconvertParam.h"
#include "CretrieveDescriptor.h"
#include "values_server_fixture.h"
#include "voridevedoz.h"

namespace {

const char* const kDiag = "Volts";
constexpr unsigned kShot = 97;

// Appends each element's bytes as they lie in memory, so T sets the sample width and the host sets
// the byte order. Four int16_t give 8 bytes, and on a little-endian host 0x8001 is stored as 01
// 80, as the coding named for channel 2 expects.
template <class T>
std::string bytesOf(std::initializer_list<T> xs) {
  std::string s;
  for (T x : xs) s.append(reinterpret_cast<const char*>(&x), sizeof x);
  return s;
}

// params become the channel's .prm file and raw its .dat file. The channel number is not held
// here: writeShot takes it from the position, index 0 being channel 1.
struct Channel {
  std::vector<std::pair<const char*, const char*>> params;
  std::string raw;
};

// 1 PXI6133 +-10 V, 16 bit; 2 Q15 fixed point; 3 12-character texts; 4 a polynomial of
// 8-bit samples; 5 a module type without a rule; 6 linear data wider than 32 bits.
std::vector<Channel> channels() {
  // The tests name channels by number, so a new one belongs at the end. Channel 3 is three fields
  // of exactly 12 characters, 36 bytes; the blank middle field is expected to read as 0.
  return {
      {{{"ModuleType", "PXI6133"},
        {"RangeHigh", "10"},
        {"RangeLow", "-10"},
        {"Resolution(bit)", "16"}},
       bytesOf<int16_t>({-32768, 0, 1, 32767})},
      {{{"BinaryCoding", "little_endianQ15"}, {"Resolution(bit)", "16"}},
       bytesOf<uint16_t>({0x8001, 0x7FFF, 0})},
      {{{"BinaryCoding", "12characters_real_number"}},
       "   1.2345e-3" + std::string(12, ' ') + "        -2.5"},
      {{{"NumOfVCoefficients", "3"},
        {"VCoefficient0", "1"},
        {"VCoefficient1", "0.5"},
        {"VCoefficient2", "0.25"},
        {"Resolution(bit)", "8"}},
       bytesOf<int8_t>({2, -4, 0})},
      {{{"ModuleType", "WE7562"}, {"VResolution", "0.1"}, {"Resolution(bit)", "16"}},
       bytesOf<int16_t>({1})},
      {{{"ModuleType", "X"}, {"VResolution", "1"}, {"Resolution(bit)", "40"}},
       bytesOf<int64_t>({1})},
  };
}

bool writeShot(const std::string& root) {
  const auto chs = channels();
  CParamSet shot;
  shot.AddParam("Shot", int(kShot));
  shot.AddParam("ChannelNumber", int(chs.size()));
  // Gives Volts-97-1. Channel 3 then lies in vol1/Volts/Volts-97-1/Volts-97-1-3.prm and .dat, and
  // the .shot file stands beside that folder.
  const std::string b = std::string(kDiag) + "-" + std::to_string(kShot) + "-1";
  const std::string dir = root + "/vol1/" + kDiag + "/";
  bool ok = writeTreeFile(dir + b + ".shot", shot.GetString());
  for (size_t i = 0; ok && i < chs.size(); ++i) {
    CParamSet p;
    p.AddParam("ChannelNumber", int(i + 1));
    p.AddParam("DataLength(byte)", long(chs[i].raw.size()));
    p.AddParam("DataType", "RAW");
    for (const auto& kv : chs[i].params) p.AddParam(kv.first, kv.second);
    const std::string base = dir + b + "/" + b + "-" + std::to_string(i + 1);
    ok = writeTreeFile(base + ".prm", p.GetString()) && writeTreeFile(base + ".dat", chs[i].raw);
  }
  return ok;
}

// The files are written once for the suite, while the server and the open handle are new for each
// test. A test may therefore close its handle or set a range on it without touching the next one.
class ValuesServer : public ServerOnShotTree {
 protected:
  static void SetUpTestSuite() {
    root_ = makeTree("vdz_values");
    ASSERT_TRUE(writeShot(root_));
  }
  static void TearDownTestSuite() { removeTree(root_); }
  void SetUp() override {
    startServer(root_);
    ASSERT_GT(openDirect(kDiag, kShot, 1), 0) << retrieveErrorMessage(handle_);
  }

  static std::string root_;
};

std::string ValuesServer::root_;

// Channel 1 spans 20 V over 65536 steps, so -32768 gives -10 V. Channel 2 is read as unsigned and
// divided by 32768: 0x8001 is 32769 / 32768 = 1.000030517578125. Channel 4 puts 2 into 1 + 0.5x +
// 0.25x^2 and gets 3; -4 gives 3 too.
TEST_F(ValuesServer, each_kind_of_conversion_gives_its_values) {
  const struct {
    const char* what;
    int ch;
    std::vector<double> want;
  } cases[] = {
      {"PXI6133 volts", 1, {-32768 * 20.0 / 65536, 0, 20.0 / 65536, 32767 * 20.0 / 65536}},
      {"Q15 fixed point", 2, {1.000030517578125, 0.999969482421875, 0}},
      {"12-character texts", 3, {0.0012345, 0, -2.5}},
      {"polynomial", 4, {1 + 1 + 1.0, 1 - 2 + 4.0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Longer than each of the four channels and filled with -7, so the entry after the last value
    // shows whether the call wrote past its count.
    std::vector<double> d(8, -7);
    int64_t count = -1;
    ASSERT_EQ(0, retrieveChVoltsDbl_ex(handle_, c.ch, d.data(), 8, &count));
    ASSERT_EQ(int64_t(c.want.size()), count);
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_DOUBLE_EQ(c.want[i], d[i]) << i;
    EXPECT_EQ(-7, d[c.want.size()]);
    std::vector<float> f(8, -7);
    int n32 = -1;
    ASSERT_EQ(0, retrieveChVolts(handle_, c.ch, f.data(), 8, &n32));
    ASSERT_EQ(int(c.want.size()), n32);
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_FLOAT_EQ(float(c.want[i]), f[i]) << i;
  }
}

TEST_F(ValuesServer, only_precision_1_writes_floats) {
  for (int precision : {0, 1, 2, 5}) {
    SCOPED_TRACE(precision);
    double d[4] = {0, 0, 0, 0};
    int n = 0;
    ASSERT_EQ(0, retrieveChV(handle_, 2, d, 3, &n, precision));
    ASSERT_EQ(3, n);
    if (precision == 1) {
      float f[2];
      // With precision 1 the call packs floats into the double buffer, two to each double, so they
      // are copied out as bytes rather than read through a cast pointer.
      std::memcpy(f, d, sizeof f);
      EXPECT_FLOAT_EQ(1.000030517578125f, f[0]);
      EXPECT_FLOAT_EQ(0.999969482421875f, f[1]);
    } else {
      EXPECT_EQ(1.000030517578125, d[0]);
      EXPECT_EQ(0.999969482421875, d[1]);
    }
  }
}

// The 64-bit call must leave count at 1234 on failure, while retrieveChVoltsDbl sets its count to
// 0; neither may touch the values. rc is for the first call, rcAgain for the second on the same
// channel.
TEST_F(ValuesServer, failures_write_no_value) {
  const struct {
    const char* what;
    int ch;
    long capacity;
    int rc, rcAgain;
  } cases[] = {{"a module type without a rule", 5, 8, -122, -122},
               {"linear data wider than 32 bits", 6, 8, -122, -122},
               {"a capacity below the channel's samples", 1, 3, -113, -113},
               {"capacity 0 asks for no byte", 1, 0, -113, -113},
               // asked again, the cached failure has no conversion
               {"a channel that does not exist", 99, 8, -123, -122}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> d(8, -7);
    int64_t count = 1234;
    EXPECT_EQ(c.rc, retrieveChVoltsDbl_ex(handle_, c.ch, d.data(), c.capacity, &count));
    EXPECT_EQ(1234, count);
    for (double v : d) EXPECT_EQ(-7, v);
    int n32 = 1234;
    EXPECT_EQ(c.rcAgain, retrieveChVoltsDbl(handle_, c.ch, d.data(), unsigned(c.capacity), &n32));
    EXPECT_EQ(0, n32);
  }
  double d[1];
  EXPECT_EQ(-11, retrieveChVoltsDbl_ex(handle_, 1, nullptr, 8, nullptr));
  EXPECT_EQ(-113, retrieveChVoltsDbl_ex(handle_, 4, d, 1, nullptr));  // count may be null
}

// Channel 3 uses 12 characters for one value, hence 12. Channel 6 gives 1 although reading its
// values fails with -122, so a number above 0 does not promise that values can be read.
TEST_F(ValuesServer, synthesized_number_by_kind) {
  const struct {
    int ch, want;
  } cases[] = {{1, 1}, {2, 1}, {3, 12}, {4, 1}, {5, 0}, {6, 1}, {99, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ch);
    EXPECT_EQ(c.want, retrieveChVsynthesizedNumber(handle_, c.ch));
  }
}

TEST_F(ValuesServer, a_closed_handle_is_invalid_everywhere) {
  ASSERT_EQ(0, retrieveClose(handle_));
  const int h = handle_;
  handle_ = 0;
  double d[4];
  float f[4];
  int64_t c64 = 5;
  int c32 = 5;
  EXPECT_EQ(-3, retrieveChV_ex(h, 1, d, 4, &c64, 2));
  EXPECT_EQ(-3, retrieveChVolts_ex(h, 1, f, 4, &c64));
  EXPECT_EQ(-3, retrieveChVoltsDbl_ex(h, 1, d, 4, &c64));
  EXPECT_EQ(5, c64);
  EXPECT_EQ(-3, retrieveChV(h, 1, d, 4, &c32, 2));
  EXPECT_EQ(0, c32);
  EXPECT_EQ(-3, retrieveChVolts(h, 1, f, 4, &c32));
  EXPECT_EQ(-3, retrieveChVoltsDbl(h, 1, d, 4, &c32));
  EXPECT_EQ(-3, retrieveChVsynthesizedNumber(h, 1));
}

TEST_F(ValuesServer, values_within_the_request_range) {
  {
    CretrieveDescriptor::Use d = CretrieveDescriptor::use(handle_);
    // Samples are counted from 1 and both ends are included: 2:3 selects the raw values 0 and 1,
    // hence 0 V and 20 / 65536 V.
    ASSERT_EQ(0, d->SetTimeRange(3, "2:3"));
  }
  double v[8] = {};
  int64_t count = 0;
  ASSERT_EQ(0, retrieveChVoltsDbl_ex(handle_, 1, v, 8, &count));
  ASSERT_EQ(2, count);
  EXPECT_EQ(0.0, v[0]);
  EXPECT_DOUBLE_EQ(20.0 / 65536, v[1]);
  // The range's two samples need room for two values only.
  EXPECT_EQ(0, retrieveChVoltsDbl_ex(handle_, 1, v, 2, &count));
  EXPECT_EQ(-113, retrieveChVoltsDbl_ex(handle_, 1, v, 1, &count));
}

// The one-entry cache: a channel asked for again reads no parameter, also after its
// derivation failed; another channel replaces it.
TEST_F(ValuesServer, conversion_parameters_are_derived_once_per_channel) {
  // Counts what has reached the server. A parameter read would add a request, so an unchanged
  // count shows that the cache answered.
  auto requests = [&] { return server_->requests().size(); };
  CretrieveDescriptor::Use d = CretrieveDescriptor::use(handle_);
  ASSERT_TRUE(d);
  CVconvertParam p;
  EXPECT_EQ(-122, d->ChVparameters(5, p));
  EXPECT_EQ(-122, d->errorCode);
  EXPECT_EQ(5, p.channel);
  EXPECT_EQ(0, p.kind);
  const size_t seen = requests();
  CVconvertParam again;
  // The repeat returns 0 although there is still no conversion, so a caller must look at kind and
  // not only at the result.
  EXPECT_EQ(0, d->ChVparameters(5, again));
  EXPECT_EQ(5, again.channel);
  EXPECT_EQ(0, again.kind);
  EXPECT_EQ(seen, requests());
  CVconvertParam one;
  ASSERT_EQ(0, d->ChVparameters(1, one));
  EXPECT_EQ(1, one.kind);
  EXPECT_DOUBLE_EQ(20.0 / 65536, one.factor);
  EXPECT_EQ(1, d->vconvert->channel);
  // The cache as its own output.
  EXPECT_EQ(0, d->ChVparameters(1, *d->vconvert));
  EXPECT_EQ(1, d->vconvert->kind);
}

}  // namespace
