/*
 * Feeds hand-built datagrams to step() and checks what it reports: the action, the reason for a
 * drop, the loss flag and the last serial. Feed carries that state from call to call, so the order
 * and serials of the put() calls matter, and finished blocks are collected for byte-for-byte
 * comparison. The cases cover joining pieces, bad sizes and flags, serial gaps, repeats, foreign
 * senders and a failed allocation. A block is a 44-byte header, with the data length at offset 40,
 * followed by the data.
 */
#include "RTUdpAssembler.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "RTBlock.h"
#include "RTBytes.h"

using namespace rtudp;
using rtfake::datagram;

namespace {

// Two loopback addresses in network byte order. put() names kServer as the expected sender in each
// call, so passing kOther as the actual sender makes a datagram foreign.
const uint32_t kServer = htonl(0x7f000001);
const uint32_t kOther = htonl(0x7f000002);

struct Feed {
  // 0 also means that no serial has been seen yet: a first datagram numbered 5 or 7 is taken
  // without counting as a gap.
  uint32_t lastSerial = 0;
  Assembly a;
  std::vector<std::string> blocks;
  Step last;

  Step put(const std::string& d, uint32_t sender = kServer) {
    last = step(a, lastSerial, kServer, sender, reinterpret_cast<const unsigned char*>(d.data()),
                d.size());
    // take() gives up ownership of the finished block, which is freed here once copied. The copy's
    // size comes from the block's own header, so 100 data bytes are stored as 144.
    if (last.action == Action::Complete) {
      std::unique_ptr<char[]> b(a.take());
      int32_t len = rtblock::getI32(reinterpret_cast<unsigned char*>(b.get()) + 40);
      blocks.emplace_back(b.get(), size_t(len) + 44);
    }
    return last;
  }
};

std::string blk(int n, int no = 0) { return rtfake::dataBlock(1, no, size_t(n)); }

}  // namespace

TEST(UdpAssembler, WholeBlockNeedsPayloadExactlyTheBlockSize) {
  struct Case {
    const char* name;
    int extra;  // bytes added to (or cut from) the block behind the header
    Action want;
  } cases[] = {{"exact", 0, Action::Complete},
               {"one more", 1, Action::Dropped},
               {"one less", -1, Action::Dropped}};
  // blk(100) is 144 bytes long, so the three payloads are 144, 145 and 143 bytes, and only the
  // first agrees with the length in the header.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Feed f;
    std::string b = blk(100);
    std::string piece =
        c.extra >= 0 ? b + std::string(size_t(c.extra), 'x') : b.substr(0, b.size() - 1);
    Step s = f.put(datagram(1, UDP_DIVISION_START_END, piece));
    EXPECT_EQ(s.action, c.want);
    EXPECT_EQ(f.a.loss(), c.want == Action::Dropped);
    if (c.want == Action::Complete) {
      ASSERT_EQ(f.blocks.size(), 1u);
      EXPECT_EQ(f.blocks[0], b);
    } else {
      EXPECT_EQ(s.reason, Reason::SizeStartEnd);
    }
  }
}

TEST(UdpAssembler, PiecesJoinInOrderIntoOneBlock) {
  Feed f;
  std::string b = blk(1000);
  uint32_t serial = 7;
  // The 1044-byte block leaves 300 - 8 = 292 bytes of room per datagram, giving pieces of 292,
  // 292, 292 and 168 bytes under serials 7 to 10. splitBlock leaves serial at 11, hence the check
  // against serial - 1.
  auto ds = rtfake::splitBlock(b, 300, serial);
  ASSERT_GT(ds.size(), 3u);
  for (size_t i = 0; i + 1 < ds.size(); ++i) EXPECT_EQ(f.put(ds[i]).action, Action::Taken);
  EXPECT_EQ(f.put(ds.back()).action, Action::Complete);
  ASSERT_EQ(f.blocks.size(), 1u);
  EXPECT_EQ(f.blocks[0], b);
  EXPECT_FALSE(f.a.loss());
  EXPECT_EQ(f.lastSerial, serial - 1);
}

