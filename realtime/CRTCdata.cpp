/*
 * Carries received blocks from a channel's data port to the thread that reads them. preparation()
 * starts a thread in recieveTask(), which reads blocks from the port and passes each one through
 * handOver() to the channel's own queue or the descriptor's common queue; a reader takes it there
 * and gives the buffer back to the pool. stopTask() asks the thread to end, and
 * checkThreadTerminate() joins it, raising quitFlag when it takes too long. One mutex guards a
 * queue's entries, byte counts and both conditions, while the task's flags and error record are
 * atomics shared by the receive thread and its callers.
 */
#include "CRTCdata.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <sys/time.h>

#include "RTBlock.h"
#include "RTSched.h"
#include "CSleep.h"
#include "RTSocket.h"

namespace {
// The receive loop reads again on this port code; another code after an empty read ends it.
constexpr uint32_t kNothingYet = 0x8000ff02u;
constexpr uint32_t kSysError = 0xf0000000u;
// Has the same value as kDataSysError in CRTCdescriptor.cpp, which failureWords() compares
// against, so the two must change together.
constexpr uint32_t kPortSysError = 0x80000401u;
// 20 tries with pauses of 50 ms give a thread about one second to end by itself before it is told
// to quit.
constexpr int kJoinTries = 20;
constexpr int kJoinPauseMs = 50;
}  // namespace

// ---- RTBlockQueue

size_t RTBlockQueue::bytesOf(const char* block) {
  return size_t(rtblock::parseHeader(block).dataLen) + rtblock::kHeaderSize;
}

// The caller holds mtx. Emptying the queue makes room, so waiting writers are told; they go on
// once the caller lets go of the lock. The peak is kept.
void RTBlockQueue::freeAllLocked() {
  for (Entry& e : queue) delete[] e.block;
  queue.clear();
  held = 0;
  if (waitingWriters > 0) roomCond.notify_all();
}

// The caller holds mtx and has already decided about the bound, which is not checked here.
void RTBlockQueue::appendLocked(char* block, CRTCdata* from, size_t bytes) {
  queue.push_back(Entry{block, from, bytes});
  held += bytes;
  if (held > peak) peak = held;
}

void RTBlockQueue::push(char* block, bool dropQueued, CRTCdata* from) {
  // Measured before the block is queued: from then on a reader may take it and free it.
  const size_t bytes = bytesOf(block);
  {
    std::lock_guard<std::mutex> l(mtx);
    if (dropQueued) freeAllLocked();
    appendLocked(block, from, bytes);
  }
  // After the lock is given back: the reader need not wait for it. Without a waiting reader
  // the condition variable makes no system call.
  cond.notify_one();
}

bool RTBlockQueue::tryPush(char* block, bool dropQueued, CRTCdata* from) {
  const size_t bytes = bytesOf(block);
  {
    std::lock_guard<std::mutex> l(mtx);
    if (dropQueued) freeAllLocked();
    // After dropQueued the queue is empty, so the block is accepted whatever its size. Otherwise,
    // with a bound of 100 and 80 bytes held, a block of 20 fits and one of 21 is refused.
    if (!roomLocked(bytes)) return false;
    appendLocked(block, from, bytes);
  }
  cond.notify_one();
  return true;
}

int RTBlockQueue::take(char** block, int milliseconds, CRTCdata** from) {
  bool room = false;
  {
    std::unique_lock<std::mutex> l(mtx);
    if (queue.empty()) {
      // The end of the wait is fixed once, so wake-ups without a block do not lengthen it. A
      // negative time counts as 0: look once and return.
      auto deadline = std::chrono::steady_clock::now() +
                      std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds);
      bool got = cond.wait_until(l, deadline, [&] { return !queue.empty() || woken; });
      // A woken queue that still holds blocks goes on handing them out; 0 is returned once it is
      // empty, and *block is then left untouched.
      if (!got || queue.empty()) return 0;
    }
    // A reference into the deque: its fields must be read before pop_front() destroys the entry.
    const Entry& e = queue.front();
    *block = e.block;
    if (from) *from = e.from;
    held -= e.bytes;
    queue.pop_front();
    room = waitingWriters > 0;
  }
  // Every writer waiting checks whether its block fits now (on a common queue they wait
  // with blocks of different sizes).
  if (room) roomCond.notify_all();
  return 1;
}

