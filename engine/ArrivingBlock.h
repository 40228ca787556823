// A compressed piece decoded while it still arrives. Offered the reply of a piece to
// receive, it takes a large raw deflate one: it makes the piece's block with an array for
// the data part, queues the block's decoding at once and lets the decoder read the bytes
// as the receive tells of them. A prefetch of large channels then decodes each piece
// alongside its transfer instead of after it. Internal.
#ifndef VDZ_ARRIVINGBLOCK_H
#define VDZ_ARRIVINGBLOCK_H

#include <future>
#include <memory>

#include "ferryd_requests.h"

class CBlockData;
class ThreadPool;

class ArrivingBlock final : public vdz_ferryd::Arrival {
 public:
  // The block's sub-shot and piece number; its decoding goes to pool.
  ArrivingBlock(ThreadPool& pool, int subShot, int number);
  // No more bytes come: a decode still waiting for them gives up, and the block (unless
  // taken) goes once its decoding has let it go.
  ~ArrivingBlock();
  ArrivingBlock(const ArrivingBlock&) = delete;
  ArrivingBlock& operator=(const ArrivingBlock&) = delete;

  // Room for a "GZIP" piece of at least CBlockData::arrivingFrom bytes (with its decoding
  // queued), else null. At most one piece.
  char* roomFor(const char* body, long length) override;
  void arrived(long count) override;

  // Whether a piece was taken.
  bool started() const { return shared_ != nullptr; }
  // Once all of the piece has arrived: the block and its decoding (handed over once).
  // The block stays this object's until kept() says that the caller keeps it; it is then
  // the caller's, not to be freed before its decoding has ended.
  CBlockData* block(std::future<int>* decoding);
  void kept();

 private:
  struct Shared;
  ThreadPool& pool_;
  int subShot_, number_;
  std::shared_ptr<Shared> shared_;
  std::future<int> decoding_;
};

#endif
