#include "ArrivingBlock.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "CBlockData.h"
#include "CFerrydComm.h"
#include "InflateCheck.h"
#include "LargeBuffers.h"
#include "ThreadPool.h"

// What the receive and the decode share: the count of bytes there, and the block until
// somebody keeps it. The last of the two to let go frees what nobody kept.
struct ArrivingBlock::Shared final : vdz::archive::InflateFeed {
  std::mutex m;
  std::condition_variable cv;
  std::size_t there = 0;
  std::size_t wanted = 0;  // what a waiting decoder waits for
  bool waiting = false;
  bool ended = false;  // no more bytes come
  CBlockData* block = nullptr;
  std::unique_ptr<CBlockData> owned;

  std::size_t waitFor(std::size_t count) override {
    std::unique_lock<std::mutex> lock(m);
    if (there < count && !ended) {
      waiting = true;
      wanted = count;
      cv.wait(lock, [&] { return there >= count || ended; });
      waiting = false;
    }
    return there;
  }
  void arrive(std::size_t count) {
    bool wake;
    {
      std::lock_guard<std::mutex> lock(m);
      there = count;
      wake = waiting && there >= wanted;
    }
    if (wake) cv.notify_one();
  }
  void end() {
    {
      std::lock_guard<std::mutex> lock(m);
      ended = true;
    }
    cv.notify_one();
  }
};

ArrivingBlock::ArrivingBlock(ThreadPool& pool, int subShot, int number)
    : pool_(pool), subShot_(subShot), number_(number) {}

ArrivingBlock::~ArrivingBlock() {
  if (shared_) shared_->end();
}

char* ArrivingBlock::roomFor(const char* body, long length) {
  if (shared_ || length < CBlockData::arrivingFrom || length < 0) return nullptr;
  char* method = CFerrydComm::getAckParameterString("CompressionMethod", body);
  if (method == nullptr || std::strcmp(method, "GZIP") != 0) {
    delete[] method;
    return nullptr;
  }
  // As the receive would make it, so that the block frees it alike.
  char* room = vdz::newReceived(static_cast<std::size_t>(length));
  if (room == nullptr) {
    delete[] method;
    return nullptr;
  }
  auto shared = std::make_shared<Shared>();
  shared->owned.reset(
      new CBlockData(subShot_, number_, CFerrydComm::getAckParameterInt64("DataLength", body),
                     CFerrydComm::getAckParameterInt64("CompLength", body), method, room, length));
  shared->block = shared->owned.get();
  shared->block->result = INT_MAX;
  try {
    decoding_ = pool_.enqueue([shared] { return shared->block->uncompArriving(*shared); });
  } catch (...) {
    // A pool that takes no more work: the piece is received and kept as any other.
    return nullptr;
  }
  shared_ = std::move(shared);
  return room;
}

void ArrivingBlock::arrived(long count) {
  if (shared_ && count >= 0) shared_->arrive(static_cast<std::size_t>(count));
}

CBlockData* ArrivingBlock::block(std::future<int>* decoding) {
  if (!shared_) return nullptr;
  shared_->end();
  *decoding = std::move(decoding_);
  return shared_->block;
}

void ArrivingBlock::kept() {
  if (shared_) shared_->owned.release();
}