TEST(UdpAssembler, EachRejectionDropsWithLossAndStartsOver) {
  std::string b = blk(200);
  // The block is 244 bytes, split 100 and 144, so one byte more or less in the tail makes a total
  // of 245 or 243.
  std::string head = b.substr(0, 100), tail = b.substr(100);
  std::string longHeader = rtfake::dataBlock(1, 0, 0);
  std::string negative = longHeader;
  negative[40] = negative[41] = negative[42] = negative[43] = '\xff';  // data_len -1
  // Adding the 44 header bytes to this length would overflow a 32-bit int, so the size check must
  // not be fooled by a wrapped sum.
  std::string huge = longHeader;
  huge[40] = '\xff', huge[41] = '\xff', huge[42] = '\xff', huge[43] = '\x7f';  // INT32_MAX
  struct Case {
    const char* name;
    std::vector<std::string> before;  // accepted pieces first
    std::string bad;
    Reason reason;
  } cases[] = {
      {"continue first",
       {},
       datagram(1, UDP_DIVISION_CONTINUE, tail),
       Reason::LastDivisionContinue},
      {"end first", {}, datagram(1, UDP_DIVISION_END, tail), Reason::LastDivisionEnd},
      {"start after start",
       {datagram(1, UDP_DIVISION_START, head)},
       datagram(2, UDP_DIVISION_START, head),
       Reason::LastDivisionStart},
      {"whole after start",
       {datagram(1, UDP_DIVISION_START, head)},
       datagram(2, UDP_DIVISION_START_END, b),
       Reason::LastDivisionStartEnd},
      {"start larger than block", {}, datagram(1, UDP_DIVISION_START, b + "x"), Reason::SizeStart},
      {"continue past the end",
       {datagram(1, UDP_DIVISION_START, head)},
       datagram(2, UDP_DIVISION_CONTINUE, tail + "x"),
       Reason::SizeContinue},
      {"end short",
       {datagram(1, UDP_DIVISION_START, head)},
       datagram(2, UDP_DIVISION_END, tail.substr(1)),
       Reason::SizeEnd},
      {"end long",
       {datagram(1, UDP_DIVISION_START, head)},
       datagram(2, UDP_DIVISION_END, tail + "x"),
       Reason::SizeEnd},
      {"flag 4", {}, datagram(1, 4, b), Reason::IllegalFlag},
      {"flag -1", {}, datagram(1, -1, b), Reason::IllegalFlag},
      {"first piece under a header",
       {},
       datagram(1, UDP_DIVISION_START, b.substr(0, 43)),
       Reason::SizeStart},
      {"whole piece under a header",
       {},
       datagram(1, UDP_DIVISION_START_END, b.substr(0, 10)),
       Reason::SizeStartEnd},
      {"negative data_len", {}, datagram(1, UDP_DIVISION_START, negative), Reason::SizeStart},
      {"data_len beyond int range", {}, datagram(1, UDP_DIVISION_START, huge), Reason::SizeStart},
  };
  // Each case gets a fresh Feed. The closing datagram is numbered lastSerial + 1, so it is neither
  // a repeat nor a gap, whatever serial the case ended on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Feed f;
    for (auto& d : c.before) ASSERT_EQ(f.put(d).action, Action::Taken);
    Step s = f.put(c.bad);
    EXPECT_EQ(s.action, Action::Dropped);
    EXPECT_EQ(s.reason, c.reason);
    EXPECT_TRUE(f.a.loss());
    EXPECT_EQ(f.a.lastDivision(), UDP_DIVISION_INITIAL);
    // Reassembly goes on from scratch with the next datagram.
    EXPECT_EQ(f.put(datagram(f.lastSerial + 1, UDP_DIVISION_START_END, b)).action,
              Action::Complete);
  }
}

// Serial 7 is missing, yet block 8 is whole in itself and is still delivered, with the gap and the
// loss reported beside it.
TEST(UdpAssembler, SerialGapKeepsWholeBlocksAndIgnoresRepeats) {
  Feed f;
  EXPECT_EQ(f.put(datagram(5, 0, blk(10, 5))).action, Action::Complete);
  EXPECT_FALSE(f.a.loss());
  EXPECT_EQ(f.put(datagram(6, 0, blk(10, 6))).action, Action::Complete);
  Step s = f.put(datagram(8, 0, blk(10, 8)));
  EXPECT_EQ(s.action, Action::Complete);
  EXPECT_TRUE(s.gap);
  EXPECT_TRUE(f.a.loss());
  // The repeats carry other block numbers (66 and 88) than the originals, so their content could
  // not pass for the blocks already stored.
  EXPECT_EQ(f.put(datagram(6, 0, blk(10, 66))).action, Action::Old);
  EXPECT_EQ(f.put(datagram(8, 0, blk(10, 88))).action, Action::Old);
  EXPECT_EQ(f.lastSerial, 8u);
  ASSERT_EQ(f.blocks.size(), 3u);
  EXPECT_EQ(f.blocks[2], blk(10, 8));
}

