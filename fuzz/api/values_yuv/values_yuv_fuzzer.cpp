// The YUV 4:2:2 conversions over input of any size: the first byte picks the call and the
// mode, the rest is the image. Input and output end at the end of their allocations so an
// over-read or over-write faults; the result must equal the plain rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "voridevedoz.h"
#include "yuv_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  const int pick = data[0] % 3;
  const int length = static_cast<int>(size - 1);
  std::vector<unsigned char> yuv(data + 1, data + size);
  const int groups = length / 4;
  std::vector<unsigned char> got(static_cast<std::size_t>(groups) * 6);
  std::vector<unsigned char> want(got.size());
  unsigned char* out = got.empty() ? nullptr : got.data();
  unsigned char dummy = 0;
  if (out == nullptr) out = &dummy;
  int wrote = 0;
  if (pick == 2) {
    wrote = RGBfromYUY2(out, yuv.data(), length);
    yuv_ref::convert(want.data(), yuv.data(), length, false, yuv_ref::kStandard);
  } else {
    wrote = RGBfromYUV422(out, yuv.data(), length, pick);
    yuv_ref::convert(want.data(), yuv.data(), length, true,
                     pick == 1 ? yuv_ref::kCalibrated : yuv_ref::kStandard);
  }
  if (wrote != groups * 6) std::abort();
  if (!got.empty() && std::memcmp(got.data(), want.data(), got.size()) != 0) std::abort();
  return 0;
}
