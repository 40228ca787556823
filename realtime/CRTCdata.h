// Receive tasks: one per selected channel, owning the channel's data port and running one
// receive thread while the transfer is started. Blocks go to the channel's queue, or to the
// descriptor's common queue, from which the caller's thread takes them.
#ifndef VDZ_CRTCDATA_H
#define VDZ_CRTCDATA_H

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "CRTFerryDataPort.h"
#include "RTBlock.h"

class CRTCdata;

// A first-in-first-out queue of block pointers with timed takes: the channel queue of a
// receive task and the common queue of a descriptor. Blocks are owned by the queue until a
// reader takes them. The bytes it holds (headers and data) have a bound: a block that would
// go beyond it waits for room (pushWhenRoom) or is refused (tryPush), unless the queue is
// empty, so that a block larger than the bound still gets through. Safe from any thread.
class RTBlockQueue {
 public:
  RTBlockQueue() = default;
  RTBlockQueue(const RTBlockQueue&) = delete;
  RTBlockQueue& operator=(const RTBlockQueue&) = delete;
  ~RTBlockQueue() { clear(); }

  // Appends `block` (after freeing what is queued when `dropQueued`) and wakes a reader
  // that waits, whatever the bound. `from` is the receive task that got the block (none: not
  // known).
  void push(char* block, bool dropQueued, CRTCdata* from = nullptr);
  // The same within the bound: false, with the block still the caller's, when there is no
  // room for it.
  bool tryPush(char* block, bool dropQueued, CRTCdata* from);
  // The same, waiting for room while the queue is full; `giveUp()` is asked before each
  // wait and whenever writers are woken (wakeWriters). False when it gave up: the block is
  // still the caller's.
  template <class GiveUp>
  bool pushWhenRoom(char* block, bool dropQueued, CRTCdata* from, GiveUp&& giveUp);
  // 1 and the oldest block, or 0 when none arrived within `milliseconds`; *from (when
  // given) receives the task that pushed it.
  int take(char** block, int milliseconds, CRTCdata** from = nullptr);
  void clear();
  size_t size();
  // Ends every wait of a reader now and from here on (the queue is about to go away).
  void wakeReaders();
  // Has every writer waiting for room ask its giveUp() again.
  void wakeWriters();

  void setLimit(size_t bytes);
  size_t limit();
  size_t heldBytes();
  size_t peakBytes();    // the most bytes held at once since the queue was made
  uint64_t fullWaits();  // pushes that found the queue full and waited for room

 private:
  struct Entry {
    char* block;
    CRTCdata* from;
    size_t bytes;
  };
  static size_t bytesOf(const char* block);
  void freeAllLocked();
  bool roomLocked(size_t bytes) const {
    return queue.empty() || (held <= limitBytes && bytes <= limitBytes - held);
  }
  void appendLocked(char* block, CRTCdata* from, size_t bytes);

  std::mutex mtx;
  std::condition_variable cond;      // readers: a block is there
  std::condition_variable roomCond;  // writers: room was made
  bool woken = false;
  std::deque<Entry> queue;
  size_t limitBytes = SIZE_MAX;
  size_t held = 0;
  size_t peak = 0;
  uint64_t waits = 0;
  int waitingWriters = 0;
};

template <class GiveUp>
bool RTBlockQueue::pushWhenRoom(char* block, bool dropQueued, CRTCdata* from, GiveUp&& giveUp) {
  const size_t bytes = bytesOf(block);
  {
    std::unique_lock<std::mutex> l(mtx);
    if (dropQueued) freeAllLocked();
    if (!roomLocked(bytes)) {
      ++waits;
      ++waitingWriters;
      // The slice only backs up wakeWriters: a writer is woken when a reader makes room.
      while (!roomLocked(bytes) && !giveUp()) roomCond.wait_for(l, std::chrono::milliseconds(100));
      --waitingWriters;
      if (!roomLocked(bytes)) return false;
    }
    appendLocked(block, from, bytes);
  }
  cond.notify_one();
  return true;
}

// One queue of blocks shared by all channels of a descriptor. Blocks are owned by the queue
// until a reader takes them; the reader frees them with delete[].
class CRTCqueue {
 public:
  CRTCqueue() = default;
  CRTCqueue(const CRTCqueue&) = delete;
  CRTCqueue& operator=(const CRTCqueue&) = delete;
  virtual ~CRTCqueue() = default;

  void push_notify(char* block) { blocks.push(block, false); }
  // The same for a block that the receive task `from` got.
  void push_notify(char* block, CRTCdata* from) { blocks.push(block, false, from); }
  // 1 and the oldest block, or 0 when none arrived within `milliseconds`; *from (when
  // given) receives the task that pushed it (none when pushed without one).
  int read(char** block, int milliseconds, CRTCdata** from = nullptr);
  void clear() { blocks.clear(); }
  size_t size() { return blocks.size(); }
  // Ends every wait of a reader now and from here on (the queue is about to go away).
  void wakeReaders() { blocks.wakeReaders(); }
  // Takes back a block that read() handed out, once its reader is done with it: the receive
  // threads feeding this queue fill it again. Same as delete[] for the caller.
  void releaseBlock(char* block);
  // The buffers the receive threads of this queue fill; outlives them.
  rtblock::BlockPool& blockPool() { return pool; }
  // The queue itself, with its bound, for the receive threads.
  RTBlockQueue& blockQueue() { return blocks; }

