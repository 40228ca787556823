/*
 * Drives the RTC data calls against a fake server: a test scripts replies and blocks, opens
 * channels, starts the transfer and takes blocks from a queue per channel or from a common one. It
 * compares result codes, header values and bytes, and uses marker values to show what a refused
 * call left untouched. The scripts have to be set before the call that triggers them, and waits on
 * the task's or descriptor's state replace fixed sleeps wherever the order of threads matters.
 * Parameter calls, camera conversion, error texts and the process-wide switches are covered too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "CRTCdescriptor.h"
#include "FakeRTServer.h"
#include "RTBytes.h"
#include "RTCdataCalls.h"
#include "RTFerryClient.h"
#include "RTFerryImage.h"
#include "RTTestSetup.h"
#include "RTTestWaits.h"

using namespace rtfake;

namespace {

// Has testScheduler() run during static initialisation, before the tests open descriptors.
const bool kSchedInstalled = (testScheduler(), true);

// By default packet size 0 and queue mode 0, one queue per channel. Packet size -1 selects TCP for
// the data, and queue mode 1 the common queue.
int openOn(FakeRTServer& s, const char* channels, int packetSize = 0, int queueMode = 0) {
  return RTCopen3("DIAG", "127.0.0.1", channels, s.ctrlPort(), packetSize, 1, 0, 1, queueMode);
}

// All outputs of one take. The -1 values remain where the call wrote nothing.
struct Taken {
  int rc = -1, channel = -1, status = -1, shot = -1, subshot = -1, block = -1, length = -1;
  int64_t first = -1, second = -1;
  std::string data;
};

Taken take(int id, int channel, int ms) {
  Taken t;
  // The data call is not told how large the buffer is, so it has to hold the longest block any
  // test sends.
  std::vector<char> buf(70000);
  t.rc = RTCgetChannelData(id, channel, ms, &t.status, &t.shot, &t.subshot, &t.block, &t.first,
                           &t.second, buf.data(), &t.length);
  // The length is meaningful only after success; otherwise it would still be -1.
  if (t.rc == 0) t.data.assign(buf.data(), size_t(t.length));
  return t;
}

// The same as take() for the common queue, where the channel is an output instead of an argument.
Taken takeCommon(int id, int ms) {
  Taken t;
  std::vector<char> buf(70000);
  t.rc = RTCgetChannelData2(id, ms, &t.channel, &t.status, &t.shot, &t.subshot, &t.block, &t.first,
                            &t.second, buf.data(), &t.length);
  if (t.rc == 0) t.data.assign(buf.data(), size_t(t.length));
  return t;
}

// Builds a block whose header values follow from its number, so a header paired with another
// block's data is noticed. Block 0 carries 0x123456789abc, too wide for 32 bits, and -7 as a
// negative value.
std::string blockWith(int channel, int blockNo, const std::string& data, int status = 8) {
  BlockSpec b;
  b.status = status;
  b.channel = channel;
  b.block = blockNo;
  b.shot = 1200;
  b.subShot = 3;
  b.value1 = int64_t(0x123456789abcLL) + blockNo;
  b.value2 = -int64_t(blockNo) - 7;
  b.data = data;
  return block(b);
}

long elapsedMs(std::chrono::steady_clock::time_point t0) {
  return long(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count());
}

}  // namespace

// A code without an entry is shown as hex and as signed decimal, so 0x80000c00 ends in
// -2147480576.
TEST(RTCerrorMessage, TableTextsAndTheFormattedTextForOtherCodes) {
  struct Case {
    uint32_t code;
    const char* text;
  } cases[] = {
      {0, "SUCCESS"},
      {1, "Timeout"},
      {2, "Stopped"},
      {0x80000100u, "Illegal descriptor"},
      {0x8fff000fu, "Wrong number of parameters"},
      {0xf0000000u, "System error is occuerd"},
      {0x80000400u, "'INDEXSEVERNAME' is invalid or undefined."},
      {0x8000ff02u, "DATA PORT: Timeout of recieve"},
      {0x80010e01u, "Recieved NACK at GETPARAM."},
      {0x80002501u, "ERROR:ACK format(RESETPACKET) from RTFERRYD."},
      {0x80000c00u, "Unknown error code:0x80000c00(-2147480576)"},
      {111, "Unknown error code:0x6f(111)"},  // a system error number left by a data port
      {0x80010b01u, "Unknown error code:0x80010b01(-2147415295)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_STREQ(RTCerrorMessage(int(c.code)), c.text);
  }
}

// Covers the waiting loop without a thread or a clock: one callback stands for the queue and
// records each requested wait, the other says whether the receiving thread has ended.
TEST(TakeSliced, WaitIsCutIntoTenMillisecondSlices) {
  // For 25 ms with the end seen after two empty slices, the waits are 10, 10 and then 0: one last
  // look without waiting, because a block may have been queued between the empty slice and the
  // end. If that look finds a block it is delivered, otherwise the result is kStopped.
  struct Case {
    int ms;
    int endedAfter;  // empty slices before the thread counts as ended; -1 never
    int blockAt;     // take number that yields a block; -1 never
    std::vector<int> slices;
    int rc;
  } cases[] = {
      {25, -1, -1, {10, 10, 5}, rtcdata::kTimeout},
      {10, -1, -1, {10}, rtcdata::kTimeout},
      {30, -1, -1, {10, 10, 10}, rtcdata::kTimeout},
      {0, -1, -1, {0}, rtcdata::kTimeout},
      {-4, -1, -1, {0}, rtcdata::kTimeout},
      {25, -1, 1, {10, 10}, rtcdata::kTaken},
      {25, 2, -1, {10, 10, 0}, rtcdata::kStopped},
      {25, 1, 1, {10, 0}, rtcdata::kTaken},  // the last block landed just before the end
      {0, 1, -1, {0, 0}, rtcdata::kStopped},
  };
  char dummy = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    std::vector<int> slices;
    int empties = 0;
    char* block = nullptr;
    int rc = rtcdata::takeSliced(
        c.ms,
        [&](int ms) -> char* {
          slices.push_back(ms);
          // The wait was recorded just before, so size() - 1 is the zero-based number of this
          // take.
          return int(slices.size()) - 1 == c.blockAt ? &dummy : nullptr;
        },
        [&] { return c.endedAfter >= 0 && ++empties >= c.endedAfter; }, &block);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(slices, c.slices);
    EXPECT_EQ(block, rc == rtcdata::kTaken ? &dummy : nullptr);
  }
}

TEST(RTCgetChannelData, DeliversHeaderValuesAndDataPerChannel) {
  // Packet size 0 sends datagrams of up to 65507 bytes, 300 cuts the 1000-byte block into several,
  // and -1 sends whole blocks over TCP.
  for (int packetSize : {0, 300, -1}) {
    SCOPED_TRACE(packetSize);
    FakeRTServer s;
    std::string d0(1000, 'a'), d1 = "xyz";
    // 7 is odd, so 1000 steps run through all 256 byte values, zero included; data handled as text
    // would be cut short.
    for (size_t i = 0; i < d0.size(); ++i) d0[i] = char(i * 7);
    std::vector<Item> one, two;
    // Both blocks of channel 1 share one serial counter, while channel 2 starts its own.
    uint32_t serial = 1;
    for (const std::string& b : {blockWith(1, 0, d0), blockWith(1, 1, d1)}) {
      if (packetSize == -1) {
        one.push_back(Item::data(b));
      } else {
        for (auto& dg : splitBlock(b, packetSize == 0 ? 65507 : packetSize, serial))
          one.push_back(Item::data(dg));
      }
    }
    uint32_t serial2 = 1;
    for (auto& dg : splitBlock(blockWith(2, 5, "q"), 65507, serial2))
      two.push_back(Item::data(packetSize == -1 ? blockWith(2, 5, "q") : dg));
    s.setData(1, one);
    s.setData(2, two);
    int id = openOn(s, "1,2", packetSize);
    ASSERT_GT(id, 0) << std::hex << id;
    ASSERT_EQ(RTCtransfer(id, 1), 0);
    Taken a = take(id, 1, kLongWaitMs);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(a.status, 8);
    EXPECT_EQ(a.shot, 1200);
    EXPECT_EQ(a.subshot, 3);
    EXPECT_EQ(a.block, 0);
    EXPECT_EQ(a.first, 0x123456789abcLL);
    EXPECT_EQ(a.second, -7);
    EXPECT_EQ(a.length, 1000);
    EXPECT_EQ(a.data, d0);
    Taken b = take(id, 1, kLongWaitMs);
    ASSERT_EQ(b.rc, 0);
    EXPECT_EQ(b.block, 1);
    EXPECT_EQ(b.data, d1);
    // Channel 2 is read last, although its block may have arrived first: with a queue per channel
    // the reading order is free.
    Taken c = take(id, 2, kLongWaitMs);
    ASSERT_EQ(c.rc, 0);
    EXPECT_EQ(c.block, 5);
    EXPECT_EQ(c.data, "q");
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(take(id, 1, 25).rc, 1);  // nothing more: time-out while the thread runs
    // One millisecond less than the wait, because elapsedMs cuts fractions.
    EXPECT_GE(elapsedMs(t0), 24);
    EXPECT_EQ(RTCclose(id), 0);
  }
}

TEST(RTCgetChannelData, StoppedOnceTheThreadEndedAndTheQueueIsEmpty) {
  FakeRTServer s;
  // TCP: one block, then the server closes the data connection: the thread ends with an error.
  s.setData(1, {Item::data(blockWith(1, 0, "abc")), Item::pause(50), Item::close()});
  int id = openOn(s, "1", -1);
  ASSERT_GT(id, 0);
  ASSERT_EQ(RTCtransfer(id, 1), 0);
  CRTCdata* task = CRTCdescriptor::getDescriptor(id)->getTask(0);
  // The thread must have ended before the take, or the test would not show that a queued block
  // survives it.
  ASSERT_TRUE(eventually([&] { return !task->receiving(); }));
  // A wait of 0 is enough: the queue is looked at before the ended thread counts.
  Taken a = take(id, 1, 0);  // queued before the thread ended
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.data, "abc");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(take(id, 1, kLongWaitMs).rc, 2);
  EXPECT_LT(elapsedMs(t0), kLongWaitMs / 2);     // no waiting out the time once stopped
  EXPECT_EQ(task->getErrorCode(), 0x80000502u);  // the failure stays in the task
  EXPECT_EQ(RTCclose(id), 0);
}

TEST(RTCgetChannelData, PausedChannelHandsOutWhatIsQueuedThenStops) {
  FakeRTServer s;
  s.setData(1, {Item::data(blockWith(1, 0, "one")), Item::data(blockWith(1, 1, "two"))});
  int id = openOn(s, "1", -1);
  ASSERT_GT(id, 0);
  ASSERT_EQ(RTCtransfer(id, 1), 0);
  CRTCdata* task = CRTCdescriptor::getDescriptor(id)->getTask(0);
  // Both blocks must be queued before the pause, as one still on its way might not be received any
  // more.
  ASSERT_TRUE(eventually([&] { return task->queuedBlocks() == 2; }));
  ASSERT_EQ(RTCtransfer(id, 0), 0);
  EXPECT_EQ(take(id, 1, kLongWaitMs).data, "one");
  EXPECT_EQ(take(id, 1, kLongWaitMs).data, "two");
  EXPECT_EQ(take(id, 1, kLongWaitMs).rc,
            2);  // the thread ends within one port wait after the pause
  EXPECT_EQ(RTCclose(id), 0);
}

TEST(RTCgetChannelData, BlockLongerThanTheAnnouncedBlockSizeIsRefusedAndCountedLost) {
  // The block size comes from the caller's RTCgetChannelParam or, without one, from the
  // parameters that the start asks for itself.
  struct Case {
    const char* what;
    int packetSize;
    int queueMode;
    bool callerAsks;
  } cases[] = {
      {"UDP, channel queue", 0, 0, true},
      {"TCP, channel queue", -1, 0, true},
      {"UDP, common queue", 0, 1, true},
      {"TCP, common queue", -1, 1, true},
      {"UDP, channel queue, no parameter call", 0, 0, false},
      {"TCP, channel queue, no parameter call", -1, 0, false},
      {"UDP, common queue, no parameter call", 0, 1, false},
      {"TCP, common queue, no parameter call", -1, 1, false},
  };
  // The code for a block that is longer than the block size allows.
  const uint32_t kTooLong = 0x800fff02u;
  const int kBlockSize = 1000;
  // Data lengths in arrival order and what the call answers for each.
  const std::vector<size_t> lengths = {1000, 3000, 1001, 0, 999};
  const std::vector<uint32_t> answers = {0, kTooLong, kTooLong, 0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRTServer s;
    s.script("GetCh,1", Reply::text("100,1,2,3,1000,1400\n"));
    std::vector<Item> items;
    for (size_t i = 0; i < lengths.size(); ++i) {
      // A different letter for each block shows at once if data of a refused block turns up in a
      // later one.
      std::string b = blockWith(1, int(i), std::string(lengths[i], char('a' + i)));
      uint32_t serial = uint32_t(1 + i);
      // Over UDP each block here fits one datagram, so the first piece is the whole block and the
      // serial number rises by one per block.
      items.push_back(Item::data(c.packetSize == -1 ? b : splitBlock(b, 65507, serial)[0]));
    }
    s.setData(1, items);
    int id = openOn(s, "1", c.packetSize, c.queueMode);
    ASSERT_GT(id, 0);
    // Without this call the limit has to come from the parameters that the transfer start reads
    // itself; the answers must be the same.
    if (c.callerAsks) {
      RTC_CH_PARAM p{};
      ASSERT_EQ(RTCgetChannelParam(id, 1, &p), 1);
      ASSERT_EQ(p.blockSize, kBlockSize);
    }
    ASSERT_EQ(RTCtransfer(id, 1), 0);
    // A buffer of blockSize bytes with a guard region behind it.
    const size_t kGuard = 4096;
    // The part behind blockSize is checked after every call, so even one byte too many is found.
    std::vector<char> buf(size_t(kBlockSize) + kGuard, '#');
    for (size_t i = 0; i < lengths.size(); ++i) {
      SCOPED_TRACE(i);
      int channel = -7, status = -7, shot = -7, sub = -7, blk = -7, len = -7;
      int64_t first = -7, second = -7;
      int rc = c.queueMode == 0 ? RTCgetChannelData(id, 1, kLongWaitMs, &status, &shot, &sub, &blk,
                                                    &first, &second, buf.data(), &len)
                                : RTCgetChannelData2(id, kLongWaitMs, &channel, &status, &shot,
                                                     &sub, &blk, &first, &second, buf.data(), &len);
      // A refused block is used up: the next call gets the block after it, which is why the block
      // number equals i.
      ASSERT_EQ(uint32_t(rc), answers[i]);
      EXPECT_EQ(std::string(buf.data() + kBlockSize, kGuard), std::string(kGuard, '#'));
      if (rc == 0) {
        EXPECT_EQ(blk, int(i));
        EXPECT_EQ(size_t(len), lengths[i]);
        EXPECT_EQ(std::string(buf.data(), size_t(len)), std::string(lengths[i], char('a' + i)));
      } else {  // nothing of the refused block reaches the caller
        EXPECT_EQ(std::vector<int>({channel, status, shot, sub, blk, len}),
                  std::vector<int>(6, -7));
        EXPECT_EQ(first, -7);
      }
    }
    EXPECT_EQ(CRTCdescriptor::getDescriptor(id)->getTask(0)->getLostCount(), 2);
    EXPECT_EQ(RTCclose(id), 0);
  }
}

TEST(RTCgetChannelData2, CommonQueueNamesTheChannelOfEachBlock) {
  FakeRTServer s;
  s.setData(1, {Item::data(blockWith(1, 0, "from1"))});
  s.setData(2, {Item::data(blockWith(2, 0, "from2"))});
  int id = openOn(s, "1,2", -1, 1);
  ASSERT_GT(id, 0);
  ASSERT_EQ(RTCtransfer(id, 1), 0);
  // Keyed by channel, since blocks of different channels may enter the common queue in either
  // order.
  std::map<int, std::string> got;
  for (int i = 0; i < 2; ++i) {
    Taken t = takeCommon(id, kLongWaitMs);
    ASSERT_EQ(t.rc, 0);
    got[t.channel] = t.data;
  }
  EXPECT_EQ(got, (std::map<int, std::string>{{1, "from1"}, {2, "from2"}}));
  EXPECT_EQ(takeCommon(id, 20).rc, 1);
  EXPECT_EQ(RTCclose(id), 0);
}

// Closing has to wake readers blocked in a call and wait until they have left it. The readers get
// 2, "Stopped", and not the code for an illegal descriptor.
TEST(RTCclose, WakesEveryWaitingReaderWhichReturnsStopped) {
  struct Case {
    const char* what;
    int queueMode;
    int readers;
    int (*take)(int id);
  } cases[] = {
      {"common queue", 1, 3, [](int id) { return takeCommon(id, 2 * kLongWaitMs).rc; }},
      {"per-channel queue", 0, 2, [](int id) { return take(id, 1, 2 * kLongWaitMs).rc; }},
      {"camera block", 0, 1,
       [](int id) {
         int status = 0, shot = 0, sub = 0, blk = 0, len = 0;
         int64_t f = 0, sec = 0;
         char rgb[8];
         return RTCgetYUVdata2RGB(id, 1, 2 * kLongWaitMs, &status, &shot, &sub, &blk, &f, &sec, rgb,
                                  &len, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRTServer s;  // sends nothing: the readers wait
    int id = openOn(s, "1", -1, c.queueMode);
    ASSERT_GT(id, 0);
    ASSERT_EQ(RTCtransfer(id, 1), 0);
    std::vector<std::future<int>> readers;
    for (int i = 0; i < c.readers; ++i)
      readers.push_back(std::async(std::launch::async, c.take, id));
    CRTCdescriptor* d = CRTCdescriptor::getDescriptor(id);
    // Closing earlier could remove the descriptor before a reader reached it; that reader would
    // then report an unknown id instead of being woken.
    ASSERT_TRUE(eventually([&] { return d->activeReaders() == c.readers; }));  // all in a call
    // The readers would wait twice as long as the close is given: a close that did not wake
    // them would wait for them and miss its limit.
    auto closed = std::async(std::launch::async, [id] { return RTCclose(id); });
    ASSERT_EQ(closed.wait_for(std::chrono::milliseconds(kLongWaitMs)), std::future_status::ready);
    EXPECT_EQ(closed.get(), 0);
    for (auto& r : readers) {
      // Each reader has left its call; it returns at once.
      ASSERT_EQ(r.wait_for(std::chrono::milliseconds(kLongWaitMs)), std::future_status::ready);
      EXPECT_EQ(r.get(), 2);
    }
  }
}

// Each queue mode serves only its own call, and mode 2 serves neither; the wrong pairing gives
// 0x80000c00. A channel that was not opened and an unknown id have codes of their own.
TEST(RTCgetChannelData, CodesForQueueModeChannelAndId) {
  FakeRTServer s;
  int perChannel = openOn(s, "1,2", 0, 0);
  int common = openOn(s, "1", 0, 1);
  int neither = openOn(s, "1", 0, 2);
  ASSERT_GT(perChannel, 0);
  ASSERT_GT(common, 0);
  ASSERT_GT(neither, 0);
  int unknown = neither + 1000;
  // The calls run while the table is built. A transfer that was not started has an empty queue and
  // no receiving thread, so the last case is stopped at once.
  struct Case {
    const char* what;
    int rc;
    uint32_t code;
  } cases[] = {
      {"channel not set up", take(perChannel, 3, 0).rc, 0x80000b00u},
      {"per-channel call on a common queue", take(common, 1, 0).rc, 0x80000c00u},
      {"common call on per-channel queues", takeCommon(perChannel, 0).rc, 0x80000c00u},
      {"mode 2 per-channel", take(neither, 1, 0).rc, 0x80000c00u},
      {"mode 2 common", takeCommon(neither, 0).rc, 0x80000c00u},
      {"unknown id", take(unknown, 1, 0).rc, 0x80000100u},
      {"unknown id common", takeCommon(unknown, 0).rc, 0x80000100u},
      {"not started: no thread", take(perChannel, 1, 0).rc, 2u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(uint32_t(c.rc), c.code);
  }
  for (int id : {perChannel, common, neither}) RTCclose(id);
}

TEST(RTCchannels, NumbersNamesAndCounts) {
  FakeRTServer s;
  // "7,3:6" stands for 7 and the range 3 to 6, five channels, which keep the order of the text.
  int id = RTCopen("DIAG", "127.0.0.1:127.0.0.1", "7,3:6", s.ctrlPort(), 0, 1, 0);
  ASSERT_GT(id, 0);
  EXPECT_EQ(RTCnumChannels(id), 5);
  int got[5] = {-1, -1, -1, -1, -1};
  // The limit cuts what is written but not what is returned: two numbers arrive, the result is
  // still 5.
  EXPECT_EQ(RTCgetChannelNumbers(id, got, 2), 5);
  EXPECT_EQ(std::vector<int>(got, got + 5), (std::vector<int>{7, 3, -1, -1, -1}));
  // The limit 9 is larger than the array, which is fine here because no more than the five
  // channels are written.
  EXPECT_EQ(RTCgetChannelNumbers(id, got, 9), 5);
  EXPECT_EQ(std::vector<int>(got, got + 5), (std::vector<int>{7, 3, 4, 5, 6}));
  // With a limit of 0 the array is not touched, so null can be passed to ask for the number alone.
  EXPECT_EQ(RTCgetChannelNumbers(id, nullptr, 0), 5);
  EXPECT_STREQ(RTCserverName(id), "127.0.0.1");
  EXPECT_STREQ(RTCdiagName(id), "DIAG");
  int unknown = id + 1000;
  // The count has no error code: unknown and closed ids both give 0, whereas the call for the
  // numbers reports the illegal descriptor.
  EXPECT_EQ(RTCnumChannels(unknown), 0);
  EXPECT_EQ(uint32_t(RTCgetChannelNumbers(unknown, got, 5)), 0x80000100u);
  EXPECT_STREQ(RTCserverName(unknown), "");
  EXPECT_STREQ(RTCdiagName(unknown), "");
  EXPECT_EQ(RTCclose(id), 0);
  EXPECT_EQ(RTCnumChannels(id), 0);
}

// The first value after the 100 is the state. 1 and 3 are returned as they are, 0 means not ready
// and becomes 0x80000800. A 201 reply is a refusal, and a reply with one value too few is a format
// error.
TEST(RTCgetChannelParam, ReadyStateValuesAndFailures) {
  struct Case {
    const char* reply;
    uint32_t rc;
    bool filled;
  } cases[] = {
      {"100,1,20,30,4096,1400\n", 1, true},
      {"100,3,-2,0,65536,0\n", 3, true},
      {"100,0,20,30,4096,1400\n", 0x80000800u, false},
      {"201\n", 0x80010601u, false},
      {"100,1,20,30,4096\n", 0x80002101u, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    FakeRTServer s;
    s.script("GetCh,2", Reply::text(c.reply));
    int id = openOn(s, "1");
    ASSERT_GT(id, 0);
    RTC_CH_PARAM p{-9, -9, -9};
    EXPECT_EQ(uint32_t(RTCgetChannelParam(id, 2, &p)), c.rc);
    int a = -9, b = -9, d = -9;
    // The second form of the call must agree with the first in its code and in leaving its outputs
    // alone on failure.
    EXPECT_EQ(uint32_t(RTCgetChannelParam2(id, 2, &a, &b, &d)), c.rc);
    if (c.filled) {
      int v[5];
      // Takes the expected values from the reply itself; the filled cases have all five numbers,
      // so each element of v is set.
      std::sscanf(c.reply, "100,%d,%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3], &v[4]);
      EXPECT_EQ(p.value2, v[1]);
      EXPECT_EQ(p.value3, v[2]);
      EXPECT_EQ(p.blockSize, v[3]);
      EXPECT_EQ(std::vector<int>({a, b, d}), std::vector<int>({v[1], v[2], v[3]}));
    } else {
      EXPECT_EQ(p.value2, -9);
      EXPECT_EQ(a, -9);
    }
    CRTCdescriptor* desc = CRTCdescriptor::getDescriptor(id);
    // A state such as 1 or 3 has the top bit clear and is no error; only real error codes are
    // expected in the descriptor.
    if (c.rc & 0x80000000u) {
      EXPECT_EQ(desc->getErrorCode(), c.rc);
    }
    EXPECT_EQ(s.lines().back(), "GetCh,2");
    RTCclose(id);
  }
}

TEST(RTCgetChannelParam, ServerGoneShowsAsControlSystemError) {
  FakeRTServer s;
  s.script("GetCh", Reply{{}, 0, false, true});
  int id = openOn(s, "1");
  ASSERT_GT(id, 0);
  RTC_CH_PARAM p{};
  EXPECT_EQ(uint32_t(RTCgetChannelParam(id, 1, &p)), 0x80000301u);
  // Only the upper byte of the position is compared, so its low byte may change without breaking
  // the test.
  EXPECT_EQ(CRTCdescriptor::getDescriptor(id)->getErrorPos() & 0xff00u, 0x3300u);
  RTCclose(id);
  EXPECT_EQ(uint32_t(RTCgetChannelParam(id + 1000, 1, &p)), 0x80000100u);
}

// A channel that is not ready when the transfer starts has no block size yet: its blocks
// with data are refused (never copied into a buffer of unknown size) until its parameters
// are read; a block without data passes.
TEST(RTCgetChannelData, BlocksOfAChannelWithoutBlockSizeAreRefusedUntilItIsRead) {
  for (int packetSize : {0, -1}) {
    SCOPED_TRACE(packetSize);
    FakeRTServer s;
    // Each reply serves one request: the transfer start reads state 0, "not ready", and the
    // explicit parameter call further down reads state 1 with the size 5000.
    s.script("GetCh,1", Reply::text("100,0,2,3,5000,1400\n"), 1);
    s.script("GetCh,1", Reply::text("100,1,2,3,5000,1400\n"), 1);
    std::vector<Item> items;
    uint32_t serial = 1;
    for (const std::string& b : {blockWith(1, 0, std::string(5000, 'a')), blockWith(1, 1, ""),
                                 blockWith(1, 2, std::string(5000, 'c'))})
      items.push_back(Item::data(packetSize == -1 ? b : splitBlock(b, 65507, serial)[0]));
    s.setData(1, items);
    int id = openOn(s, "1", packetSize);
    ASSERT_GT(id, 0);
    ASSERT_EQ(RTCtransfer(id, 1), 0);
    // Smaller than the 5000-byte block, so a copy in spite of the unknown size would run past the
    // end.
    std::vector<char> buf(100 + 4096, '#');
    int len = -7;
    // The header outputs may be null when the caller does not want them.
    auto takeInto = [&] {
      return uint32_t(RTCgetChannelData(id, 1, kLongWaitMs, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, buf.data(), &len));
    };
    EXPECT_EQ(takeInto(), 0x800fff02u);
    EXPECT_EQ(len, -7);
    EXPECT_EQ(std::string(buf.data(), buf.size()), std::string(buf.size(), '#'));
    EXPECT_EQ(takeInto(), 0u);
    EXPECT_EQ(len, 0);
    RTC_CH_PARAM p{};
    // The third block may have been queued before this call, yet it is accepted afterwards.
    ASSERT_EQ(RTCgetChannelParam(id, 1, &p), 1);
    buf.assign(5000 + 4096, '#');
    ASSERT_EQ(takeInto(), 0u);
    EXPECT_EQ(std::string(buf.data(), 5000), std::string(5000, 'c'));
    EXPECT_EQ(std::string(buf.data() + 5000, 4096), std::string(4096, '#'));
    // Only the first block counts as lost; the empty one was delivered.
    EXPECT_EQ(CRTCdescriptor::getDescriptor(id)->getTask(0)->getLostCount(), 1);
    EXPECT_EQ(RTCclose(id), 0);
  }
}

// A server that answers the first "GetCh" only after the time-out and the second at once:
// the late line must never be taken as the second call's reply.
TEST(RTCgetChannelParam, LateReplyNeverAnswersTheNextCall) {
  FakeRTServer s;
  int id = openOn(s, "1");
  ASSERT_GT(id, 0);
  Reply late;
  // Nothing usable arrives until 6000 ms have passed, by which time the first call must have given
  // up.
  late.pieces = {"", "100,1,2,3,100,1400\n"};
  late.pauseMs = 6000;
  s.script("GetCh,1", late, 1);
  // The two replies differ only in their block size, 100 and 101, so p would show which one had
  // been taken.
  s.script("GetCh,1", Reply::text("100,1,2,3,101,1400\n"), 1);
  RTC_CH_PARAM p{};
  EXPECT_EQ(uint32_t(RTCgetChannelParam(id, 1, &p)), 0x8000ff01u);
  auto t0 = std::chrono::steady_clock::now();
  p = RTC_CH_PARAM{};
  int rc = RTCgetChannelParam(id, 1, &p);
  EXPECT_LT(elapsedMs(t0), 4000);  // fails at once, without waiting for a reply
  // After a time-out a later reply could not be matched to its request any more, so the second
  // call is refused before anything is sent. The single "GetCh,1" among the server's lines
  // confirms it.
  EXPECT_EQ(uint32_t(rc), 0x8fff0003u);
  EXPECT_EQ(p.blockSize, 0);
  const std::vector<std::string> lines = s.lines();
  EXPECT_EQ(lines.back(), "GetCh,1");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "GetCh,1"), 1);
  EXPECT_EQ(RTCclose(id), 0);
}

TEST(RTCgetCamParam, ValuesInTheirOrderAndTheImageSizeForRgb) {
  FakeRTServer s;
  // The block size 32 is deliberately not the image size: 4 x 2 pixels at 2 bytes each are 16
  // bytes, and a block is converted only if it has exactly that length.
  s.script("GetCh,1", Reply::text("100,2,11,12,32,1400,4,2\n"));
  // 4 x 2 pixels: 16 bytes of YUV; then a block of another length.
  std::string yuv;
  for (int i = 0; i < 16; ++i) yuv.push_back(char(16 + i * 13));
  s.setData(1, {Item::data(blockWith(1, 0, yuv)), Item::data(blockWith(1, 1, "short"))});
  int id = openOn(s, "1", -1);
  ASSERT_GT(id, 0);
  RTC_CAM_PARAM p{};
  // This call must come before the RGB calls, because they take width and height from the
  // parameters read here.
  ASSERT_EQ(RTCgetCamParam(id, 1, &p), 2);
  EXPECT_EQ(std::vector<int>({p.value2, p.value3, p.blockSize, p.width, p.height}),
            std::vector<int>({11, 12, 32, 4, 2}));
  int third = 0, second = 0, w = 0, h = 0, size = 0;
  // This form puts the third value ahead of the second, hence 12 before 11.
  ASSERT_EQ(RTCgetCamParam2(id, 1, &third, &second, &w, &h, &size), 2);
  EXPECT_EQ(std::vector<int>({third, second, w, h, size}), std::vector<int>({12, 11, 4, 2, 32}));
  ASSERT_EQ(RTCtransfer(id, 1), 0);
  int status = 0, shot = 0, sub = 0, blk = -1, rgbLength = -5;
  int64_t first = 0, second64 = 0;
  std::vector<char> rgb(24, 0), expect(24, 0);
  ASSERT_EQ(RTCgetYUVdata2RGB(id, 1, kLongWaitMs, &status, &shot, &sub, &blk, &first, &second64,
                              rgb.data(), &rgbLength, 0),
            0);
  EXPECT_EQ(blk, 0);
  // 8 pixels of 3 bytes each.
  EXPECT_EQ(rgbLength, 24);
  qxConvertYUVtoRGB(&yuv[0], expect.data(), 4, 2, 0);
  EXPECT_EQ(rgb, expect);
  std::vector<char> untouched(24, 0x5a);
  rgbLength = -5;
  // The 5-byte block does not match the image size, but the call still returns 0. A caller learns
  // only from the unchanged length that no pixels were written, so the length has to be preset.
  ASSERT_EQ(RTCgetYUVdata2RGB(id, 1, kLongWaitMs, &status, &shot, &sub, &blk, &first, &second64,
                              untouched.data(), &rgbLength, 0),
            0);
  EXPECT_EQ(blk, 1);         // the block was taken
  EXPECT_EQ(rgbLength, -5);  // but not converted
  EXPECT_EQ(untouched, std::vector<char>(24, 0x5a));
  EXPECT_EQ(RTCgetYUVdata2RGB(id, 1, 20, &status, &shot, &sub, &blk, &first, &second64, rgb.data(),
                              &rgbLength, 0),
            1);
  EXPECT_EQ(uint32_t(RTCgetYUVdata2RGB(id, 9, 0, &status, &shot, &sub, &blk, &first, &second64,
                                       rgb.data(), &rgbLength, 0)),
            0x80000b00u);
  RTCclose(id);
}

// No camera parameters are read before the transfer, so no image size matches the block. It is
// still taken from the queue and its header values are delivered.
TEST(RTCgetYUVdata2RGB, WithoutCameraParametersTheBlockIsDropped) {
  FakeRTServer s;
  s.setData(1, {Item::data(blockWith(1, 0, std::string(32, 'x')))});
  int id = openOn(s, "1", -1);
  ASSERT_GT(id, 0);
  ASSERT_EQ(RTCtransfer(id, 1), 0);
  int status = 0, shot = 0, sub = 0, blk = -1, rgbLength = -5;
  int64_t a = 0, b = 0;
  char rgb[4] = {1, 2, 3, 4};
  // width and height 0: the 32-byte block is dropped, nothing written
  EXPECT_EQ(
      RTCgetYUVdata2RGB(id, 1, kLongWaitMs, &status, &shot, &sub, &blk, &a, &b, rgb, &rgbLength, 1),
      0);
  EXPECT_EQ(blk, 0);
  EXPECT_EQ(rgbLength, -5);
  EXPECT_EQ(std::string(rgb, 4), std::string("\1\2\3\4", 4));
  RTCclose(id);
}

TEST(RTCgetChannelKeyParam, CopiesAtMostSizeBytes) {
  // The text and its terminator take 7 bytes. With size 4 the result is "abcd" without a
  // terminator, so a caller has to allow for it; with size 8 the last byte stays untouched. A size
  // of 0 or less writes nothing and still returns 0.
  struct Case {
    int size;
    std::string expect;  // bytes of the 8-byte buffer after the call ('#' untouched)
  } cases[] = {
      {4, "abcd####"},
      {7, std::string("abcdef\0#", 8)},
      {8, std::string("abcdef\0#", 8)},
      {0, "########"},
      {-3, "########"},
  };
  FakeRTServer s;
  s.script("GetParam,1,'gain'", Reply::text("100,'abcdef'\n"));
  s.script("GetParam,1,'none'", Reply::text("202\n"));
  int id = openOn(s, "1");
  ASSERT_GT(id, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    char buf[8];
    std::memset(buf, '#', 8);
    EXPECT_EQ(RTCgetChannelKeyParam(id, 1, "gain", buf, c.size), 0);
    EXPECT_EQ(std::string(buf, 8), c.expect);
  }
  char buf[8] = {};
  EXPECT_EQ(uint32_t(RTCgetChannelKeyParam(id, 1, "none", buf, 8)), 0x80010e01u);
  // Requests are lines, so a line break in the key would split this one in two; the key is refused
  // before sending.
  EXPECT_EQ(uint32_t(RTCgetChannelKeyParam(id, 1, "a\nb", buf, 8)), 0x8fff0003u);
  EXPECT_EQ(s.lines().back(), "GetParam,1,'none'");  // the key with a line break was not sent
  RTCclose(id);
  EXPECT_EQ(uint32_t(RTCgetChannelKeyParam(id + 1000, 1, "gain", buf, 8)), 0x80000100u);
}

TEST(RTCswitches, VerboseAndMeasurementFollowTheirArgument) {
  // Only exactly 1 switches on; every other value tried switches off and is not reported as an
  // error. The table ends with an off case, so both flags, which are shared by the whole process,
  // are off again afterwards.
  struct Case {
    int on;
    bool set;
  } cases[] = {{1, true}, {0, false}, {2, false}, {-1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.on);
    EXPECT_EQ(RTCerrorVerbose(c.on), 0);
    EXPECT_EQ(RTCrecvMeasurement(c.on), 0);
    EXPECT_EQ(CRTCdescriptor::errorVerbose, c.set);
    EXPECT_EQ(CRTCdata::swMEASUREMENT_202506, c.set);
  }
  EXPECT_EQ(RTCStart(), 0);
  EXPECT_EQ(RTCEnd(), 0);
}
