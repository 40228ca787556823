// Decoding of one received block: a method, an announced length and the received bytes.
// Input: byte 0 selects the method, bytes 1-3 the announced length (little endian, at most
// 16 MiB), the rest are the received bytes, copied into a buffer of exactly their size.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "CBlockData.h"

namespace {

char* copyText(const char* s) {
  char* t = new char[std::strlen(s) + 1];
  std::strcpy(t, s);
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t size) {
  if (size < 4 || size > (1u << 20)) return 0;
  static const char* const methods[] = {"ZLIB", "GZIP", "JPEG-LS", "NONE"};
  const char* method = methods[in[0] & 3];
  long announced = long(in[1]) | long(in[2]) << 8 | long(in[3]) << 16;
  if (in[0] & 4) announced = -announced;
  size_t n = size - 4;
  char* received = new char[n > 0 ? n : 1];
  if (n > 0) std::memcpy(received, in + 4, n);
  CBlockData b(1, 0, announced, long(n), copyText(method), received, long(n));
  int rc = b.uncomp();
  if (rc != b.result) std::abort();
  if (n == 0) {
    if (b.dataLength != 0 || rc != 0) std::abort();
    return 0;
  }
  bool stored = (in[0] & 3) == 3;
  if (stored) {
    // The received bytes become the data, whatever was announced.
    if (b.data == nullptr || b.compData != nullptr || b.dataLength != long(n)) std::abort();
    if (rc != (announced == long(n) ? 0 : CBlockData::STORED_LENGTH)) std::abort();
    return 0;
  }
  if (rc == 0) {
    if (b.dataLength != announced || b.compData != nullptr) std::abort();
    if (announced > 0 && b.data == nullptr) std::abort();
    // Every decoded byte is readable.
    volatile char sum = 0;
    for (long i = 0; i < b.dataLength; ++i) sum = char(sum + b.data[i]);
    (void)sum;
  } else if (b.data != nullptr || b.compData == nullptr || rc == INT_MAX) {
    std::abort();
  }
  return 0;
}
