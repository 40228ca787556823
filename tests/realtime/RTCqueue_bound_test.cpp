// The bound of the block queues: a reader that takes nothing must not let a fast server grow
// the process. TCP channels stop reading at the bound and lose nothing; UDP channels drop
// what does not fit and count it as lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "CRTCdata.h"
#include "CRTCdescriptor.h"
#include "FakeRTServer.h"
#include "RTBytes.h"
#include "RTFerryClient.h"
#include "RTTestSetup.h"

using namespace rtfake;

namespace {

const bool kSchedInstalled = (testScheduler(), true);

constexpr size_t kBound = 1 << 20;  // set through RT_DATA_QUEUE_SIZE below

// Polls `done` every 2 ms for at most `ms`; true once it holds. The state it watches is
// what decides, never the time.
template <class Done>
bool eventually(Done&& done, int ms = 20000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

char* newBlock(int blockNo, size_t dataBytes) {
  std::string b = dataBlock(1, blockNo, dataBytes);
  char* p = new char[b.size()];
  std::memcpy(p, b.data(), b.size());
  return p;
}

// Resident memory of this process in bytes.
size_t residentBytes() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0, resident = 0;
  if (f) {
    if (std::fscanf(f, "%lu %lu", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return size_t(resident) * size_t(sysconf(_SC_PAGESIZE));
}

int blockNoOf(const char* b) { return rtblock::parseHeader(b).block; }

// Closes the descriptor however the test ends, so that a failed test leaves no flood behind.
struct Closer {
  int id;
  ~Closer() { RTCclose(id); }
};

// Opens with the bound of this file's tests taken from the setting, as a user sets it.
class QueueBound : public ::testing::Test {
 protected:
  void SetUp() override { setenv("RT_DATA_QUEUE_SIZE", std::to_string(kBound).c_str(), 1); }
  void TearDown() override {
    unsetenv("RT_DATA_QUEUE_SIZE");
    CRTCdata::QueueMaxBytes = CRTCdata::kDefaultQueueMaxBytes;
  }
  int open(FakeRTServer& s, const char* channels, int packetSize, int queueMode) {
    return RTCopen3("DIAG", "127.0.0.1", channels, s.ctrlPort(), packetSize, 1, 0, 1, queueMode);
  }
};

struct Got {
  int rc = -1, channel = -1, block = -1, length = -1;
  std::string data;
};

Got takeOne(int id, int queueMode, int channel, std::vector<char>& buf) {
  Got g;
  int status = 0, shot = 0, sub = 0;
  int64_t a = 0, b = 0;
  g.rc = queueMode == 0 ? RTCgetChannelData(id, channel, 5000, &status, &shot, &sub, &g.block, &a,
                                            &b, buf.data(), &g.length)
                        : RTCgetChannelData2(id, 5000, &g.channel, &status, &shot, &sub, &g.block,
                                             &a, &b, buf.data(), &g.length);
  if (queueMode == 0) g.channel = channel;
  if (g.rc == 0) g.data.assign(buf.data(), size_t(g.length));
  return g;
}

}  // namespace

TEST(RTBlockQueue, BoundRefusesOrWaitsButAnEmptyQueueTakesAnyBlock) {
  RTBlockQueue q;
  const size_t blockBytes = 1000 + 44;
  q.setLimit(2 * blockBytes);
  // A block larger than the bound still gets into the empty queue.
  char* big = newBlock(0, 5000);
  ASSERT_TRUE(q.tryPush(big, false, nullptr));
  char* b1 = newBlock(1, 1000);
  EXPECT_FALSE(q.tryPush(b1, false, nullptr));  // refused: still ours
  char* got = nullptr;
  ASSERT_EQ(q.take(&got, 0), 1);
  delete[] got;
  ASSERT_TRUE(q.tryPush(b1, false, nullptr));
  ASSERT_TRUE(q.tryPush(newBlock(2, 1000), false, nullptr));
  EXPECT_EQ(q.heldBytes(), 2 * blockBytes);
  char* b3 = newBlock(3, 1000);
  EXPECT_FALSE(q.tryPush(b3, false, nullptr));
  EXPECT_EQ(q.peakBytes(), 5000u + 44);

  // A writer waits while the queue is full and goes on when a reader makes room.
  std::atomic<bool> giveUp{false};
  std::atomic<int> result{-1};
  std::thread writer(
      [&] { result = q.pushWhenRoom(b3, false, nullptr, [&] { return giveUp.load(); }); });
  ASSERT_TRUE(eventually([&] { return q.fullWaits() == 1; }));
  EXPECT_EQ(result.load(), -1);
  ASSERT_EQ(q.take(&got, 0), 1);
  EXPECT_EQ(blockNoOf(got), 1);
  delete[] got;
  writer.join();
  EXPECT_EQ(result.load(), 1);
  EXPECT_EQ(q.size(), 2u);

  // A writer that gives up keeps its block.
  char* b4 = newBlock(4, 1000);
  std::thread quitter(
      [&] { result = q.pushWhenRoom(b4, false, nullptr, [&] { return giveUp.load(); }); });
  ASSERT_TRUE(eventually([&] { return q.fullWaits() == 2; }));
  giveUp = true;
  q.wakeWriters();
  quitter.join();
  EXPECT_EQ(result.load(), 0);
  delete[] b4;
  // Status 3 and 5 empty the channel queue first: room at once.
  ASSERT_TRUE(q.pushWhenRoom(newBlock(5, 1000), true, nullptr, [] { return false; }));
  EXPECT_EQ(q.size(), 1u);
  EXPECT_EQ(q.heldBytes(), blockBytes);
}

TEST_F(QueueBound, TcpFloodWithAnIdleReaderStopsAtTheBoundAndLosesNothing) {
  struct Case {
    const char* what;
    int queueMode;
    const char* channels;
    std::vector<int> sending;
  } cases[] = {
      {"channel queue", 0, "1", {1}},
      {"common queue", 1, "1,2", {1, 2}},
  };
  const size_t kData = 64 * 1024 - 44;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRTServer s;
    for (int ch : c.sending) s.setNonstop(ch, kData);
    int id = open(s, c.channels, -1, c.queueMode);
    ASSERT_GT(id, 0) << std::hex << id;
    Closer closer{id};
    CRTCdescriptor* d = CRTCdescriptor::getDescriptor(id);
    RTBlockQueue& q =
        c.queueMode == 0 ? d->getTask(0)->channelQueue() : d->getCommonQueue()->blockQueue();
    const size_t rssBefore = residentBytes();
    ASSERT_EQ(RTCtransfer(id, 1), 0);
    EXPECT_EQ(q.limit(), kBound);
    // The queue is full once a receive thread waits for room with a block in hand: from then
    // on it reads nothing, so the server can only fill the socket buffers.
    // Past the bound is a failure at once.
    ASSERT_TRUE(
        eventually([&] { return q.fullWaits() >= c.sending.size() || q.heldBytes() > kBound; }));
    ASSERT_LE(q.heldBytes(), kBound);
    ASSERT_GE(q.fullWaits(), c.sending.size());
    // The whole process grew by the queue and the receive buffers, a few MiB at most.
    const size_t rssFull = residentBytes();
    EXPECT_LE(rssFull, rssBefore + kBound + (8u << 20)) << rssBefore << " -> " << rssFull;
    // Every block arrives exact and in order, well beyond what the bound holds.
    std::vector<char> buf(kData);
    std::map<int, int> next;
    const int kTake = int(20 * kBound / (kData + 44));
    for (int i = 0; i < kTake; ++i) {
      Got g = takeOne(id, c.queueMode, 1, buf);
      ASSERT_EQ(g.rc, 0) << i;
      ASSERT_EQ(g.block, next[g.channel]++) << "channel " << g.channel;
      std::string expect = dataBlock(g.channel, g.block, kData).substr(44);
      ASSERT_TRUE(g.data == expect) << "channel " << g.channel << " block " << g.block;
    }
    EXPECT_LE(q.peakBytes(), kBound);
    for (size_t t = 0; t < d->taskCount(); ++t) EXPECT_EQ(d->getTask(t)->getLostCount(), 0);
    EXPECT_EQ(RTCclose(id), 0);
  }
}

TEST_F(QueueBound, PauseWhileTheTcpQueueIsFullEndsTheThreadAndKeepsEveryBlock) {
  const size_t kData = 64 * 1024 - 44;
  FakeRTServer s;
  s.setNonstop(1, kData);
  int id = open(s, "1", -1, 0);
  ASSERT_GT(id, 0) << std::hex << id;
  Closer closer{id};
  CRTCdata* task = CRTCdescriptor::getDescriptor(id)->getTask(0);
  RTBlockQueue& q = task->channelQueue();
  ASSERT_EQ(RTCtransfer(id, 1), 0);
  ASSERT_TRUE(eventually([&] { return q.fullWaits() >= 1 || q.heldBytes() > kBound; }));
  ASSERT_GE(q.fullWaits(), 1u);
  const size_t held = q.size();
  // The thread waits for room with a block in hand: the pause hands that block over too.
  ASSERT_EQ(RTCtransfer(id, 0), 0);
  std::vector<char> buf(kData);
  int taken = 0;
  for (;; ++taken) {
    Got g = takeOne(id, 0, 1, buf);
    if (g.rc != 0) {
      EXPECT_EQ(g.rc, 2);  // stopped once the queue is empty
      break;
    }
    ASSERT_EQ(g.block, taken);
    ASSERT_TRUE(g.data == dataBlock(1, g.block, kData).substr(44)) << g.block;
  }
  EXPECT_GT(size_t(taken), held);
  EXPECT_FALSE(task->receiving());
  EXPECT_EQ(task->getLostCount(), 0);
}

TEST_F(QueueBound, UdpFloodWithAnIdleReaderDropsBeyondTheBoundWithOneMessage) {
  const size_t kData = 30000;  // one datagram per block
  FakeRTServer s;
  s.setNonstop(1, kData);
  int id = open(s, "1", 0, 0);
  ASSERT_GT(id, 0) << std::hex << id;
  Closer closer{id};
  CRTCdata* task = CRTCdescriptor::getDescriptor(id)->getTask(0);
  RTBlockQueue& q = task->channelQueue();
  testing::internal::CaptureStderr();
  ASSERT_EQ(RTCtransfer(id, 1), 0);
  // Many blocks dropped while nobody reads: one burst.
  const int kDrops = 40;
  eventually([&] { return task->getLostCount() >= kDrops || q.heldBytes() > kBound; });
  std::string messages = testing::internal::GetCapturedStderr();
  ASSERT_LE(q.heldBytes(), kBound);
  ASSERT_GE(task->getLostCount(), kDrops);
  EXPECT_LE(q.peakBytes(), kBound);
  size_t n = 0;
  for (size_t at = messages.find("dropping blocks"); at != std::string::npos;
       at = messages.find("dropping blocks", at + 1))
    ++n;
  EXPECT_EQ(n, 1u) << messages;
  // What the queue holds is handed out in order, and the thread goes on receiving.
  std::vector<char> buf(kData);
  int last = -1;
  size_t held = q.size();
  ASSERT_GT(held, 0u);
  for (size_t i = 0; i < held + 5; ++i) {
    Got g = takeOne(id, 0, 1, buf);
    ASSERT_EQ(g.rc, 0);
    EXPECT_GT(g.block, last);
    EXPECT_TRUE(g.data == dataBlock(1, g.block, kData).substr(44)) << g.block;
    last = g.block;
  }
  EXPECT_TRUE(task->receiving());
  EXPECT_EQ(RTCclose(id), 0);
}

TEST_F(QueueBound, SettingTakesAWholePositiveNumberOfBytes) {
  struct Case {
    const char* value;
    size_t bound;
  } cases[] = {
      {"4096", 4096},  {"1", 1},        {"0", kBound}, {"-5", kBound},
      {"12x", kBound}, {"abc", kBound}, {"", kBound},  {"8589934592", size_t(8) << 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    CRTCdata::QueueMaxBytes = kBound;
    setenv("RT_DATA_QUEUE_SIZE", c.value, 1);
    int thinning = 1, thinType = 0, pickup = 1;
    rtcApplyOpenSettings(thinning, thinType, pickup);
    EXPECT_EQ(CRTCdata::QueueMaxBytes.load(), c.bound);
  }
}
