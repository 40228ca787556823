/*
 * Runs a receive task against real loopback sockets and checks what its thread does with blocks,
 * port failures, restarts and a lack of memory. Most cases build a TcpTask, start the thread with
 * preparation(), send blocks from the accepted end and read them from the task's own queue or from
 * a common CRTCqueue. Because blocks arrive on another thread, the cases wait with waitUntil or a
 * timed read, bounded by kLongWaitMs. A block that was read belongs to the case, which deletes it,
 * hands it to takeBlock or gives it back with releaseBlock.
 */
#include "CRTCdata.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <sys/resource.h>
#include <thread>

#include "RTBlock.h"
#include "RTBytes.h"
#include "RTSockets.h"
#include "RTTestWaits.h"
#include "RecordingScheduler.h"

using namespace rtfake;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

long msSince(steady_clock::time_point t) {
  return long(std::chrono::duration_cast<milliseconds>(steady_clock::now() - t).count());
}

// Polls every 2 ms. The condition is tested before the clock, so it is tried at least once even
// when ms is 0.
bool waitUntil(const std::function<bool()>& f, int ms) {
  auto end = steady_clock::now() + milliseconds(ms);
  while (!f()) {
    if (steady_clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

// CPU time the whole process has used, in milliseconds.
long cpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // User and system time together: 1 s + 1 s and 300000 + 250000 microseconds give 2550.
  return long(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000 +
         long(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
}

// An empty part is found in every line, so linesWith(log, "") counts all lines.
size_t linesWith(const std::string& text, const std::string& part) {
  std::istringstream in(text);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) n += line.find(part) != std::string::npos;
  return n;
}

int statusOf(const char* b) { return rtblock::getI32(reinterpret_cast<const unsigned char*>(b)); }

// A TCP task connected to a loopback listener whose accepted end is `conn`.
struct TcpTask {
  // Members are destroyed in reverse order, so the accepted end closes before the task goes, and
  // the listener goes last.
  Fd listener = tcpListen();
  std::unique_ptr<CRTCdata> task;
  Fd conn;
  explicit TcpTask(int channel, CRTCqueue* q = nullptr, bool nonBlocking = true) {
    task = std::make_unique<CRTCdata>(channel, -1, 1, 0, q);
    EXPECT_TRUE(task->createDataSock("127.0.0.1", nullptr, portOf(listener.fd), nonBlocking));
    conn = acceptOne(listener);
    // Checked after the accept, because a non-blocking connect may still be under way when
    // createDataSock returns.
    EXPECT_TRUE(task->checkDataSock());
  }
};

}  // namespace

TEST(ReceiveTask, Status3And5EmptyOnlyAPerChannelQueue) {
  for (int status : {3, 5}) {
    for (bool common : {false, true}) {
      SCOPED_TRACE(testing::Message() << "status " << status << (common ? " common" : " own"));
      // Declared before the task that pushes into it, so that it outlives the task's thread.
      CRTCqueue q;
      TcpTask t(2, common ? &q : nullptr);
      ASSERT_TRUE(t.task->preparation());
      for (int i = 0; i < 3; ++i) sendAll(t.conn, dataBlock(2, i, 10));
      auto queued = [&] { return common ? q.size() : t.task->queuedBlocks(); };
      // All three blocks must be queued before the status block is sent, or there would be nothing
      // for it to empty.
      ASSERT_TRUE(waitUntil([&] { return queued() == 3; }, kLongWaitMs));
      sendAll(t.conn, dataBlock(2, 3, 0, status));
      // The channel's own queue drops its three blocks and keeps the status block, 1 in all; the
      // common queue just grows to 4.
      ASSERT_TRUE(waitUntil([&] { return queued() == (common ? 4u : 1u); }, kLongWaitMs));
      std::this_thread::sleep_for(milliseconds(20));
      EXPECT_EQ(queued(), common ? 4u : 1u);
      char* b = nullptr;
      ASSERT_EQ(common ? q.read(&b, 100) : t.task->readQueue(&b, 100), 1);
      // The oldest block tells the two apart: in the common queue it is still the first data
      // block, of status 8.
      EXPECT_EQ(statusOf(b), common ? 8 : status);
      delete[] b;
    }
  }
}

TEST(ReceiveTask, TimedTakeReturnsNothingAfterItsWait) {
  CRTCdata task(1, 0, 1, 0, nullptr);
  CRTCqueue q;
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which ? "common queue" : "channel queue");
    char* b = nullptr;
    auto t = steady_clock::now();
    int got = which ? q.read(&b, 35) : task.readQueue(&b, 35);
    long took = msSince(t);
    EXPECT_EQ(got, 0);
    // The lower bound shows the wait is not cut short; the upper one is wide so that a busy
    // machine passes.
    EXPECT_GE(took, 35);
    EXPECT_LT(took, kLongWaitMs);
  }
  // A waiting reader is woken by the block. (The pause only makes it likely that the reader
  // waits first; a block pushed before the read is taken at once all the same.)
  std::thread pusher([&] {
    std::this_thread::sleep_for(milliseconds(30));
    // Allocated with new[] because the reader frees it with delete[]; 44 bytes is a header without
    // data.
    q.push_notify(new char[44]());
  });
  char* b = nullptr;
  EXPECT_EQ(q.read(&b, kLongWaitMs), 1);
  delete[] b;
  pusher.join();
}

