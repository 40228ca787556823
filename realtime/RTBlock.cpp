/*
 * Decodes block headers and supplies the buffers that blocks are received into. BlockPool lends a
 * kept buffer or allocates one, and takes it back for reuse within its count and byte limits. A
 * buffer belongs to the caller between take and give.
 */
#include "RTBlock.h"

#include <atomic>
#include <cstdint>
#include <new>

namespace rtblock {

namespace {
std::atomic<size_t> g_allocLimit{SIZE_MAX};
}

Header parseHeader(const void* bytes) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  Header h;
  h.status = getI32(p + 0);   /* status */
  h.shot = getI32(p + 4);     /* shot */
  h.subShot = getI32(p + 8);  /* sub-shot */
  h.channel = getI32(p + 12); /* channel */
  h.reserved = getI32(p + 16);
  h.block = getI32(p + 20); /* block number */
  h.value1 = getI64(p + 24);
  h.value2 = getI64(p + 32);
  h.dataLen = getI32(p + 40); /* data_len */
  return h;
}

bool tcpHeaderOk(const Header& h, int channel) {
  if (h.channel != channel) return false;
  if (h.status == kStatusData) return h.dataLen >= 0 && h.dataLen <= INT32_MAX - kHeaderSize;
  return h.dataLen == 0;
}

char* allocBlock(size_t size) {
  if (size > g_allocLimit.load(std::memory_order_relaxed)) return nullptr;
  return new (std::nothrow) char[size];
}

void setAllocLimitForTest(size_t limit) { g_allocLimit.store(limit); }

BlockPool::~BlockPool() {
  for (auto& f : free_) delete[] f.first;
}

char* BlockPool::take(size_t size) {
  // The test limit also applies to requests that a kept buffer could serve.
  if (size > g_allocLimit.load(std::memory_order_relaxed)) return nullptr;
  {
    std::lock_guard<std::mutex> l(mtx_);
    // The smallest kept buffer that fits, so that blocks of one size keep their buffers;
    // among equals the one given back last, whose lines the caches may still hold.
    size_t best = free_.size();
    for (size_t i = free_.size(); i-- > 0;)
      if (free_[i].second >= size && (best == free_.size() || free_[i].second < free_[best].second))
        best = i;
    if (best < free_.size()) {
      char* b = free_[best].first;
      bytes_ -= free_[best].second;
      // erase keeps the rest in the order they were given back, which the choice among equal sizes
      // relies on.
      free_.erase(free_.begin() + std::ptrdiff_t(best));
      return b;
    }
  }
  return allocBlock(size);
}

void BlockPool::give(char* block, size_t size) {
  if (!block) return;
  {
    std::lock_guard<std::mutex> l(mtx_);
    // bytes_ never exceeds kMaxBytes, so the subtraction cannot wrap.
    if (free_.size() < kMaxBuffers && size <= kMaxBytes - bytes_) {
      free_.emplace_back(block, size);
      bytes_ += size;
      return;
    }
  }
  delete[] block;
}

void BlockPool::giveBlock(char* block) {
  // The size is read from the block itself, so its header must still be intact. A larger buffer
  // reused for a small block is recorded at the smaller size from then on.
  if (block) give(block, size_t(parseHeader(block).dataLen) + kHeaderSize);
}

size_t BlockPool::kept() {
  std::lock_guard<std::mutex> l(mtx_);
  return free_.size();
}

}  // namespace rtblock