void RTBlockQueue::clear() {
  std::lock_guard<std::mutex> l(mtx);
  freeAllLocked();
}

size_t RTBlockQueue::size() {
  std::lock_guard<std::mutex> l(mtx);
  return queue.size();
}

void RTBlockQueue::wakeReaders() {
  std::lock_guard<std::mutex> l(mtx);
  // Nothing sets this back, so from now on take() returns at once on an empty queue.
  woken = true;
  cond.notify_all();
}

void RTBlockQueue::wakeWriters() {
  // Under the lock: a writer asks giveUp() and starts its wait without letting go of it, so
  // a flag set before this call is never missed.
  std::lock_guard<std::mutex> l(mtx);
  roomCond.notify_all();
}

void RTBlockQueue::setLimit(size_t bytes) {
  std::lock_guard<std::mutex> l(mtx);
  limitBytes = bytes;
  // A higher bound may let a waiting writer in. A bound below what is held drops nothing:
  // roomLocked() then refuses new blocks until readers have taken enough.
  roomCond.notify_all();
}

size_t RTBlockQueue::limit() {
  std::lock_guard<std::mutex> l(mtx);
  return limitBytes;
}

size_t RTBlockQueue::heldBytes() {
  std::lock_guard<std::mutex> l(mtx);
  return held;
}

size_t RTBlockQueue::peakBytes() {
  std::lock_guard<std::mutex> l(mtx);
  return peak;
}

uint64_t RTBlockQueue::fullWaits() {
  std::lock_guard<std::mutex> l(mtx);
  return waits;
}

// ---- CRTCqueue

void CRTCqueue::releaseBlock(char* block) { pool.giveBlock(block); }

// An exception is reported and answered with 0, which the caller sees as a wait without a block.
int CRTCqueue::read(char** block, int milliseconds, CRTCdata** from) {
  try {
    return blocks.take(block, milliseconds, from);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Exception in CRTCqueue::read(): [%s]\n", e.what());
    return 0;
  }
}

// ---- CRTCdata

std::atomic<bool> CRTCdata::HasCapSysNice{false};
std::atomic<bool> CRTCdata::swMEASUREMENT_202506{false};
// Policy 1 is SCHED_FIFO on Linux; both values are handed to createThread() in preparation().
std::atomic<int> CRTCdata::RecvSchedPolicy{1};
std::atomic<int> CRTCdata::RecvSchedPriority{10};

CRTCdata::CRTCdata() : CRTCdata(0, 0, 1, 0, nullptr) {}

CRTCdata::CRTCdata(int ch, int pktSize, int thin, int thinTp, CRTCqueue* queue)
    : camera{0, 0, 0},
      verbose(false),
      thread(),
      hasThreadHandle(false),
      channel(ch),
      packetSize(pktSize),
      thinning(thin),
      thinType(thinTp),
      opened(false),
      lostCount(0),
      blockSize(-1),
      stopFlag(false),
      quitFlag(false),
      running(false),
      dropping(false),
      errorCode(0),
      errorPos(0),
      errnoSys(0),
      commonQueue(queue),
      logShot(0) {
  // Buffers must go back to the pool that the port fills from. Tasks on a common queue share its
  // pool, so a buffer given back there can serve another channel.
  blockPool = queue ? &queue->blockPool() : &pool;
  dataPort.setBlockPool(blockPool);
}

// The thread uses the port and the queue, so it is stopped and joined before either is released.
CRTCdata::~CRTCdata() {
  stopTask();
  checkThreadTerminate();
  dataPort.Release();
  chQueue.clear();
}

void CRTCdata::setError(uint32_t code, uint32_t pos, int32_t err) {
  errorCode = code;
  errorPos = pos;
  errnoSys = err;
}

