// Time axis of 1e8 samples on an internal clock, double and float, against the plain loop
// over the same buffer. The cycle and sample 0 come from the in-process gRPC double (one
// call per axis); the array is filled by the library.
#include <cstdint>
#include <memory>
#include <string>

#include "CParamSet.h"
#include "CarcChInfo.h"
#include "CretrieveDescriptor.h"
#include "DTSgrpcDouble.h"
#include "DTSretrieve.h"
#include "bench_ratio.h"
#include "grpc_double.h"

namespace {

// As doubles the axis takes 800000000 bytes, as floats half of that.
constexpr long kSamples = 100000000;

// Picoseconds of the axis below: 1 MHz internal clock, 100 pre-samples, trigger on channel 1
// of DMOD0 (100000000 ps).
constexpr int64_t kCycle = 1000000;
// Works out to 100000000 - 100 * 1000000 = 0, so the reference loops start from time zero plus
// their own offsets.
constexpr int64_t kSample0 = 100000000 - 100 * kCycle;

// Null until startDouble() has run, which makes it the started flag as well. The object is never
// deleted.
GrpcDouble* service = nullptr;
double* buffer();

// A channel of 1e8 16-bit samples of a 1 MHz internal clock with 100 pre-samples.
std::string channelText() {
  // These values must agree with the constants above: 200000000 bytes at 16 bits are kSamples
  // samples, an interval of 1 microsecond is kCycle, and 100 pre-samples give kSample0. Changing
  // one without the other makes the library and the reference loops compute different axes.
  CParamSet s;
  s.setName("Ch");
  const char* p[][3] = {{"SubShot", "1", "4"},
                        {"ChannelNumber", "1", "4"},
                        {"ModuleType", "WE7275", "1"},
                        {"DataLength(byte)", "200000000", "7"},
                        {"Resolution(bit)", "16", "4"},
                        {"DTSsource", "VME", "1"},
                        {"DTShostID", "DTS1.lab", "1"},
                        {"DTSmoduleID", "DMOD0", "1"},
                        {"DTStriggerChannel", "Trg1", "1"},
                        {"DTSClockChannel", "0", "1"},
                        {"DTSuserDefinedClock", "0", "4"},
                        {"ClockSource", "Internal", "1"},
                        {"ClockInterval(uSec)", "1", "1"},
                        {"PreSamples/Ch", "100", "1"}};
  for (const auto& q : p) s.AddParam(q[0], q[1], q[2]);
  return s.GetString();
}

// The double, started once and kept for the run.
void startDouble() {
  // Static because the service is given its address and goes on answering after this function
  // returns.
  static DtsDouble dts;
  if (service) return;
  service = new GrpcDouble();
  service->addService(&dts);
  // The texts are registered before start(), and the URL can be built only afterwards, since it
  // needs the port that start() returns.
  service->setShotText("TimingDiag", 56221, 1, "Shot,SubShot,1,4\n");
  service->setChText("TimingDiag", 56221, 1, 1, channelText());
  int port = service->start();
  setRetrieveProtocolV2(("grpc://127.0.0.1:" + std::to_string(port) + "/tkv").c_str());
}

// A descriptor whose current channel is the one above, its time axis made.
CretrieveDescriptor* descriptor() {
  // The static owner keeps the raw pointer handed to callers valid after this function returns.
  static std::shared_ptr<CretrieveDescriptor> d;
  if (d) return d.get();
  startDouble();
  CretrieveDescriptor::SetCritical();
  int h = 0;
  d = CretrieveDescriptor::newDescriptor(&h);
  std::string host = "127.0.0.1:" + std::to_string(service->port());
  d->SetDirect("TimingDiag", host.c_str(), "tkv/TimingDiag/56221/1", 56221, 1, 443, 0);
  // The steps run left to right and stop at the first non-zero result. Channel 1 is the one
  // registered in startDouble().
  if (d->Open() != 0 || d->setChInfos(1) != 0 || d->makeChannelTimeParam(1, true) != 0)
    return nullptr;
  return d.get();
}

// The buffer and descriptor are obtained before the loop, so the connection and setup are not
// timed. A pass counts as good only if the call returns 0 and reports exactly kSamples values.
void timeData(benchmark::State& state, bool asDouble) {
  double* a = buffer();
  CretrieveDescriptor* d = descriptor();
  if (!d) {
    state.SkipWithError("no descriptor");
    return;
  }
  for (auto _ : state) {
    long count = 0;
    if (d->TimeData(1, a, kSamples, &count, asDouble) != 0 || count != kSamples)
      state.SkipWithError("time data failed");
    // Together with ClobberMemory() this makes the compiler treat the array as read, so the stores
    // can't be dropped.
    benchmark::DoNotOptimize(a);
    benchmark::ClobberMemory();
  }
}

void BM_data_double_ours(benchmark::State& s) { timeData(s, true); }
void BM_data_float_ours(benchmark::State& s) { timeData(s, false); }

// TimeData's first sample: sample 0 + 1 cycle + adjustment (-1 cycle for this family).
void BM_data_double_ref(benchmark::State& state) {
  double* a = buffer();
  const int64_t s0 = kSample0 - kCycle;
  for (auto _ : state) {
    // With s0 at -1000000, sample 0 is 0 s and sample 1 is 0.000001 s. The products stay within
    // 1e14, which fits int64_t and is below 2^53, so the conversion to double is exact and only
    // the division rounds.
    for (long i = 0; i < kSamples; ++i) a[i] = double(s0 + (i + 1) * kCycle) / 1e12;
    benchmark::DoNotOptimize(a);
    benchmark::ClobberMemory();
  }
}

void BM_data_float_ref(benchmark::State& state) {
  // The floats reuse the front half of the double buffer.
  float* a = reinterpret_cast<float*>(buffer());
  const int64_t s0 = kSample0 - kCycle;
  for (auto _ : state) {
    // Divides in double and narrows last. Near 100 s neighbouring floats are about 7.6
    // microseconds apart, so several successive samples share one value.
    for (long i = 0; i < kSamples; ++i) a[i] = float(double(s0 + (i + 1) * kCycle) / 1e12);
    benchmark::DoNotOptimize(a);
    benchmark::ClobberMemory();
  }
}

// One buffer for every run, its pages touched before the first one.
double* buffer() {
  // The trailing parentheses zero the array, and that write is what touches the pages; without
  // them the first benchmark would pay for the page faults.
  static std::unique_ptr<double[]> b(new double[kSamples]());
  return b.get();
}

// Needs the double running but no descriptor, as the call takes the module, clock and trigger
// settings directly. Precision 1 is used for the double axis and 0 for the float one.
void axis(benchmark::State& state, int precision) {
  double* a = buffer();
  startDouble();
  for (auto _ : state) {
    int clock = 0;
    double cycle = 0, trig = 0;
    // The literals repeat the settings behind kCycle and kSample0: 1000000Hz is a period of
    // 1000000 ps, and 100 is the pre-sample count.
    int r = retrieveGetDTSdatax2_ex("", "VME", "DTS1.lab", "DMOD0", "Trg1", "VME", "DTS1.lab",
                                    "DMOD0", "", &clock, kSamples, 1, 1, "Internal", "1000000Hz",
                                    "1", "100", 0, 1, precision, a, &cycle, &trig);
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
    // No -1 cycle adjustment here, unlike the TimeData reference: the first value is (0 + 1) *
    // 1000000 / 1e12 = 0.000001 s.
    for (long i = 0; i < kSamples; ++i) a[i] = double(kSample0 + (i + 1) * kCycle) / 1e12;
    benchmark::DoNotOptimize(a);
    benchmark::ClobberMemory();
  }
}

void BM_axis_float_ref(benchmark::State& state) {
  float* a = reinterpret_cast<float*>(buffer());
  for (auto _ : state) {
    // Converts to float before dividing, so it rounds twice, where the TimeData float reference
    // divides in double.
    for (long i = 0; i < kSamples; ++i) a[i] = float(kSample0 + (i + 1) * kCycle) / 1e12f;
    benchmark::DoNotOptimize(a);
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(BM_axis_double_ours)
    ->Name("dts_axis_double/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_axis_double_ref)
    ->Name("dts_axis_double/ref")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_axis_float_ours)
    ->Name("dts_axis_float/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_axis_float_ref)
    ->Name("dts_axis_float/ref")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_data_double_ours)
    ->Name("dts_timedata_double/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_data_double_ref)
    ->Name("dts_timedata_double/ref")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_data_float_ours)
    ->Name("dts_timedata_float/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_data_float_ref)
    ->Name("dts_timedata_float/ref")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// The limits name the part of the benchmark names before the slash, so renaming a pair means
// changing its limit too.
VDZ_RATIO_LIMIT("dts_axis_double", 2.0);
VDZ_RATIO_LIMIT("dts_timedata_double", 2.0);
VDZ_RATIO_LIMIT("dts_timedata_float", 2.0);
VDZ_RATIO_LIMIT("dts_axis_float", 2.0);
VDZ_BENCH_MAIN()
