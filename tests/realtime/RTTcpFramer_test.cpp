/*
 * Checks that a TCP byte stream is cut back into its blocks, each a 44-byte header followed by the
 * data, wherever the reads happen to split it. The Framer holds the unfinished header or block
 * between calls, while feed reports at most one event per call and how many bytes it used. The
 * helper run repeats those calls over chosen chunks and collects the results. Other cases cover
 * rejected headers, failed allocations and the waiting times between allocation attempts.
 */
#include "RTTcpFramer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RTBytes.h"

using rttcp::Event;
using rttcp::Framer;

namespace {

struct Out {
  std::vector<std::string> blocks;
  int broken = 0;
};

// Takes ownership of the block and frees it on return. The data length stands at byte 40 of the
// header, so 50 data bytes give a string of 94.
std::string blockString(char* b) {
  std::unique_ptr<char[]> own(b);
  int32_t len = rtblock::getI32(reinterpret_cast<unsigned char*>(b) + 40);
  return std::string(b, size_t(len) + 44);
}

// Feeds `stream` in chunks cut at `cuts` (increasing offsets).
Out run(Framer& f, const std::string& stream, const std::vector<size_t>& cuts) {
  Out o;
  size_t start = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(stream.size());
  for (size_t end : ends) {
    const auto* p = reinterpret_cast<const unsigned char*>(stream.data()) + start;
    size_t len = end - start;
    // One chunk can finish several blocks, so the rest is fed again after each event. None means
    // that the framer needs more bytes, which only the next chunk can bring.
    while (len > 0) {
      char* b = nullptr;
      rttcp::FeedResult r = rttcp::feed(f, p, len, &b);
      p += r.used;
      len -= r.used;
      if (r.event == Event::Block) o.blocks.push_back(blockString(b));
      if (r.event == Event::Broken) ++o.broken;
      if (r.event == Event::None) break;
    }
    start = end;
  }
  return o;
}

}  // namespace

// The stream is 94 + 44 + 51 = 189 bytes. The middle block has no data and must come out as soon
// as its header is complete. The first cut visits every offset; the second moves in steps of 7 to
// limit the number of pairs. Equal cuts give an empty chunk.
TEST(TcpFramer, EverySplitPointOfTwoBlocksGivesTheSameBlocks) {
  std::string a = rtfake::dataBlock(3, 1, 50), b = rtfake::dataBlock(3, 2, 0, 5),
              c = rtfake::dataBlock(3, 3, 7);
  std::string stream = a + b + c;
  for (size_t cut1 = 0; cut1 <= stream.size(); ++cut1) {
    for (size_t cut2 = cut1; cut2 <= stream.size(); cut2 += 7) {
      SCOPED_TRACE(testing::Message() << "cuts " << cut1 << "," << cut2);
      Framer f(3);
      Out o = run(f, stream, {cut1, cut2});
      ASSERT_EQ(o.blocks.size(), 3u);
      EXPECT_EQ(o.blocks[0], a);
      EXPECT_EQ(o.blocks[1], b);
      EXPECT_EQ(o.blocks[2], c);
      EXPECT_TRUE(f.empty());
    }
  }
}

TEST(TcpFramer, ByteByByteKeepsPartialHeaderBetweenFeeds) {
  std::string a = rtfake::dataBlock(1, 9, 300);
  std::vector<size_t> cuts;
  for (size_t i = 1; i < a.size(); ++i) cuts.push_back(i);
  Framer f(1);
  // The cuts end at byte 343 of the 344-byte block, so the last chunk carries its final byte
  // together with 30 bytes of the next header.
  Out o = run(f, a + a.substr(0, 30), cuts);
  ASSERT_EQ(o.blocks.size(), 1u);
  EXPECT_EQ(o.blocks[0], a);
  EXPECT_EQ(f.headerFill(), 30);  // the start of the next header waits for more bytes
}

