// A pooled channel of thousands of segments against the loopback test transfer server: the
// whole channel and its segments read in a shuffled order (each twice) give the bytes and
// codes of the direct reads.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CParamSet.h"
#include "CretrieveDescriptor.h"
#include "pool_fixture.h"

namespace {

const char* const kPath = "\\\\store\\vol1";
constexpr unsigned kShot = 321;
constexpr int kSegments = 3000;
constexpr size_t kSegmentBytes = 600;

std::string segmentBytes(int seg) {
  std::string raw(kSegmentBytes, '\0');
  // Adding seg / 251 keeps segments 256 apart from being identical: segment 1 starts with byte 7,
  // segment 257 with 8 (257 * 7 + 1 = 1800, modulo 256). Only 256 starting bytes exist, so some
  // segments still share their content.
  for (size_t i = 0; i < raw.size(); ++i)
    raw[i] = char((i * 31 + size_t(seg) * 7 + size_t(seg) / 251) & 0xff);
  return raw;
}

bool writeFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the test so the file is closed even after a short write; its result
  // counts because buffered bytes may fail to reach the disk only then.
  return std::fclose(f) == 0 && ok;
}

std::string textOf(CParamSet& p) { return p.GetString() ? p.GetString() : ""; }

std::string zlibOf(const std::string& raw) {
  // n goes in as the worst-case capacity and comes back as the compressed size, to which the
  // string is then cut.
  uLongf n = compressBound(uLong(raw.size()));
  std::string z(n, '\0');
  compress(reinterpret_cast<Bytef*>(&z[0]), &n, reinterpret_cast<const Bytef*>(raw.data()),
           uLong(raw.size()));
  z.resize(n);
  return z;
}

// The fixture's server also serves a shot whose channel 1 is kSegments zlib segments, as
// loose entry files of sub-shot 1.
class ManySegments : public PoolDescriptorFixture {
 protected:
  static void SetUpTestSuite() {
    // Must run first, since it creates root_, on which the paths below are built.
    PoolDescriptorFixture::SetUpTestSuite();
    const std::string base = "Magnetics-" + std::to_string(kShot) + "-1";
    const std::string dir = root_ + "/vol1/Magnetics/";
    // For segment 5 this leads to Magnetics-321-1/Magnetics-321-1-1/Magnetics-321-1-1-5.zlib under
    // dir.
    const std::string chBase = dir + base + "/" + base + "-";
    ASSERT_EQ(0, std::system(("mkdir -p '" + chBase + "1'").c_str()));
    CParamSet shot, ch;
    shot.AddParam("Shot", int(kShot));
    shot.AddParam("SubShot", 1);
    shot.AddParam("ChannelNumber", 1);
    ch.AddParam("SubShot", 1);
    ch.AddParam("ChannelNumber", 1);
    ch.AddParam("DataLength(byte)", long(kSegmentBytes) * kSegments);
    ch.AddParam("DataType", "RAW");
    ch.AddParam("SegSize", long(kSegmentBytes / 2));
    ASSERT_TRUE(writeFile(dir + base + ".shot", textOf(shot)));
    ASSERT_TRUE(writeFile(chBase + "1.prm", textOf(ch)));
    for (int seg = 1; seg <= kSegments; ++seg)
      ASSERT_TRUE(writeFile(chBase + "1/" + base + "-1-" + std::to_string(seg) + ".zlib",
                            zlibOf(segmentBytes(seg))));
  }

  std::shared_ptr<CretrieveDescriptor> open(bool pooled) {
    int h = 0;
    auto d = CretrieveDescriptor::newDescriptor(&h);
    // Recorded before any expectation, so TearDown deletes the descriptor even when opening it
    // fails.
    handles_.push_back(h);
    EXPECT_EQ(0, d->SetDirect("Magnetics", "127.0.0.1", kPath, kShot, 1, server_->port(), 0));
    EXPECT_EQ(0, d->Open());
    int ch = 1;
    if (pooled) {
      EXPECT_EQ(1, d->CreateChannelPool(1, &ch, false));
      EXPECT_EQ(kSegments, d->chDataWithPool(1));
    }
    return d;
  }
};

TEST_F(ManySegments, PooledChannelEqualsTheDirectRead) {
  std::string joined;
  for (int seg = 1; seg <= kSegments; ++seg) joined += segmentBytes(seg);
  int rc = -1;
  EXPECT_EQ(joined, readChannel(*open(false), 1, long(joined.size()), &rc));
  EXPECT_EQ(0, rc);
  auto pooled = open(true);
  // Counted after open(true), so the requests that fill the pool are left out of the comparison.
  const size_t before = server_->requests().size();
  EXPECT_EQ(joined, readChannel(*pooled, 1, long(joined.size()), &rc));
  EXPECT_EQ(0, rc);
  // Every segment came from the pool.
  EXPECT_EQ(before, server_->requests().size());
}

TEST_F(ManySegments, SegmentsInAShuffledOrderEqualTheDirectSegments) {
  // Includes 0 and kSegments + 1, one past each end, so the codes for segments that don't exist
  // are compared too.
  std::vector<int> order;
  for (int round = 0; round < 2; ++round)
    for (int seg = 0; seg <= kSegments + 1; ++seg) order.push_back(seg);
  // The fixed seed makes the shuffle repeat on each run; the shift drops the generator's low bits,
  // which have short periods.
  unsigned x = 7;
  for (size_t i = order.size() - 1; i > 0; --i) {
    x = x * 1103515245u + 12345u;
    std::swap(order[i], order[(x >> 8) % (i + 1)]);
  }
  auto pooled = open(true);
  auto direct = open(false);
  std::string a(kSegmentBytes, '\0'), b(kSegmentBytes, '\0');
  int mismatches = 0;
  for (int seg : order) {
    long la = -1, lb = -1;
    const int ra = pooled->segDataWithPool(1, seg, &a[0], long(a.size()), &la);
    const int rb = direct->segData(1, seg, &b[0], long(b.size()), &lb);
    // Bytes are compared only on code 0, because the reused buffers may still hold an earlier
    // segment after a failure.
    const bool same = ra == rb && la == lb && (rb != 0 || (a == b && a == segmentBytes(seg)));
    // Details stop after five mismatches, but counting goes on for the final check.
    if (!same && ++mismatches <= 5)
      ADD_FAILURE() << "segment " << seg << ": codes " << ra << "/" << rb << ", lengths " << la
                    << "/" << lb;
  }
  EXPECT_EQ(0, mismatches);
}

}  // namespace
