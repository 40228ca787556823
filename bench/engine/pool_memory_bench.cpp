// What repeated reads cost the process, in a process of its own so that its first pooled
// read is the process's first: 60 rounds of prefetch, read and close of 8 channels of
// 32 MiB from the loopback test transfer server (run as a process of its own, so that its
// memory and CPU are not this process's), pooled and then on eight descriptors on eight
// threads, each with the CPU of its first round against the median of the later ones, the
// peak of resident memory in its first round above what the set-up held (the shot, its
// server, the caller's buffer), and the resident memory after rounds 2, 20 and 60; the
// system CPU and page faults of the first and the later rounds show what the first one pays
// for. The descriptors' first read comes after the pooled ones (it finds kept arrays).
// Then one channel of 512 MiB, pooled against the direct read (interleaved rounds after a
// warm-up round of both).
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_paired.h"
#include "bench_ratio.h"
#include "pool_shot.h"

namespace {

using vdz_pool_bench::Shot;

// A field of /proc/self/status in MiB ("VmRSS", "VmHWM"), -1 when it cannot be read.
double statusMiB(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, field.size() + 1, field + ":") == 0)
      return std::atof(line.c_str() + field.size() + 1) / 1024.0;
  return -1;
}

// Lets the peak of resident memory start again from what the process holds now.
bool resetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return bool(out);
}

rusage usage() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u;
}

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Rounds of prefetch, read and close of the 8 x 32 MiB shot on one road: pooled (the
// process's first pooled read comes first) or on eight descriptors on eight threads.
struct Rounds {
  static constexpr int kRounds = 60;
  std::vector<double> cpu, resident, faults, system;
  double setUp = -1, peak = -1, peakAll = -1;
};

Shot& eightChannels() {
  static Shot s(101, 8, 32u << 20, VDZ_TEST_SERVER);
  return s;
}

void rounds(benchmark::State& state, bool pooled) {
  Shot& s = eightChannels();
  std::string& buf = s.callerBuffer();
  std::fill(buf.begin(), buf.end(), '\1');
  Rounds r;
  r.setUp = statusMiB("VmRSS");
  const bool peakKnown = resetPeak();
  for (auto _ : state) {
    for (int k = 0; k < Rounds::kRounds; ++k) {
      const double c0 = vdz_bench::Paired::processCpu();
      const rusage u0 = usage();
      if ((pooled ? s.readAll(8) : s.readOnDescriptors()) != 0)
        return state.SkipWithError("read failed");
      r.cpu.push_back(vdz_bench::Paired::processCpu() - c0);
      const rusage u1 = usage();
      r.faults.push_back(double(u1.ru_minflt - u0.ru_minflt));
      r.system.push_back(seconds(u1.ru_stime) - seconds(u0.ru_stime));
      r.resident.push_back(statusMiB("VmRSS"));
      // The peak of the first round: one read's own, before anything kept from it is
      // reused.
      if (k == 0) r.peak = statusMiB("VmHWM");
    }
  }
  r.peakAll = statusMiB("VmHWM");
  const auto later = [](const std::vector<double>& v) {
    return median(std::vector<double>(v.begin() + 1, v.end()));
  };
  const char* road = pooled ? "pooled" : "8 descriptors";
  state.counters["first_cpu_over_later"] = r.cpu[0] / later(r.cpu);
  if (peakKnown && r.peak > 0) {
    state.counters["peak_above_setup_MiB"] = r.peak - r.setUp;
    state.counters["peak_over_decoded"] = (r.peak - r.setUp) / s.mib();
  }
  state.counters["rss_round2_MiB"] = r.resident[1];
  state.counters["rss_last_minus_round2_MiB"] = r.resident.back() - r.resident[1];
  std::printf(
      "%s 8x32 MiB: first read CPU %.3f s (system %.3f s, %.0f page faults), later median "
      "%.3f s (system %.3f s, %.0f page faults), first / later %.2f; peak of the first read "
      "%.0f MiB above set-up (%.2f x decoded), of all rounds %.0f MiB (%.2f x); resident "
      "after round 2 %.0f MiB, after round 20 %.0f MiB, after round %d %.0f MiB (%+.0f MiB)\n",
      road, r.cpu[0], r.system[0], r.faults[0], later(r.cpu), later(r.system), later(r.faults),
      r.cpu[0] / later(r.cpu), r.peak - r.setUp, (r.peak - r.setUp) / s.mib(), r.peakAll - r.setUp,
      (r.peakAll - r.setUp) / s.mib(), r.resident[1], r.resident[19], Rounds::kRounds,
      r.resident.back(), r.resident.back() - r.resident[1]);
}

void BM_rounds_pooled(benchmark::State& state) { rounds(state, true); }
void BM_rounds_descriptors(benchmark::State& state) { rounds(state, false); }

Shot& oneLargeChannel() {
  static Shot s(102, 1, 512u << 20, VDZ_TEST_SERVER);
  return s;
}

vdz_bench::Paired& largePairs() {
  static vdz_bench::Paired p(3);
  return p;
}

void largeRun(benchmark::State& state, bool ours) {
  Shot& s = oneLargeChannel();
  largePairs().run(
      state, ours, [&] { return s.readAll(1); }, [&] { return s.readAll(0); }, s.mib());
}

void BM_large_ours(benchmark::State& s) { largeRun(s, true); }
void BM_large_ref(benchmark::State& s) { largeRun(s, false); }

}  // namespace

// The pooled rounds first: their first read is the process's first.
BENCHMARK(BM_rounds_pooled)
    ->Name("pool_memory_8x32MiB_60_rounds/pooled")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rounds_descriptors)
    ->Name("pool_memory_8x32MiB_60_rounds/descriptors")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_large_ours)
    ->Name("pool_1x512MiB/ours")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_large_ref)
    ->Name("pool_1x512MiB/ref")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
VDZ_RATIO_LIMIT("pool_1x512MiB", 1.0);
VDZ_BENCH_MAIN()
