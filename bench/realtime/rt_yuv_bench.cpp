// YUV 4:2:2 to RGB of one 640 x 480 camera frame: the library's kernel against a plain loop
// that evaluates the rule pixel by pixel in double arithmetic.
#include <cstdint>
#include <vector>

#include "RTFerryImage.h"
#include "bench_ratio.h"

namespace {

constexpr short kW = 640, kH = 480;

// Fills two bytes per pixel (640 x 480 x 2 = 614,400) from a fixed seed, so both benchmarks
// convert the same bytes. The top byte is taken because the low bits of such a generator repeat
// after short periods.
std::vector<char> frame() {
  std::vector<char> f(size_t(kW) * kH * 2);
  uint32_t x = 12345;
  for (char& c : f) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 24);
  }
  return f;
}

// Truncates toward zero before clamping: 241.159 gives 241, -0.5 gives 0 and 300.2 gives 255.
uint8_t clampTrunc(double d) {
  int i = int(d);
  return uint8_t(i < 0 ? 0 : i > 255 ? 255 : i);
}

void plainLoop(const uint8_t* yuv, uint8_t* rgb, size_t groups) {
  for (size_t g = 0; g < groups; ++g, yuv += 4, rgb += 6) {
    // Bytes 1 and 3 are shared by the two pixels whose y values are bytes 0 and 2. With y = 100, u
    // = 0 and v = 100 the pixel becomes 241, 28, 100.
    double u = yuv[1] - 128.0, v = yuv[3] - 128.0;
    for (int i = 0; i < 2; ++i) {
      double y = yuv[2 * i];
      rgb[3 * i] = clampTrunc((y + 0.0340861 * u) + 1.41159 * v);
      rgb[3 * i + 1] = clampTrunc((y - 0.349382 * u) - 0.71879 * v);
      rgb[3 * i + 2] = clampTrunc((y + 1.781 * u) + 0.00553894 * v);
    }
  }
}

void BM_yuv_ours(benchmark::State& st) {
  std::vector<char> in = frame(), out(size_t(kW) * kH * 3);
  for (auto _ : st) {
    qxConvertYUVtoRGB(in.data(), out.data(), kW, kH, 1);
    // Keeps the compiler from dropping a conversion whose output is not read.
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(in.size()));
}

void BM_yuv_ref(benchmark::State& st) {
  std::vector<char> in = frame(), out(size_t(kW) * kH * 3);
  for (auto _ : st) {
    plainLoop(reinterpret_cast<const uint8_t*>(in.data()), reinterpret_cast<uint8_t*>(out.data()),
              in.size() / 4);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(in.size()));
}

}  // namespace

BENCHMARK(BM_yuv_ours)->Name("yuv_frame/ours")->UseRealTime();
BENCHMARK(BM_yuv_ref)->Name("yuv_frame/ref")->UseRealTime();
VDZ_RATIO_LIMIT("yuv_frame", 1.0);
VDZ_BENCH_MAIN()