TEST(TcpFramer, BrokenHeadersAreReported) {
  rtfake::BlockSpec otherChannel;
  otherChannel.channel = 2;
  rtfake::BlockSpec negative;
  negative.dataLen = -1;
  rtfake::BlockSpec status7;
  status7.status = 7;
  status7.data = "abcd";
  rtfake::BlockSpec status7empty;
  status7empty.status = 7;
  struct Case {
    const char* name;
    rtfake::BlockSpec spec;
    bool broken;
  } cases[] = {{"other channel", otherChannel, true},
               {"status 8 with negative data_len", negative, true},
               {"status 7 with data", status7, true},
               {"status 7 without data", status7empty, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Framer f(1);
    Out o = run(f, rtfake::block(c.spec), {});
    EXPECT_EQ(o.broken, c.broken ? 1 : 0);
    EXPECT_EQ(o.blocks.size(), c.broken ? 0u : 1u);
    if (c.broken) {
      // The rejected header stays readable, so that the caller can report what arrived.
      EXPECT_EQ(f.lastHeader().channel, c.spec.channel);
    }
  }
}

// The header is used up although the allocation failed, so the caller must go on from byte 44 and
// not send it again.
TEST(TcpFramer, FailedAllocationKeepsTheHeaderAndRetries) {
  std::string a = rtfake::dataBlock(1, 1, 1000);
  Framer f(1);
  rtblock::setAllocLimitForTest(500);
  char* b = nullptr;
  auto r = rttcp::feed(f, reinterpret_cast<const unsigned char*>(a.data()), a.size(), &b);
  EXPECT_EQ(r.event, Event::AllocFailed);
  EXPECT_EQ(r.used, 44u);
  // A feed without input only tries the allocation again.
  r = rttcp::feed(f, nullptr, 0, &b);
  EXPECT_EQ(r.event, Event::AllocFailed);
  // The limit is not tied to this framer; left in place, it would make allocations in later cases
  // fail.
  rtblock::setAllocLimitForTest(SIZE_MAX);
  r = rttcp::feed(f, reinterpret_cast<const unsigned char*>(a.data()) + 44, a.size() - 44, &b);
  ASSERT_EQ(r.event, Event::Block);
  EXPECT_EQ(blockString(b), a);
}

// The framer holds the header and 26 data bytes. Without the reset, the first 74 bytes of the next
// feed would be taken as the rest of the old block.
TEST(TcpFramer, ResetDropsAPartialBlock) {
  std::string a = rtfake::dataBlock(1, 1, 100);
  Framer f(1);
  run(f, a.substr(0, 70), {});
  EXPECT_FALSE(f.empty());
  f.reset();
  Out o = run(f, a, {});
  ASSERT_EQ(o.blocks.size(), 1u);
  EXPECT_EQ(o.blocks[0], a);
}

TEST(TcpFramer, ClaimsBeyondTheLargestBlockAreDroppedWithoutAllocation) {
  struct Case {
    int32_t dataLen;
    Event event;
  } cases[] = {
      {rttcp::kMaxDataLen + 1, Event::TooLong},
      {0x7fffffd3, Event::TooLong},
      {rttcp::kMaxDataLen, Event::AllocFailed},  // the largest block is still tried
  };
  rtblock::setAllocLimitForTest(1000);  // anything tried fails
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dataLen);
    rtfake::BlockSpec spec;
    spec.dataLen = c.dataLen;
    std::string stream = rtfake::block(spec) + rtfake::dataBlock(1, 2, 10);
    Framer f(1);
    char* b = nullptr;
    auto r =
        rttcp::feed(f, reinterpret_cast<const unsigned char*>(stream.data()), stream.size(), &b);
    EXPECT_EQ(r.event, c.event);
    EXPECT_EQ(r.used, 44u);
    EXPECT_EQ(f.lastHeader().dataLen, c.dataLen);
    EXPECT_EQ(f.empty(), c.event == Event::TooLong);  // a dropped claim keeps nothing
  }
  rtblock::setAllocLimitForTest(SIZE_MAX);
}

// The wait doubles from 10 and is capped: after 640 comes 1000, not 1280. The time is passed in as
// a number, so nothing sleeps here.
TEST(AllocRetry, WaitsDoubleFromTenMillisecondsToOneSecond) {
  rttcp::AllocRetry r;
  EXPECT_FALSE(r.pending());
  EXPECT_EQ(r.leftMs(0), 0);
  const int waits[] = {10, 20, 40, 80, 160, 320, 640, 1000, 1000};
  int64_t now = 5000;
  for (size_t i = 0; i < sizeof waits / sizeof waits[0]; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.failed(now), i == 0);  // only the first failure of a header is reported
    EXPECT_EQ(r.waitMs(), waits[i]);
    EXPECT_EQ(r.leftMs(now), waits[i]);
    EXPECT_EQ(r.leftMs(now + waits[i] - 1), 1);
    EXPECT_EQ(r.leftMs(now + waits[i]), 0);
    // The next attempt fails exactly when the wait has run out.
    now += waits[i];
  }
  r.clear();
  EXPECT_FALSE(r.pending());
  EXPECT_EQ(r.leftMs(now), 0);
  EXPECT_TRUE(r.failed(now));  // the next header's failure is a first one again
  EXPECT_EQ(r.waitMs(), 10);
}
