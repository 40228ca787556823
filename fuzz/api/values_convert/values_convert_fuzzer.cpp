// Raw samples to values over arbitrary parameters and data: the first 12 bytes pick the
// kind, resolution, fraction bits, text width, capacity and precision; the rest is the raw
// data, placed at the end of its allocation so an over-read faults. The values array is
// exactly capacity long.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "CVconvertParam.h"
#include "values_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 12 || size > 65536) return 0;
  static const int32_t kinds[] = {0, 1, 2, 256, 512, 3};
  CVconvertParam p;
  p.kind = kinds[data[0] % 6];
  p.resolutionBits = int8_t(data[1]);
  p.fractionBits = int8_t(data[2]);
  p.textWidth = int8_t(data[3]) % 40;
  p.coefficientCount = data[4] % 7;
  p.offset = data[5] - 128;
  p.factor = (data[6] - 128) / 16.0;
  for (int k = 0; k < 5; ++k) p.coefficients[k] = data[7] * (k + 1) / 64.0;
  const int64_t capacity = int64_t(data[8] | (data[9] << 8)) - 16;
  const bool asFloat = data[10] & 1;
  std::vector<char> raw(data + 12, data + size);
  const int64_t room = capacity > 0 ? capacity : 0;
  std::vector<double> values(size_t(room) + (room == 0));
  const int w = vdz_values::sampleWidth(p);
  const int64_t n = vdz_values::convertSamples(p, raw.data(), int64_t(raw.size()), capacity,
                                               values.data(), asFloat);
  if (n < 0 || n > room) std::abort();
  if (w == 0 && n != 0) std::abort();
  if (w > 0 && n > int64_t(raw.size()) / w) std::abort();
  return 0;
}