TEST(ReceiveTask, PortFailureEndsTheThreadAndStaysInTheTask) {
  TcpTask t(1);
  ASSERT_TRUE(t.task->preparation());
  sendAll(t.conn, dataBlock(1, 0, 8));
  t.conn.reset();  // the server goes away
  // The codes are read after the thread has ended, when it can no longer change them.
  ASSERT_TRUE(waitUntil([&] { return t.task->testThreadTerminate(); }, kLongWaitMs));
  EXPECT_EQ(t.task->getErrorCode(), 0x80000502u);
  EXPECT_EQ(t.task->getErrorPos(), 0x80009500u);
  char* b = nullptr;
  // With a wait of 0 the block must be in the queue already.
  ASSERT_EQ(t.task->readQueue(&b, 0), 1);  // what came before stays readable
  delete[] b;
}

TEST(ReceiveTask, SetupFailureIsCopiedWithTheDataPortCode) {
  CRTCdata task(1, 0, 1, 0, nullptr);
  // The .invalid domain is reserved and never resolves, so the name lookup is what fails.
  EXPECT_FALSE(task.createDataSock("no-such-host.invalid", nullptr, 0, true));
  EXPECT_EQ(task.getErrorCode(), 0x80000401u);
  EXPECT_EQ(task.getErrorPos(), 0x80008500u);
}

TEST(ReceiveTask, ThreadCreationFailureIsReported) {
  RecordingScheduler sched;
  // Makes the thread creation fail with EAGAIN, which the task must keep as its system error next
  // to its own code.
  sched.createResult = EAGAIN;
  CRTCdata task(1, 0, 1, 0, nullptr);
  ASSERT_TRUE(task.createDataSock("127.0.0.1", nullptr, 0, true));
  EXPECT_FALSE(task.preparation());
  EXPECT_EQ(task.getErrorCode(), 0x80000602u);
  EXPECT_EQ(task.getErrorPos(), 0x8000a000u);
  EXPECT_EQ(task.getErrnoSys(), EAGAIN);
  ASSERT_EQ(sched.threads().size(), 1u);
  EXPECT_FALSE(sched.threads()[0].explicitSched);  // no capability: inherit
}

TEST(ReceiveTask, RestartAndDestructionWhileDataFlowNonstop) {
  // A sender that never pauses: the stop flag alone is never seen.
  auto t = std::make_unique<TcpTask>(6);
  std::atomic<bool> go{true};
  // A borrowed descriptor: conn stays its owner, so the sender is joined before t goes out of
  // scope.
  int fd = t->conn.fd;
  std::thread sender([&] {
    std::string b = dataBlock(6, 1, 4096);
    size_t off = 0;
    while (go) {
      pollfd p{fd, POLLOUT, 0};
      // The short poll lets the sender notice that go was cleared even while the socket's buffer
      // is full.
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN) break;
      // A send may take part of a block. Of 4140 bytes, 3000 sent leave off at 3000, and the next
      // 1140 bring it back to 0, so the stream stays a row of whole blocks.
      if (n > 0) off = (off + size_t(n)) % b.size();
    }
  });
  ASSERT_TRUE(t->task->preparation());
  char* b = nullptr;
  ASSERT_EQ(t->task->readQueue(&b, kLongWaitMs), 1);
  delete[] b;
  t->task->stopTask();
  auto start = steady_clock::now();
  ASSERT_TRUE(t->task->preparation());  // waits for the old thread, which must end
  EXPECT_LT(msSince(start), kLongWaitMs);
  ASSERT_EQ(t->task->readQueue(&b, kLongWaitMs), 1);
  delete[] b;
  start = steady_clock::now();
  // Destroys the task alone; the connection stays open and the sender keeps writing meanwhile.
  t->task.reset();  // destroyed with its thread still receiving
  EXPECT_LT(msSince(start), kLongWaitMs);
  go = false;
  sender.join();
}

