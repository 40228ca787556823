// Encode and decode of a 2048 x 2048 grey image (smooth field plus low noise), 8 and 12 bits,
// by CJPEG_LS ("ours") and by CharLS ("ref"). One codec object per operation; buffers are made
// once outside the timed loops.
#include <charls/charls.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "CJPEG_LS.h"
#include "bench_ratio.h"

namespace {

// The width and height given to both codecs, so an image holds 2048 * 2048 = 4194304 samples:
// 4194304 bytes at 8 bits and 8388608 at 12. Sizes are passed to CJPEG_LS as int, so a much larger
// side would overflow those casts.
constexpr int kSide = 2048;

struct Fixture {
  int bits;
  std::vector<uint8_t> image;   // samples, two bytes low byte first above 8 bits
  std::vector<uint8_t> stream;  // CharLS's stream of the image (ours is byte-equal)
  // Shared destination of the encode and decode loops. Each pass overwrites it, so nothing may
  // rely on its contents between benchmarks.
  std::vector<uint8_t> out;
};

Fixture make_fixture(int bits) {
  Fixture f;
  f.bits = bits;
  const int maxval = (1 << bits) - 1;
  const size_t bps = bits > 8 ? 2 : 1;
  f.image.resize(static_cast<size_t>(kSide) * kSide * bps);
  // The fixed seed repeats the same noise in every run, so timings are taken on the same image.
  std::mt19937 rng(12345);
  // The deviation scales with the sample range: 255 / 256 is about 1 grey level at 8 bits, 4095 /
  // 256 about 16 at 12 bits.
  std::normal_distribution<double> noise(0.0, maxval / 256.0);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      // The factor stays between 0.1 and 0.9, so at 8 bits the smooth field lies within 25.5 to
      // 229.5 and noise of about one level hardly ever reaches the clamp below.
      double v =
          (0.5 + 0.3 * std::sin(x * 0.004) * std::cos(y * 0.003) + 0.1 * std::sin((x + y) * 0.01)) *
          maxval;
      int s = static_cast<int>(v + noise(rng));
      s = s < 0 ? 0 : (s > maxval ? maxval : s);
      const size_t i = static_cast<size_t>(y) * kSide + x;
      // Sample 0x0ABC is stored as BC, 0A.
      if (bps == 2) {
        f.image[2 * i] = static_cast<uint8_t>(s);
        f.image[2 * i + 1] = static_cast<uint8_t>(s >> 8);
      } else {
        f.image[i] = static_cast<uint8_t>(s);
      }
    }
  charls::jpegls_encoder enc;
  enc.frame_info({kSide, kSide, bits, 1}).encoding_options(charls::encoding_options::none);
  // The estimate must be allocated before destination() takes the buffer; encode() then returns
  // the bytes written, and the outer resize trims the vector to that length.
  f.stream.resize(enc.estimated_destination_size());
  enc.destination(f.stream);
  f.stream.resize(enc.encode(f.image));
  // Twice the image plus 4096 bytes leaves room for a stream larger than its input, and more than
  // enough for decoded samples.
  f.out.resize(f.image.size() * 2 + 4096);
  return f;
}

// The first call builds both fixtures, whichever depth is asked for. Callers fetch theirs before
// the timed loop, which keeps image generation and the preparatory encode out of the measurements.
// Any value other than 8 selects the 12-bit one.
Fixture& fixture(int bits) {
  static Fixture f8 = make_fixture(8);
  static Fixture f12 = make_fixture(12);
  return bits == 8 ? f8 : f12;
}

void encode_ours(benchmark::State& st, int bits) {
  Fixture& f = fixture(bits);
  const char* type = bits == 8 ? "GRAY8" : "GRAY12";
  for (auto _ : st) {
    auto c = std::make_unique<CJPEG_LS>();
    int len = 0;
    if (c->JLSEncoderParam(kSide, kSide, type) != 0 ||
        c->JLSEncoder(f.image.data(), static_cast<int>(f.image.size()), f.out.data(),
                      static_cast<int>(f.out.size()), &len) != 0) {
      st.SkipWithError("encode failed");
      break;
    }
    benchmark::DoNotOptimize(len);
  }
  // Counts uncompressed bytes, as the decoders do, so rates compare across directions.
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) *
                       static_cast<int64_t>(f.image.size()));
}

void encode_ref(benchmark::State& st, int bits) {
  Fixture& f = fixture(bits);
  for (auto _ : st) {
    charls::jpegls_encoder enc;
    enc.frame_info({kSide, kSide, bits, 1}).encoding_options(charls::encoding_options::none);
    enc.destination(f.out);
    benchmark::DoNotOptimize(enc.encode(f.image));
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) *
                       static_cast<int64_t>(f.image.size()));
}

void decode_ours(benchmark::State& st, int bits) {
  Fixture& f = fixture(bits);
  for (auto _ : st) {
    auto c = std::make_unique<CJPEG_LS>();
    int len = 0;
    if (c->JLSDecoder(f.stream.data(), static_cast<int>(f.stream.size()), f.out.data(),
                      static_cast<int>(f.image.size()), &len) != 0) {
      st.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(len);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) *
                       static_cast<int64_t>(f.image.size()));
}

void decode_ref(benchmark::State& st, int bits) {
  Fixture& f = fixture(bits);
  for (auto _ : st) {
    // The true argument parses the header during construction, which decode() needs to have
    // happened.
    charls::jpegls_decoder dec(f.stream, true);
    dec.decode(f.out.data(), f.image.size());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) *
                       static_cast<int64_t>(f.image.size()));
}

}  // namespace

// The first 8 is only the capture label, replaced by Name(); the second is passed as bits.
BENCHMARK_CAPTURE(encode_ours, 8, 8)
    ->Name("jls_encode8/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encode_ref, 8, 8)
    ->Name("jls_encode8/ref")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_ours, 8, 8)
    ->Name("jls_decode8/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_ref, 8, 8)
    ->Name("jls_decode8/ref")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encode_ours, 12, 12)
    ->Name("jls_encode12/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encode_ref, 12, 12)
    ->Name("jls_encode12/ref")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_ours, 12, 12)
    ->Name("jls_decode12/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_ref, 12, 12)
    ->Name("jls_decode12/ref")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Throughput at least 0.8 of CharLS's: time at most 1.25 times.
VDZ_RATIO_LIMIT("jls_encode8", 1.25);
VDZ_RATIO_LIMIT("jls_decode8", 1.25);
VDZ_RATIO_LIMIT("jls_encode12", 1.25);
VDZ_RATIO_LIMIT("jls_decode12", 1.25);

VDZ_BENCH_MAIN()
