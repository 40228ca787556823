/*
 * Turns a byte stream into whole blocks in two phases, header bytes first and then data, where a
 * null block_ marks the header phase. A caller writes up to need() bytes at writePtr() and reports
 * them through advance(); feed does this from a chunk and stops at the first event, leaving the
 * rest to the next call.
 */
#include "RTTcpFramer.h"

#include <algorithm>
#include <cstring>

namespace rttcp {

void Framer::reset() {
  delete[] block_;
  block_ = nullptr;
  headerFill_ = 0;
  total_ = filled_ = 0;
}

size_t Framer::need() const {
  if (block_) return size_t(total_ - filled_);
  return size_t(rtblock::kHeaderSize - headerFill_);
}

unsigned char* Framer::writePtr() {
  if (block_) return reinterpret_cast<unsigned char*>(block_) + filled_;
  return header_bytes_ + headerFill_;
}

Event Framer::onHeader(char** block) {
  header_ = rtblock::parseHeader(header_bytes_);
  if (!rtblock::tcpHeaderOk(header_, channel_)) {
    headerFill_ = 0;
    return Event::Broken;
  }
  if (header_.dataLen > kMaxDataLen) {
    headerFill_ = 0;
    return Event::TooLong;
  }
  // The kMaxDataLen test above keeps this sum within int32_t.
  int32_t total = header_.dataLen + rtblock::kHeaderSize;
  char* b = pool_ ? pool_->take(size_t(total)) : rtblock::allocBlock(size_t(total));
  // headerFill_ stays full here, so need() is 0 and advance(0) comes back to this allocation.
  if (!b) return Event::AllocFailed;
  std::memcpy(b, header_bytes_, rtblock::kHeaderSize);
  block_ = b;
  total_ = total;
  filled_ = rtblock::kHeaderSize;
  // A block without data is complete with its header.
  if (filled_ == total_) {
    *block = block_;
    block_ = nullptr;
    headerFill_ = 0;
    total_ = filled_ = 0;
    return Event::Block;
  }
  return Event::None;
}

Event Framer::advance(size_t n, char** block) {
  if (block_) {
    filled_ += int32_t(n);
    if (filled_ < total_) return Event::None;
    *block = block_;
    block_ = nullptr;
    headerFill_ = 0;
    total_ = filled_ = 0;
    return Event::Block;
  }
  headerFill_ += int(n);
  if (headerFill_ < rtblock::kHeaderSize) return Event::None;
  return onHeader(block);
}

FeedResult feed(Framer& f, const unsigned char* chunk, size_t len, char** block) {
  size_t used = 0;
  // Tried before the loop so that a call with len 0 retries too.
  if (f.inHeader() && f.need() == 0) {  // header kept after a failed allocation
    Event e = f.advance(0, block);
    if (e != Event::None) return {e, used};
  }
  while (used < len) {
    size_t n = std::min(f.need(), len - used);
    std::memcpy(f.writePtr(), chunk + used, n);
    used += n;
    Event e = f.advance(n, block);
    if (e != Event::None) return {e, used};
  }
  return {Event::None, used};
}

}  // namespace rttcp
