// Input: one flag byte (bit 0 segmented, bit 1 array form, bit 2 one sub-shot), a 16-bit
// buffer size, then pieces of [method byte][32-bit signed raw length / 256][16-bit count][bytes],
// dealt to at most 3 sub-shots (segmented: up to 4 segments each). Every piece's bytes sit
// at the end of their own heap array, so an over-read faults.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ChannelPieces.h"
#include "FakePieceRequests.h"

namespace {

const char* const kMethods[] = {"ZLIB", "GZIP", "JPEG-LS", "", "STORED"};

// Adds up the raw lengths of the pieces handed out.
class CountingRequests : public FakePieceRequests {
 public:
  long rawSum = 0;
  int fetchChannel(vdz_pieces::FetchedPiece* piece) override {
    int rc = FakePieceRequests::fetchChannel(piece);
    if (rc == 0) rawSum += piece->rawLength;
    return rc;
  }
};

uint32_t take(const uint8_t*& p, size_t& n, size_t width) {
  uint32_t v = 0;
  for (size_t i = 0; i < width && n > 0; ++i, --n) v |= uint32_t(*p++) << (8 * i);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 1 << 16) return 0;
  const uint8_t* p = data;
  size_t n = size;
  uint8_t flags = uint8_t(take(p, n, 1));
  long bufferSize = long(take(p, n, 2));
  bool segmented = flags & 1;
  CountingRequests rq;
  rq.spansSubShots = !(flags & 4);
  rq.subShots.resize(3);
  size_t slot = 0;
  while (n > 0 && slot < 3 * 5) {
    FakePiece piece;
    piece.method = kMethods[take(p, n, 1) % 5];
    // Signed and up to 8 MiB either way: arrays sized from it stay within the fuzzer's
    // memory limit.
    piece.rawLength = long(int32_t(take(p, n, 4))) / 256;
    size_t count = take(p, n, 2);
    if (count > n) count = n;
    piece.bytes.assign(reinterpret_cast<const char*>(p), count);
    p += count;
    n -= count;
    FakeSubShot& sub = rq.subShots[slot / 5];
    if (slot % 5 == 0)
      sub.channel = piece;
    else
      sub.segments.push_back(piece);
    ++slot;
  }
  long length = -1;
  int rc = 0;
  if (flags & 2) {
    char* out = nullptr;
    long dataLength = long(bufferSize) - 100;
    rc = vdz_pieces::channelIntoArray(rq, segmented, dataLength, &out, &length);
    if ((rc == 0) != (out != nullptr)) abort();
    delete[] out;
  } else {
    // The buffer ends exactly at its size, so a write beyond it faults.
    char* buffer = static_cast<char*>(malloc(size_t(bufferSize)));
    rc = vdz_pieces::channelIntoBuffer(rq, segmented, bufferSize, buffer, bufferSize, &length);
    free(buffer);
    if (length > bufferSize) abort();
  }
  if (length < 0) abort();
  // Success of a plain channel means every piece gave exactly its raw length.
  if (rc == 0 && !segmented && length != rq.rawSum) abort();
  return 0;
}