void CRTCdata::copyPortError() {
  uint32_t code = dataPort.getErrorCode();
  // Both ports report system errors with the same general code; the data port's gets a value of
  // its own here, as fromCtrl() does for the control port.
  setError(code == kSysError ? kPortSysError : code, dataPort.getErrorPos(),
           dataPort.getErrnoSys());
}

bool CRTCdata::createDataSock(const char* server, const char* localAddress, int serverPort,
                              bool nonBlocking) {
  dataPort.setVerbose(verbose);
  dataPort.setDataPacketSize(packetSize);
  dataPort.setNonBlockingRead(nonBlocking);
  if (dataPort.setupDataPort(channel, 0, server, localAddress, serverPort)) return true;
  copyPortError();
  return false;
}

bool CRTCdata::checkDataSock() {
  if (dataPort.checkTCPport()) return true;
  copyPortError();
  return false;
}

bool CRTCdata::preparation() {
  // The thread of an earlier start must be gone first: clearing the flags below would take back
  // its order to stop.
  checkThreadTerminate();
  stopFlag = false;
  quitFlag = false;
  lostCount = 0;
  dropping = false;
  // Blocks left from the last transfer are freed. The common queue is not emptied here, as it may
  // already hold blocks of other channels.
  clearQueue();
  const size_t bound = QueueMaxBytes.load();
  chQueue.setLimit(bound);
  if (commonQueue) commonQueue->blockQueue().setLimit(bound);
  // Set before the thread exists; set afterwards, it could overwrite the false of a thread that
  // ended at once.
  running = true;
  int rc = rtScheduler().createThread(&thread, &CRTCdata::recvThread, this, HasCapSysNice,
                                      RecvSchedPolicy, RecvSchedPriority, verbose);
  if (rc != 0) {
    running = false;
    if (verbose)
      std::fprintf(stderr, "CRTCdata::preparation pthread_create %s\n", std::strerror(rc));
    // createThread() returns the error number itself, so rc is recorded rather than errno.
    setError(0x80000602u, 0x8000a000u, rc);
    return false;
  }
  hasThreadHandle = true;
  return true;
}

void* CRTCdata::recvThread(void* task) {
  static_cast<CRTCdata*>(task)->recieveTask();
  return nullptr;
}

void CRTCdata::recieveTask() {
  int policy = 0, priority = 0;
  rtScheduler().currentThread(&policy, &priority);
  if (verbose)
    std::fprintf(stderr, "Start recieveTask(CH:%03d) Policy: %s(%d), Priority: %d \n", int(channel),
                 SchedPolicyName(policy), policy, priority);
  int prevStatus = 0;
  char* block = nullptr;
  try {
    for (;;) {
      bool loss = false;
      block = nullptr;
      if (!dataPort.readData(&block, loss)) {
        // The flags are looked at after a read without a block, so after stopTask() the data still
        // arriving is delivered first.
        if (stopFlag || quitFlag) break;
        if (dataPort.getErrorCode() == kNothingYet) continue;
        copyPortError();
        if (verbose)
          std::fprintf(stderr, "ERROR:dataPort(CH=%d) errorCode=%x, errorPos=%x, errnoSys=%d\n",
                       int(channel), unsigned(errorCode.load()), unsigned(errorPos.load()),
                       int(errnoSys.load()));
        break;
      }
      // A copy of the header, because the block may belong to a reader as soon as handOver() has
      // queued it; the steps after that use h alone.
      rtblock::Header h = rtblock::parseHeader(block);
      if (loss) {
        int n = ++lostCount;
        if (verbose)
          std::fprintf(stderr, "Warn: dataPort(CH=%d) lost data count %d prev/data_status %d/%d\n",
                       int(channel), n, prevStatus, int(h.status));
      }
      if (swMEASUREMENT_202506.load(std::memory_order_relaxed)) {
        recv_log(h.channel, h.status, h.shot, h.dataLen, h.block);
        if (loss && verbose)
          std::fprintf(stderr, "Info: dataPort(CH=%d) S%d status %d blk %d after lost\n",
                       int(channel), int(h.shot), int(h.status), int(h.block));
      }
      char* handed = block;
      block = nullptr;
      if (!handOver(handed, h)) break;
      if (h.status == 9 && swMEASUREMENT_202506.load(std::memory_order_relaxed)) log_print_clear();
      // Unlike stopFlag, quitFlag is checked after each block, so a steady stream cannot keep the
      // thread alive.
      if (quitFlag) break;
      prevStatus = h.status;
    }
  } catch (const std::exception& e) {
    delete[] block;  // the block in hand when the queue could not take it
    std::fprintf(stderr, "Exception in recieveTask(): [%s]\n", e.what());
  } catch (...) {
    delete[] block;
    std::fprintf(stderr, "Exception in recieveTask(): [%s]\n", "unknown");
  }
  stopFlag = false;
  // The loop is over, but the thread still has to be joined; hasThreadHandle keeps track of that.
  running = false;
  if (verbose)
    std::printf("STOP:recieveTask(CH=%d) errorCode=%x, errorPos=%x, errnoSys=%d\n", int(channel),
                unsigned(errorCode.load()), unsigned(errorPos.load()), int(errnoSys.load()));
}

