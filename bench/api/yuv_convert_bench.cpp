// One 640 x 480 YUV 4:2:2 frame to RGB: the exported conversions against the plain
// group-by-group loop.
#include <vector>

#include "bench_ratio.h"
#include "voridevedoz.h"
#include "yuv_reference.h"

namespace {

// A 4:2:2 group covers two pixels in four bytes, one shared chroma pair and two lumas. 640 x 480 /
// 2 gives 153600 groups, so the source is 614400 bytes and the RGB output, at six bytes a group,
// 921600.
constexpr int kGroups = 640 * 480 / 2;

const std::vector<unsigned char>& frame() {
  static const std::vector<unsigned char> f = [] {
    std::vector<unsigned char> v(4 * kGroups);
    unsigned x = 12345;
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. Taking bits 16 to 23
    // avoids the low bits, whose periods are short. From 12345 the first state is 3554416254,
    // giving byte 220, and each run converts the same data.
    for (unsigned char& b : v) b = static_cast<unsigned char>((x = x * 1103515245u + 12345u) >> 16);
    return v;
  }();
  return f;
}

void BM_uyvy_ours(benchmark::State& state) {
  std::vector<unsigned char> rgb(6 * kGroups);
  for (auto _ : state) {
    // ClobberMemory below makes the writes to rgb count as observed, so the conversion cannot be
    // dropped as dead work.
    benchmark::DoNotOptimize(RGBfromYUV422(rgb.data(), frame().data(), 4 * kGroups, 0));
    benchmark::ClobberMemory();
  }
}
void BM_uyvy_ref(benchmark::State& state) {
  std::vector<unsigned char> rgb(6 * kGroups);
  for (auto _ : state) {
    // The flag is true against RGBfromYUV422 and false against RGBfromYUY2, whose input has a
    // different byte order.
    benchmark::DoNotOptimize(
        yuv_ref::convert(rgb.data(), frame().data(), 4 * kGroups, true, yuv_ref::kStandard));
    benchmark::ClobberMemory();
  }
}
void BM_calibrated_ours(benchmark::State& state) {
  std::vector<unsigned char> rgb(6 * kGroups);
  for (auto _ : state) {
    // Mode 1 is paired with kCalibrated, as mode 0 is with kStandard.
    benchmark::DoNotOptimize(RGBfromYUV422(rgb.data(), frame().data(), 4 * kGroups, 1));
    benchmark::ClobberMemory();
  }
}
void BM_calibrated_ref(benchmark::State& state) {
  std::vector<unsigned char> rgb(6 * kGroups);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        yuv_ref::convert(rgb.data(), frame().data(), 4 * kGroups, true, yuv_ref::kCalibrated));
    benchmark::ClobberMemory();
  }
}
void BM_yuy2_ours(benchmark::State& state) {
  std::vector<unsigned char> rgb(6 * kGroups);
  for (auto _ : state) {
    benchmark::DoNotOptimize(RGBfromYUY2(rgb.data(), frame().data(), 4 * kGroups));
    benchmark::ClobberMemory();
  }
}
void BM_yuy2_ref(benchmark::State& state) {
  std::vector<unsigned char> rgb(6 * kGroups);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        yuv_ref::convert(rgb.data(), frame().data(), 4 * kGroups, false, yuv_ref::kStandard));
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(BM_uyvy_ours)->Name("yuv422_frame/ours")->UseRealTime();
BENCHMARK(BM_uyvy_ref)->Name("yuv422_frame/ref")->UseRealTime();
BENCHMARK(BM_calibrated_ours)->Name("yuv422_calibrated_frame/ours")->UseRealTime();
BENCHMARK(BM_calibrated_ref)->Name("yuv422_calibrated_frame/ref")->UseRealTime();
BENCHMARK(BM_yuy2_ours)->Name("yuy2_frame/ours")->UseRealTime();
BENCHMARK(BM_yuy2_ref)->Name("yuy2_frame/ref")->UseRealTime();
// The string must equal the benchmark name up to its first slash, or the ratio prints without a
// target.
VDZ_RATIO_LIMIT("yuv422_frame", 1.0);
VDZ_RATIO_LIMIT("yuv422_calibrated_frame", 1.0);
VDZ_RATIO_LIMIT("yuy2_frame", 1.0);
VDZ_BENCH_MAIN()
