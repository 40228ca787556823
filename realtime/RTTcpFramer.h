// Framing of real-time blocks on a TCP stream as a pure state machine over byte chunks.
// Both TCP readers of CRTFerryDataPort feed it: the non-blocking one from its stream
// buffer, the blocking one by receiving straight into writePtr(). A partial header or a
// partial block survives between calls, so chunk boundaries never matter.
#ifndef VDZ_RT_TCP_FRAMER_H
#define VDZ_RT_TCP_FRAMER_H

#include <cstddef>
#include <cstdint>

#include "RTBlock.h"

namespace rttcp {

// The most data a TCP block may claim (256 MiB). A header that claims more cannot be a
// block of any channel: the connection carries something else, and reading it ends.
constexpr int32_t kMaxDataLen = 256 * 1024 * 1024;

enum class Event {
  None,         // all bytes taken, no block complete yet
  Block,        // a complete block was handed out
  Broken,       // a header failed the check; the framer starts over with the next byte
  AllocFailed,  // no memory for the block; the header is kept and tried again next time
  TooLong,      // a well-formed header claims more than kMaxDataLen; it is dropped
};

// When a kept header tries its allocation again: 10 ms after the first failure, each wait
// twice the one before, at most 1 s. Only the first failure of a header is to be reported.
class AllocRetry {
 public:
  static constexpr int kFirstMs = 10;
  static constexpr int kLongestMs = 1000;

  // A failure at `nowMs`; true when it is the first one of this header.
  bool failed(int64_t nowMs) {
    bool first = !pending_;
    waitMs_ = first ? kFirstMs : (waitMs_ * 2 > kLongestMs ? kLongestMs : waitMs_ * 2);
    dueMs_ = nowMs + waitMs_;
    pending_ = true;
    return first;
  }
  // The header got its block (or was dropped): the next failure is a first one again.
  void clear() { pending_ = false; }
  bool pending() const { return pending_; }
  int waitMs() const { return waitMs_; }
  // Milliseconds from `nowMs` until the next try is due (0: now).
  int64_t leftMs(int64_t nowMs) const { return pending_ && dueMs_ > nowMs ? dueMs_ - nowMs : 0; }

 private:
  bool pending_ = false;
  int waitMs_ = 0;
  int64_t dueMs_ = 0;
};

class Framer {
 public:
  explicit Framer(int channel = 0) : channel_(channel) {}
  Framer(const Framer&) = delete;
  Framer& operator=(const Framer&) = delete;
  ~Framer() { delete[] block_; }

  void setChannel(int channel) { channel_ = channel; }
  // Blocks come from `pool` (none: plain allocations).
  void setPool(rtblock::BlockPool* pool) { pool_ = pool; }
  // Forgets any partial header or block.
  void reset();

  bool inHeader() const { return block_ == nullptr; }
  bool empty() const { return block_ == nullptr && headerFill_ == 0; }
  int headerFill() const { return headerFill_; }
  int32_t total() const { return total_; }
  int32_t filled() const { return filled_; }
  const rtblock::Header& lastHeader() const { return header_; }

  // Bytes still missing in the current item (header or block data).
  size_t need() const;
  unsigned char* writePtr();
  // Accounts for `n` <= need() bytes written at writePtr(). With n == 0 a header whose
  // block could not be allocated is tried again.
  Event advance(size_t n, char** block);

 private:
  Event onHeader(char** block);

  int channel_;
  rtblock::BlockPool* pool_ = nullptr;
  unsigned char header_bytes_[rtblock::kHeaderSize] = {};
  int headerFill_ = 0;
  rtblock::Header header_{};
  char* block_ = nullptr;
  int32_t total_ = 0;
  int32_t filled_ = 0;
};

struct FeedResult {
  Event event;
  size_t used;  // bytes of the chunk taken
};

// Takes bytes of `chunk` until an event other than None happens or the chunk is used up.
// On Block, *block receives the block (array new; the caller frees it).
FeedResult feed(Framer& f, const unsigned char* chunk, size_t len, char** block);

}  // namespace rttcp

#endif
