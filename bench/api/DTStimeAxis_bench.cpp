// Time axis of 1e8 samples on an internal clock, double and float, against the plain loop
// over the same buffer. The cycle and sample 0 come from the in-process gRPC double (one
// call per axis); the array is filled by the library.
#include <cstdint>
#include <memory>
#include <string>

#include "CretrieveDescriptor.h"
#include "DTSgrpcDouble.h"
#include "DTSretrieve.h"
#include "bench_ratio.h"
#include "grpc_double.h"

namespace {

constexpr long kSamples = 100000000;

// Picoseconds of the axis below: 1 MHz internal clock, 100 pre-samples, trigger on channel 1
// of DMOD0 (100000000 ps).
constexpr int64_t kCycle = 1000000;
constexpr int64_t kSample0 = 100000000 - 100 * kCycle;

// The double, started once and kept for the run.
void startDouble() {
  static GrpcDouble* service = nullptr;
  static DtsDouble dts;
  if (service) return;
  service = new GrpcDouble();
  service->addService(&dts);
  int port = service->start();
  setRetrieveProtocolV2(("grpc://127.0.0.1:" + std::to_string(port) + "/tkv").c_str());
}

// One buffer for every run, its pages touched before the first one.
double* buffer() {
  static std::unique_ptr<double[]> b(new double[kSamples]());
  return b.get();
}

void axis(benchmark::State& state, int precision) {
  double* a = buffer();
  startDouble();
  for (auto _ : state) {
    int clock = 0;
    double cycle = 0, trig = 0;
    int r = retrieveGetDTSdatax2_ex("", "VME", "DTS1.lab", "DMOD0", "Trg1", "VME", "DTS1.lab",
                                    "DMOD0", "", &clock,
                                    kSamples, 1, 1, "Internal", "1000000Hz", "1", "100", 0, 1,
                                    precision, a, &cycle, &trig);
    if (r != 0) state.SkipWithError("time axis failed");
    benchmark::DoNotOptimize(a);
    benchmark::ClobberMemory();
  }
}

void BM_axis_double_ours(benchmark::State& s) { axis(s, 1); }
void BM_axis_float_ours(benchmark::State& s) { axis(s, 0); }

void BM_axis_double_ref(benchmark::State& state) {
  double* a = buffer();
  for (auto _ : state) {
    for (long i = 0; i < kSamples; ++i) a[i] = double(kSample0 + (i + 1) * kCycle) / 1e12;
    benchmark::DoNotOptimize(a);
    benchmark::ClobberMemory();
  }
}

void BM_axis_float_ref(benchmark::State& state) {
  float* a = reinterpret_cast<float*>(buffer());
  for (auto _ : state) {
    for (long i = 0; i < kSamples; ++i) a[i] = float(kSample0 + (i + 1) * kCycle) / 1e12f;
    benchmark::DoNotOptimize(a);
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(BM_axis_double_ours)->Name("dts_axis_double/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_axis_double_ref)->Name("dts_axis_double/ref")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_axis_float_ours)->Name("dts_axis_float/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_axis_float_ref)->Name("dts_axis_float/ref")->UseRealTime()->Unit(benchmark::kMillisecond);
VDZ_RATIO_LIMIT("dts_axis_double", 2.0);
VDZ_RATIO_LIMIT("dts_axis_float", 2.0);
VDZ_BENCH_MAIN()
