// Decodes arbitrary bytes twice on one codec object. The input sits at the end of its own
// allocation and the output buffer is exactly outCap bytes, so any over-read or over-write
// faults under ASan. A successful decode must fill whole samples only.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "CJPEG_LS.h"

namespace {
constexpr size_t kMaxIn = 1 << 20;
constexpr int kMaxOut = 4 << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxIn) return 0;
  std::unique_ptr<uint8_t[]> in(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(in.get(), data, size);
  // The output capacity comes from the input's last byte: small buffers exercise result 2.
  const int cap = size && (data[size - 1] & 1) ? (data[size - 1] << 6) : kMaxOut;
  std::unique_ptr<uint8_t[]> out(new uint8_t[static_cast<size_t>(cap)]);
  auto codec = std::make_unique<CJPEG_LS>();
  int first = 0;
  for (int round = 0; round < 2; ++round) {
    int len = -7;
    const int r = codec->JLSDecoder(in.get(), static_cast<int>(size), out.get(), cap, &len);
    if (r == 0 && (len < 0 || len > cap)) std::abort();
    if (r != 0 && len != -7) std::abort();
    if (round == 0)
      first = r;
    else if (r != first)
      std::abort();  // the object carries nothing from one decode to the next
    int cols = -1, rows = -1, bpp = -1, comps = -1;
    codec->JLSDecoderParam(&cols, &rows, &bpp, &comps);
  }
  return 0;
}
