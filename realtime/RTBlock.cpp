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
  h.block = getI32(p + 20);   /* block number */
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

}  // namespace rtblock
