// Frame decoding over arbitrary pieces: byte 0 picks the method, bytes 1-4 and 5-8 give the
// announced raw length and the room (little-endian, capped), the rest is the piece. The
// piece sits at the end of its own allocation and the room is an allocation of exactly
// that size, so any read or write past either faults.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "CretrieveDescriptor.h"

namespace {

constexpr long kMaxRoom = 4L << 20;
const char* const kMethods[] = {"NONE", "ZLIB", "GZIP", "JPEG-LS"};

long readU32(const uint8_t* p) {
  return long(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9 || size > (8u << 20)) return 0;
  const char* method = kMethods[data[0] % 4];
  const long raw = readU32(data + 1) % (kMaxRoom + 1);
  const long room = readU32(data + 5) % (kMaxRoom + 1);
  const size_t n = size - 9;
  std::unique_ptr<char[]> in(new char[n + 1]);
  char* piece = in.get() + 1;
  if (n > 0) std::memcpy(piece, data + 9, n);
  std::unique_ptr<char[]> out(new char[size_t(room) + 1]);
  char* dest = out.get() + 1;
  long produced = -1;
  int step = -1;
  int code =
      CretrieveDescriptor::decodeFrame(method, raw, piece, long(n), dest, room, &produced, &step);
  if (produced < 0 || produced > room) std::abort();
  if (code == 0) {
    const bool emptyImage = data[0] % 4 == 3 && n == 0;
    if (step != 0 || (produced != raw && !emptyImage)) std::abort();
  } else if (code > 0 || step < 11011 || step > 11018) {
    std::abort();
  }
  return 0;
}
