// Ranges over sub-shots on the index-database path: the demo shot's two sub-shot locations
// from the PostgreSQL fixture, written here as loose files with sample counts over
// sub-shots, served by the test transfer server through the test port.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "CFerrydComm.h"
#include "CParamSet.h"
#include "CretrieveDescriptor.h"
#include "pg_fixture.h"
#include "values_server_fixture.h"
#include "voridevedoz.h"

namespace {

constexpr int kPerSub = 100;  // samples of each sub-shot
constexpr int kSegSize = 40;  // channel 2: segments of 40, 40 and 20 samples

// Sample k (from 1) of the channel over both sub-shots.
int16_t sampleAt(int ch, int k) { return int16_t(ch * 1000 + k); }

// Both ends are included and numbering runs on through both sub-shots: 50 to 150 gives 101
// samples, or 202 bytes in the machine's byte order. A channel's values start at ch * 1000, so
// sample 141 of channel 2 is 2141 and cannot be mistaken for channel 1.
std::string samplesOf(int ch, int from, int to) {
  std::string s;
  for (int k = from; k <= to; ++k) {
    int16_t v = sampleAt(ch, k);
    s.append(reinterpret_cast<const char*>(&v), 2);
  }
  return s;
}

// The optional pair adds the one parameter in which the two channels differ: "Samples/Segment" for
// channel 1, "SegSize" for channel 2.
std::string params(int ch, int sub, const char* extra = nullptr, const char* value = nullptr) {
  CParamSet p;
  p.AddParam("SubShot", sub);
  p.AddParam("ChannelNumber", ch);
  p.AddParam("DataLength(byte)", long(kPerSub * 2));
  // This count accumulates over the sub-shots, 100 in the first and 200 in the second, while the
  // data length above stays at the 200 bytes of a single one.
  p.AddParam("CountOfSampledData", long(kPerSub * sub));
  p.AddParam("DataType", "RAW");
  p.AddParam("Resolution(bit)", "16");
  if (extra) p.AddParam(extra, value);
  return p.GetString();
}

// The first failed write ends everything: the && chain skips the remaining files and both loops
// test ok before going on.
bool writeShot(const std::string& root) {
  bool ok = true;
  for (int sub = 1; ok && sub <= 2; ++sub) {
    const std::string b = "Bolometer-12345-" + std::to_string(sub);
    const std::string dir = root + "/tkv/Bolometer/12345/" + std::to_string(sub) + "/Bolometer/";
    CParamSet shot;
    shot.AddParam("Shot", 12345);
    shot.AddParam("SubShot", sub);
    shot.AddParam("ChannelNumber", 2);
    const std::string base = dir + b + "/" + b + "-";
    // The offset is 0 for the first sub-shot and 100 for the second, so the sample numbers in the
    // files continue across the border.
    const int off = (sub - 1) * kPerSub;
    ok = writeTreeFile(dir + b + ".shot", shot.GetString()) &&
         writeTreeFile(base + "1.prm", params(1, sub, "Samples/Segment", "10")) &&
         writeTreeFile(base + "1.dat", samplesOf(1, off + 1, off + kPerSub)) &&
         writeTreeFile(base + "2.prm", params(2, sub, "SegSize", "40"));
    for (int seg = 1; ok && seg <= 3; ++seg) {
      const int first = off + (seg - 1) * kSegSize + 1;
      // The last segment is shorter. In sub-shot 2, segment 3 starts at 100 + 80 + 1 = 181 and
      // would end at 220, but is cut to 200.
      const int last = std::min(off + seg * kSegSize, off + kPerSub);
      // Each segment is a compressed stream of its own, so a range that touches several segments
      // needs each of them unpacked separately.
      ok = writeTreeFile(base + "2/" + b + "-2-" + std::to_string(seg) + ".zlib",
                         zlibStreamOf(samplesOf(2, first, last)));
    }
  }
  return ok;
}

class RangeIndex : public ServerOnShotTree {
 protected:
  // The tree is written once for the whole suite and only read by the tests, so they can share it;
  // the server is started anew for each test.
  static void SetUpTestSuite() {
    root_ = makeTree("vdz_range_index");
    ASSERT_TRUE(writeShot(root_));
  }
  static void TearDownTestSuite() { removeTree(root_); }