// A server faster than its reader must not grow the queue without end. On TCP the thread
// stops reading while the queue is full: the socket fills up and the server's own flow
// control holds it back, so nothing is lost. On UDP nothing holds the server back: a block
// beyond the bound is dropped and counted as lost, with one message for each burst of drops.
bool CRTCdata::handOver(char* block, const rtblock::Header& h) {
  RTBlockQueue& q = commonQueue ? commonQueue->blockQueue() : chQueue;
  // Status 3 or 5 discards what is queued before it, but not on a common queue, where that would
  // throw away blocks of other channels.
  const bool dropQueued = !commonQueue && (h.status == 3 || h.status == 5);
  if (dataPort.isTCP()) {
    if (q.pushWhenRoom(block, dropQueued, this, [this] { return stopFlag || quitFlag; }))
      return true;
    if (quitFlag) {  // the task goes away: so does what it holds
      blockPool->giveBlock(block);
      return false;
    }
    // Paused with the queue full: this block still goes to the reader, and the thread ends
    // here; what is left in the socket waits there for the next start.
    q.push(block, dropQueued, this);
    return false;
  }
  if (q.tryPush(block, dropQueued, this)) {
    // A burst of drops ends once the reader has made room for half the bound again.
    if (dropping && q.heldBytes() <= q.limit() / 2) dropping = false;
    return true;
  }
  blockPool->giveBlock(block);
  int n = ++lostCount;
  // With the default bound of 256 MiB, a new message can come only after a block was accepted with
  // at most 128 MiB held, not for each dropped block.
  if (!dropping) {
    dropping = true;
    std::fprintf(stderr,
                 "Warn: dataPort(CH=%d) queue holds %zu bytes, its bound is %zu: dropping "
                 "blocks (lost count %d)\n",
                 int(channel), q.heldBytes(), q.limit(), n);
  }
  // A dropped block is no reason to end the loop, so this is true as well.
  return true;
}

void CRTCdata::wakeWriters() {
  chQueue.wakeWriters();
  if (commonQueue) commonQueue->blockQueue().wakeWriters();
}

std::atomic<size_t> CRTCdata::QueueMaxBytes{CRTCdata::kDefaultQueueMaxBytes};

void CRTCdata::stopTask() {
  // The flag is set before the writers are woken, so a thread waiting for room finds it when it
  // asks again. This does not wait for the thread to end.
  stopFlag = true;
  wakeWriters();
}

bool CRTCdata::testThreadTerminate() {
  if (!hasThreadHandle) return true;
  // Does not block: an error means the thread is still running. After a successful join the handle
  // is used up and must not be joined again, hence the cleared flag.
  if (pthread_tryjoin_np(thread, nullptr) != 0) return false;
  hasThreadHandle = false;
  return true;
}

void CRTCdata::checkThreadTerminate() {
  if (!hasThreadHandle) return;
  for (int i = 0; i < kJoinTries; ++i) {
    if (testThreadTerminate()) return;
    CSleep::sleep_ms(kJoinPauseMs);
  }
  // Data still flowing: the stop flag is only seen after an empty read. The thread uses this
  // task's port and queue, so it must end before anything of the task goes away.
  quitFlag = true;
  // The thread may be waiting for room in a full queue rather than reading.
  wakeWriters();
  // Waits without a time limit.
  pthread_join(thread, nullptr);
  hasThreadHandle = false;
}

