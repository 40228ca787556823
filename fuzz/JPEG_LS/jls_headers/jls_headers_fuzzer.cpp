// Reads the headers of arbitrary bytes up to the scan, without decoding it. The input sits at
// the end of its own allocation.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "CJPEG_LS.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  std::unique_ptr<uint8_t[]> in(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(in.get(), data, size);
  auto codec = std::make_unique<CJPEG_LS>();
  codec->decodeInitInBuffer(in.get(), static_cast<int>(size));
  const int r = codec->decode_initialize();
  if (r > static_cast<int>(size) + 2 * 16380) std::abort();  // never counts beyond the padding
  return 0;
}