  void SetUp() override {
    // An empty host is a failure and not a skip. The fatal assertion also keeps the test body from
    // running without a database.
    ASSERT_FALSE(vdz_test::pgHost().empty()) << "needs the PostgreSQL fixture";
    startServer(root_);
    // The port is known only once the server has started, so this has to follow startServer.
    CFerrydComm::TEST_PORT = server_->port();
    unsetenv("FERRYD_GRPC");
    setenv("INDEXSERVERNAME", (vdz_test::pgHost() + "/tkv").c_str(), 1);
    // The reset follows each change of INDEXSERVERNAME, here and in TearDown, so that a name held
    // from before does not outlast the variable.
    retrieveResetIndexServerName();
  }
  void TearDown() override {
    // The base class cleans up first, while the port and the index name are still the ones the
    // test ran with. Both are process-wide and would otherwise carry over into later tests.
    ServerOnShotTree::TearDown();
    CFerrydComm::TEST_PORT = 0;
    unsetenv("INDEXSERVERNAME");
    retrieveResetIndexServerName();
  }

  static std::string root_;
};

std::string RangeIndex::root_;

TEST_F(RangeIndex, sample_ranges_over_sub_shots_and_segments) {
  // Channel 2's segments hold samples 1-40, 41-80, 81-100, 101-140, 141-180 and 181-200. The range
  // 30:130 therefore starts and ends inside a segment and touches four of them, while 141:200 is
  // exactly the last two.
  const struct {
    const char* what;
    int ch;
    const char* text;
    int first, last;
  } cases[] = {
      {"across the sub-shot border", 1, "50:150", 50, 150},
      {"within the second sub-shot", 1, "120:130", 120, 130},
      {"the second sub-shot whole", 1, "101:200", 101, 200},
      {"cut at the last sample", 1, "190:500", 190, 200},
      {"segments across the border", 2, "30:130", 30, 130},
      {"whole segments of the second sub-shot", 2, "141:200", 141, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The request names sub-shot 1 only, yet ranges up to sample 200 must be served, which takes
    // the data of sub-shot 2 as well.
    handle_ = retrieveOpenWaitWithRange("Bolometer", "", 12345, 1, 0, 3, c.text);
    ASSERT_GT(handle_, 0) << retrieveErrorMessage(handle_);
    const std::string want = samplesOf(c.ch, c.first, c.last);
    std::vector<char> buf(want.size() + 4, '\x5A');
    long length = -1;
    ASSERT_EQ(0, retrieveChData_ex(handle_, c.ch, buf.data(), buf.size(), &length))
        << retrieveErrorMessage(int(length));
    ASSERT_EQ(long(want.size()), length);
    EXPECT_EQ(want, std::string(buf.data(), want.size()));
    {
      // Channel 1 counts pseudo-frames of 10 samples, channel 2 none.
      CretrieveDescriptor::Use d = CretrieveDescriptor::use(handle_);
      long f = 0, l = 0;
      ASSERT_EQ(0, d->GetRetrievePseudoNo(c.ch, &f, &l));
      // Only frames lying wholly in the range count: for 50:150 the first is 50 / 10 + 1 = 6
      // (samples 51-60) and the last is 150 / 10 = 15. The formula for the first frame suits
      // starts such as 50 or 101; a start at 102 would need another one.
      EXPECT_EQ(c.ch == 1 ? c.first / 10 + 1 : c.first, f);
      EXPECT_EQ(c.ch == 1 ? c.last / 10 : c.last, l);
    }
    char* array = nullptr;
    int n = 0;
    ASSERT_EQ(0, retrieveChData_sa(handle_, c.ch, &array, &n));
    // The length has to be given, since binary samples can contain zero bytes.
    EXPECT_EQ(want, std::string(array, size_t(n)));
    cleanup_byte_array(array);
    ASSERT_EQ(0, retrieveClose(handle_));
    handle_ = 0;
  }
}

// An open that names channels to read ahead reads them within its range all the same.
TEST_F(RangeIndex, pooled_channels_read_their_range) {
  // Both channels are named for reading ahead in every case, although only one of them is then
  // asked for.
  int pool[] = {1, 2};
  const struct {
    int ch;
    const char* text;
    int first, last;
  } cases[] = {{1, "150:200", 150, 200}, {2, "30:130", 30, 130}, {1, "20:30", 20, 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    handle_ = retrieveOpenWaitWithAllSub2("Bolometer", "", 12345, 1, 0, 3, c.text, 1, 2, pool);
    ASSERT_GT(handle_, 0) << retrieveErrorMessage(handle_);
    const std::string want = samplesOf(c.ch, c.first, c.last);
    // The buffer has exactly the size of the range, so a read that demanded room for the whole
    // channel would fail.
    std::vector<char> buf(want.size());
    long length = -1;
    ASSERT_EQ(0, retrieveChData_ex(handle_, c.ch, buf.data(), buf.size(), &length));
    ASSERT_EQ(long(want.size()), length);
    EXPECT_EQ(want, std::string(buf.data(), want.size()));
    ASSERT_EQ(0, retrieveClose(handle_));
    handle_ = 0;
  }
}

}  // namespace