TEST(ReceiveTask, BlocksThatCannotBeHeldNeitherSpinNorFloodTheLog) {
  struct Case {
    const char* what;
    bool nonBlocking;
    int32_t dataLen;
    size_t allocLimit;  // allocations above it fail
    bool ends;          // the claim is beyond any block: reception ends with a code
  } cases[] = {
      {"claim beyond any block, non-blocking", true, 0x7fffffd3, SIZE_MAX, true},
      {"claim beyond any block, blocking", false, 0x7fffffd3, SIZE_MAX, true},
      {"no memory for the block, non-blocking", true, 100000, 50000, false},
      {"no memory for the block, blocking", false, 100000, 50000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TcpTask t(1, nullptr, c.nonBlocking);
    // Set before the thread starts, so that its first allocation for the block already meets the
    // limit.
    rtblock::setAllocLimitForTest(c.allocLimit);
    BlockSpec spec;
    spec.channel = 1;
    spec.dataLen = c.dataLen;
    std::string sent = block(spec);  // the header alone
    if (!c.ends) {
      sent = dataBlock(1, 4, size_t(c.dataLen));
      sendAll(t.conn, sent);
    } else {
      // Some bytes follow the header, so the socket stays readable and a loop that ignored the
      // failure would spin.
      sendAll(t.conn, sent + std::string(1000, 'x'));
    }
    testing::internal::CaptureStderr();
    // The figure covers the whole process and so includes the receiving thread; a spinning one
    // would use about 3000 ms in the cases that wait.
    const long cpu0 = cpuMs();
    ASSERT_TRUE(t.task->preparation());
    if (c.ends)
      EXPECT_TRUE(waitUntil([&] { return !t.task->receiving(); }, kLongWaitMs));
    else
      std::this_thread::sleep_for(milliseconds(3000));  // the time over which the CPU is measured
    const long cpu = cpuMs() - cpu0;
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_LT(cpu, 300);  // under a tenth of the 3 s
    EXPECT_LT(linesWith(log, ""), 10u) << log;
    EXPECT_EQ(linesWith(log, "Error memory allocate"), c.ends ? 0u : 1u) << log;
    if (c.ends) {
      EXPECT_FALSE(t.task->receiving());
      EXPECT_EQ(t.task->getErrorCode(), 0x800fff02u);
      EXPECT_EQ(t.task->getErrorPos(), 0x80009800u);
      EXPECT_EQ(t.task->queuedBlocks(), 0u);
    } else {
      // Memory comes back: the kept header gets its block and the channel goes on.
      EXPECT_TRUE(t.task->receiving());
      rtblock::setAllocLimitForTest(SIZE_MAX);
      char* b = nullptr;
      ASSERT_EQ(t.task->readQueue(&b, kLongWaitMs), 1);
      // The comparison with everything sent shows that no byte was lost while memory was short.
      EXPECT_EQ(takeBlock(b), sent);
    }
    rtblock::setAllocLimitForTest(SIZE_MAX);
  }
}

TEST(ReceiveTask, ReleasedBlocksAreFilledAgain) {
  for (bool common : {false, true}) {
    SCOPED_TRACE(common ? "common queue" : "channel queue");
    CRTCqueue q;
    TcpTask t(3, common ? &q : nullptr);
    ASSERT_TRUE(t.task->preparation());
    auto take = [&] {
      char* b = nullptr;
      EXPECT_EQ(common ? q.read(&b, kLongWaitMs) : t.task->readQueue(&b, kLongWaitMs), 1);
      return b;
    };
    std::string first = dataBlock(3, 1, 30000), second = dataBlock(3, 2, 20000);
    sendAll(t.conn, first);
    char* a = take();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::string(a, first.size()), first);
    // The buffer goes back to the task here; from now on a serves only as an address to compare.
    t.task->releaseBlock(a);
    sendAll(t.conn, second);  // smaller: fits the released buffer
    char* b = take();
    ASSERT_NE(b, nullptr);
    // The second block takes 20044 bytes and the released buffer held 30044, so the same address
    // must come back.
    EXPECT_EQ(b, a);
    EXPECT_EQ(takeBlock(b), second);  // a block handed out is still the caller's to delete
  }
}