int CRTCdata::readQueue(char** block, int milliseconds) {
  try {
    return chQueue.take(block, milliseconds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Exception in readQueue(): [%s]\n", e.what());
    return 0;
  }
}

void CRTCdata::releaseBlock(char* block) {
  if (!block) return;
  blockPool->giveBlock(block);
}

void CRTCdata::wakeReaders() { chQueue.wakeReaders(); }

bool CRTCdata::withinBlockSize(const char* block) const {
  const int32_t most = blockSize.load();
  // With a block size of 4096, 4096 bytes pass and 4097 do not; an unknown size (-1) counts as 0,
  // so only a block without data passes.
  return rtblock::parseHeader(block).dataLen <= (most < 0 ? 0 : most);
}

void CRTCdata::clearQueue() { chQueue.clear(); }

size_t CRTCdata::queuedBlocks() { return chQueue.size(); }

// Nothing locks the log vectors, so calls that use them must not overlap.
void CRTCdata::recv_log(RTCDATA_RECV_LOG& record) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  record.sec = tv.tv_sec;
  record.usec = tv.tv_usec;
  recvLog.push_back(record);
  // Status 5 notes the channel and shot for which log_print_clear() later writes a file.
  if (record.status == 5) {
    logChannels.push_back(record.channel);
    logShot = record.shot;
  }
}

void CRTCdata::recv_log(int ch, int status, int shot, int length, int block) {
  RTCDATA_RECV_LOG r{};
  r.status = status;
  r.shot = shot;
  r.channel = ch;
  r.block = block;
  r.length = length;
  recv_log(r);
}

void CRTCdata::log_print(int shot, int ch) {
  if (recvLog.empty()) return;
  char name[64];
  std::snprintf(name, sizeof name, "RECV-%d-CH%03d-HEAD.txt", shot, ch);
  // Opened for appending, so a second log for the same shot and channel follows the first. A file
  // that cannot be opened is skipped silently.
  FILE* f = std::fopen(name, "a");
  if (!f) return;
  std::fprintf(f, "RECV CH# %d ON RTQ Client DLL\n", ch);
  bool first = true;
  int64_t prevSec = 0, prevUsec = 0;
  for (const RTCDATA_RECV_LOG& r : recvLog) {
    if (r.channel != ch) continue;
    int64_t ds = 0, du = 0;
    if (!first) {
      // Worked out in microseconds so that a smaller usec borrows correctly: from 10 s 900000 to
      // 12 s 100000 is 2000000 - 800000 = 1200000, printed as 1.200000. The first record shows 0.
      int64_t d = (r.sec - prevSec) * 1000000 + (r.usec - prevUsec);
      ds = d / 1000000;
      du = d % 1000000;
    }
    std::fprintf(f, "%8ld.%06ld %8ld.%06ld [STATUS:%d BLK:%d SHOT:%d LEN=%d]\n", long(r.sec),
                 long(r.usec), long(ds), long(du), int(r.status), int(r.block), int(r.shot),
                 int(r.length));
    prevSec = r.sec;
    prevUsec = r.usec;
    first = false;
  }
  std::fclose(f);
}

void CRTCdata::log_print_clear() {
  // Without a status 5 record there is no channel here, and the records are cleared unwritten.
  for (int32_t ch : logChannels) log_print(logShot, ch);
  log_clear();
}

void CRTCdata::log_clear() {
  recvLog.clear();
  logChannels.clear();
}

const char* CRTCdata::SchedPolicyName(int policy) {
  // These are Linux's policy numbers; an unknown one still gives a printable text.
  switch (policy) {
    case 0: return "OTHER";
    case 1: return "FIFO";
    case 2: return "RR";
    case 3: return "BATCH";
    case 4: return "ISO";
    case 5: return "IDLE";
    case 6: return "DEADLINE";
    default: return "etc";
  }
}
