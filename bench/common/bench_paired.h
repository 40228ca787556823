// Paired timing of two roads ("ours" and "ref") doing the same work, for benchmarks whose
// single run is short next to the load swings of a shared machine. Each sample runs both
// roads in several interleaved rounds (each road first in every other round) and keeps
// the median of each, after one warm-up round of both; the "ours" and "ref" runs then
// report the two halves of the same samples, so both numbers come from one measuring
// window and see the same machine and peer state. Whichever of the two runs comes first
// takes the samples; the other reports the partner times of that same window.
//
//   vdz_bench::Paired& pairs() { static vdz_bench::Paired p; return p; }
//   void BM_ours(benchmark::State& s) { pairs().run(s, true, ours, ref); }
//   void BM_ref(benchmark::State& s) { pairs().run(s, false, ours, ref); }
//   BENCHMARK(BM_ours)->Name("x/ours")->UseManualTime()->Iterations(50);
//   BENCHMARK(BM_ref)->Name("x/ref")->UseManualTime()->Iterations(50);
//
// `ours` and `ref` return 0 when their round did the whole work. Given the MiB of samples
// one round delivers, each run also reports the counter cpu_s_per_MiB: the process CPU
// seconds its road spent over the timed region (median of the rounds) per MiB.
#ifndef VDZ_BENCH_PAIRED_H
#define VDZ_BENCH_PAIRED_H

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <utility>
#include <vector>

namespace vdz_bench {

class Paired {
 public:
  explicit Paired(int rounds = 7) : rounds_(rounds < 1 ? 1 : rounds) {}

  template <typename Ours, typename Ref>
  void run(benchmark::State& state, bool reportOurs, Ours ours, Ref ref, double mib = 0) {
    size_t index = reportOurs ? oursRuns_++ : refRuns_++;
    if (index >= windows_.size()) windows_.resize(index + 1);
    std::vector<Sample>& window = windows_[index];
    size_t i = 0;
    double cpu = 0;
    for (auto _ : state) {
      if (i == window.size()) {
        Sample s;
        if (!measure(ours, ref, &s)) return state.SkipWithError("round failed");
        window.push_back(s);
      }
      state.SetIterationTime(reportOurs ? window[i].oursSeconds : window[i].refSeconds);
      cpu = reportOurs ? window[i].oursCpu : window[i].refCpu;
      ++i;
    }
    if (mib > 0) state.counters["cpu_s_per_MiB"] = cpu / mib;
  }

  // Process CPU seconds (all threads) since some fixed point.
  static double processCpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Sample {
    double oursSeconds, refSeconds, oursCpu, refCpu;
  };

  template <typename F>
  static bool timed(F& f, double* seconds, double* cpu) {
    const double c0 = processCpu();
    auto t0 = Clock::now();
    int rc = f();
    *seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    *cpu = processCpu() - c0;
    return rc == 0;
  }

  static double median(std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  }

  template <typename Ours, typename Ref>
  bool measure(Ours& ours, Ref& ref, Sample* out) {
    // A warm-up round first: a process's first reads fault in fresh pages and fill caches
    // that every later read finds ready.
    if (!warmed_ && (ours() != 0 || ref() != 0)) return false;
    warmed_ = true;
    const size_t n = static_cast<size_t>(rounds_);
    std::vector<double> a(n), b(n), ca(n), cb(n);
    for (int r = 0; r < rounds_; ++r) {
      size_t k = static_cast<size_t>(r);
      bool ok = r % 2 == 0 ? timed(ours, &a[k], &ca[k]) && timed(ref, &b[k], &cb[k])
                           : timed(ref, &b[k], &cb[k]) && timed(ours, &a[k], &ca[k]);
      if (!ok) return false;
    }
    *out = Sample{median(a), median(b), median(ca), median(cb)};
    return true;
  }

  int rounds_;
  bool warmed_ = false;
  size_t oursRuns_ = 0, refRuns_ = 0;
  std::vector<std::vector<Sample>> windows_;
};

}  // namespace vdz_bench

#endif