 private:
  RTBlockQueue blocks;
  rtblock::BlockPool pool;
};

struct RTCDATA_RECV_LOG {
  int32_t status;
  int32_t shot;
  int32_t channel;
  int32_t block;
  int32_t length;
  int64_t sec;  // arrival, wall-clock time of day
  int64_t usec;
};

class CRTCdata {
 public:
  CRTCdata();
  CRTCdata(int channel, int packetSize, int thinning, int thinType, CRTCqueue* queue);
  CRTCdata(const CRTCdata&) = delete;
  CRTCdata& operator=(const CRTCdata&) = delete;
  virtual ~CRTCdata();

  bool createDataSock(const char* server, const char* localAddress, int serverPort,
                      bool nonBlocking);
  bool checkDataSock();
  bool preparation();
  void recieveTask();
  static void* recvThread(void* task);
  void stopTask();
  bool testThreadTerminate();
  void checkThreadTerminate();
  int readQueue(char** block, int milliseconds);
  // Takes back a block that readQueue (or the common queue) handed out, once its reader is
  // done with it: the receive thread fills it again. Same as delete[] for the caller.
  void releaseBlock(char* block);
  void clearQueue();
  // Ends every wait in readQueue now and from here on (the task is about to go away).
  void wakeReaders();

  void recv_log(RTCDATA_RECV_LOG& record);
  void recv_log(int channel, int status, int shot, int length, int block);
  void log_print(int shot, int channel);
  void log_print_clear();
  void log_clear();

  static const char* SchedPolicyName(int policy);

  // The bound in bytes of each channel queue and common queue (RT_DATA_QUEUE_SIZE), written
  // by every open and taken by each queue as its receive threads start.
  static std::atomic<size_t> QueueMaxBytes;
  static constexpr size_t kDefaultQueueMaxBytes = size_t(256) << 20;

  // Accessors for the descriptor and the data calls.
  void setVerbose(bool on) { verbose = on; }
  int getChannel() const { return channel; }
  int getPacketSize() const { return packetSize; }
  int getThinning() const { return thinning; }
  int getThinType() const { return thinType; }
  CRTFerryDataPort& getDataPort() { return dataPort; }
  bool isOpened() const { return opened; }
  void setOpened(bool on) { opened = on; }
  int getLostCount() const { return lostCount.load(); }
  // A block that was received but never handed to a caller counts as lost.
  void countLost() { ++lostCount; }
  // The channel's block data size from its "GetCh" reply (the most data a caller's buffer
  // is sized for), kept once the server has answered; -1 while it is not known. A negative
  // size from the server admits no data at all.
  void setBlockSize(int32_t size) { blockSize = size < 0 ? 0 : size; }
  int32_t getBlockSize() const { return blockSize.load(); }
  // False when `block` carries more data than the channel's block size; while that size is
  // not known, any data at all is more.
  bool withinBlockSize(const char* block) const;
  bool hasThread() const { return hasThreadHandle; }
  // True while a receive thread of this task runs its loop; safe from any thread.
  bool receiving() const { return running.load(); }
  uint32_t getErrorCode() const { return errorCode.load(); }
  uint32_t getErrorPos() const { return errorPos.load(); }
  int32_t getErrnoSys() const { return errnoSys.load(); }
  // Second value of the camera "GetCh" reply, image width, image height. Written and read
  // under the table lock of the descriptor that owns the task (block calls of other threads
  // read them).
  int camera[3];
  size_t queuedBlocks();
  // The channel queue (per-channel mode), for its bound and what it holds.
  RTBlockQueue& channelQueue() { return chQueue; }

  // Written by every open, whichever thread runs it, and read as threads start.
  static std::atomic<bool> HasCapSysNice;
  // Set by the measurement switch of the interface on any thread, read by every receive
  // thread per block.
  static std::atomic<bool> swMEASUREMENT_202506;
  static std::atomic<int> RecvSchedPolicy;
  static std::atomic<int> RecvSchedPriority;

 private:
  void copyPortError();
  void setError(uint32_t code, uint32_t pos, int32_t err);
  // Hands a received block to its queue; false when the loop is to end.
  bool handOver(char* block, const rtblock::Header& h);
  void wakeWriters();

  bool verbose;
  RTBlockQueue chQueue;
  pthread_t thread;
  bool hasThreadHandle;
  int32_t channel;
  int32_t packetSize;
  int32_t thinning;
  int32_t thinType;
  rtblock::BlockPool pool;        // buffers given back by the readers; outlives the port's use
  rtblock::BlockPool* blockPool;  // this pool, or the common queue's
  CRTFerryDataPort dataPort;
  bool opened;
  std::atomic<int32_t> lostCount;
  std::atomic<int32_t> blockSize;  // written by the caller's thread, read by the readers
  std::atomic<bool> stopFlag;
  std::atomic<bool> quitFlag;  // ends the thread after its current block, whatever flows
  std::atomic<bool> running;   // the receive loop has not ended yet
  bool dropping;               // UDP blocks are being dropped at the queue's bound
  std::atomic<uint32_t> errorCode;
  std::atomic<uint32_t> errorPos;
  std::atomic<int32_t> errnoSys;
  CRTCqueue* commonQueue;
  std::vector<RTCDATA_RECV_LOG> recvLog;
  std::vector<int32_t> logChannels;
  int32_t logShot;
};

#endif