// The sizes alone would not reveal the mix-up: 80 bytes of b1 and 64 of b2 add up to the expected
// 144. Only the jump from serial 1 to 4 shows that the pieces don't belong together.
TEST(UdpAssembler, GapInsideABlockAbandonsItInsteadOfStitching) {
  // Two blocks of the same size: the start of one and the end of the next must not join.
  std::string b1 = blk(100, 1), b2 = blk(100, 2);
  Feed f;
  EXPECT_EQ(f.put(datagram(1, UDP_DIVISION_START, b1.substr(0, 80))).action, Action::Taken);
  // serials 2 (end of b1) and 3 (start of b2) are lost
  Step s = f.put(datagram(4, UDP_DIVISION_END, b2.substr(80)));
  EXPECT_EQ(s.action, Action::Dropped);
  EXPECT_TRUE(f.a.loss());
  EXPECT_TRUE(f.blocks.empty());
  // A gap before the first piece of a new block keeps that block.
  Feed g;
  EXPECT_EQ(g.put(datagram(1, UDP_DIVISION_START, b1.substr(0, 80))).action, Action::Taken);
  // With serial 2 this would be rejected as a start after a start. The gap drops the unfinished b1
  // first, so the new start is accepted.
  EXPECT_EQ(g.put(datagram(3, UDP_DIVISION_START, b2.substr(0, 80))).action, Action::Taken);
  EXPECT_EQ(g.put(datagram(4, UDP_DIVISION_END, b2.substr(80))).action, Action::Complete);
  ASSERT_EQ(g.blocks.size(), 1u);
  EXPECT_EQ(g.blocks[0], b2);
}

// After 0xffffffff the last serial becomes 0, the same value as at the beginning, so the next
// serial is taken as a first one and 3 raises no loss.
TEST(UdpAssembler, SerialAfterTheLargestIsTakenWhateverItIs) {
  Feed f;
  EXPECT_EQ(f.put(datagram(0xfffffffeu, 0, blk(4))).action, Action::Complete);
  EXPECT_EQ(f.put(datagram(0xffffffffu, 0, blk(4))).action, Action::Complete);
  EXPECT_EQ(f.lastSerial, 0u);
  Step s = f.put(datagram(3, 0, blk(4)));
  EXPECT_EQ(s.action, Action::Complete);
  EXPECT_FALSE(f.a.loss());
}

// Neither kind of datagram may disturb the block in progress or lastSerial, which is why the
// genuine serial 2 still completes the block at the end.
TEST(UdpAssembler, ForeignSenderAndShortDatagramsNeverReachReassembly) {
  Feed f;
  EXPECT_EQ(f.put(datagram(1, UDP_DIVISION_START, blk(100).substr(0, 60))).action, Action::Taken);
  EXPECT_EQ(f.put(datagram(2, UDP_DIVISION_END, blk(100).substr(60)), kOther).action,
            Action::Foreign);
  EXPECT_EQ(f.lastSerial, 1u);
  // Seven bytes are one short of the serial and flag that head each datagram.
  EXPECT_EQ(f.put(std::string("1234567")).action, Action::TooShort);
  EXPECT_EQ(f.lastSerial, 1u);
  EXPECT_EQ(f.put(datagram(2, UDP_DIVISION_END, blk(100).substr(60))).action, Action::Complete);
}

TEST(UdpAssembler, FailedBlockAllocationIsADropNotACrash) {
  // The block needs 244 bytes, above this limit. The limit belongs to no Feed, so it is lifted
  // right after the one call that needs it, before the checks.
  rtblock::setAllocLimitForTest(100);
  Feed f;
  Step s = f.put(datagram(1, 0, blk(200)));
  rtblock::setAllocLimitForTest(SIZE_MAX);
  EXPECT_EQ(s.action, Action::Dropped);
  EXPECT_EQ(s.reason, Reason::AllocFailed);
  EXPECT_TRUE(f.a.loss());
}
