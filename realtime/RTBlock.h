// Real-time data blocks: the 44-byte block header in front of every block and the 8-byte
// header in front of every UDP datagram, both little-endian on the wire.
#ifndef VDZ_RT_BLOCK_H
#define VDZ_RT_BLOCK_H

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace rtblock {

constexpr int kHeaderSize = 44;
constexpr int kDatagramHeaderSize = 8;
constexpr int kStatusData = 8;  // the only status whose block carries data on TCP

struct Header {
  int32_t status;
  int32_t shot;
  int32_t subShot;
  int32_t channel;
  int32_t reserved;  // offset 16, passed on unchanged
  int32_t block;
  int64_t value1;
  int64_t value2;
  int32_t dataLen;
};

inline uint32_t getU32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline int32_t getI32(const unsigned char* p) { return int32_t(getU32(p)); }
inline int64_t getI64(const unsigned char* p) {
  return int64_t(uint64_t(getU32(p)) | uint64_t(getU32(p + 4)) << 32);
}

// Reads a header from kHeaderSize bytes.
Header parseHeader(const void* bytes);

// A header is well formed on a TCP stream when it names the port's channel and only a
// status-8 block carries data (then data_len >= 0, and small enough that header plus data
// fit an int32).
bool tcpHeaderOk(const Header& h, int channel);

// Block buffers: array new without throwing. Null on exhaustion.
char* allocBlock(size_t size);

// Test seam: allocations above `limit` bytes fail (SIZE_MAX = no limit).
void setAllocLimitForTest(size_t limit);

// Block buffers handed back by the library's own readers, for the receive thread to fill
// again instead of allocating (and faulting in) a new one per block. Every buffer is still
// an array new, so a block that leaves the library is freed with delete[] as any other.
// Safe from any thread.
class BlockPool {
 public:
  BlockPool() { free_.reserve(kMaxBuffers); }
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;
  ~BlockPool();

  // A buffer of at least `size` bytes: a kept one or a new one (null on exhaustion).
  char* take(size_t size);
  // Keeps `block`, which holds at least `size` bytes, or frees it when the pool is full.
  void give(char* block, size_t size);
  // The same for a block handed out by a reader: it holds its header and data_len bytes.
  void giveBlock(char* block);
  size_t kept();

  static constexpr size_t kMaxBuffers = 32;
  static constexpr size_t kMaxBytes = 16u << 20;

 private:
  std::mutex mtx_;
  std::vector<std::pair<char*, size_t>> free_;  // buffer and the bytes it holds at least
  size_t bytes_ = 0;
};

}  // namespace rtblock

#endif
