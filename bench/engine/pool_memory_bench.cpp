// What repeated pooled reads cost the process, in a process of its own so that its first
// pooled read is the process's first: 20 rounds of prefetch, read and close of 8 channels
// of 32 MiB from the loopback test transfer server (run as a process of its own, so that
// its memory and CPU are not this process's), with the CPU of the first round
// against the median of the later ones, the peak of resident memory over the rounds
// above what the set-up held (the shot, its server, the caller's buffer), and the
// resident memory after round 20 against round 2; the system CPU and page faults of the
// first and the later rounds show what the first one pays for.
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

void BM_rounds(benchmark::State& state) {
  constexpr int kRounds = 20;
  Shot s(101, 8, 32u << 20, VDZ_TEST_SERVER);
  std::string& buf = s.callerBuffer();
  std::fill(buf.begin(), buf.end(), '\1');
  const double setUp = statusMiB("VmRSS");
  const bool peakKnown = resetPeak();
  std::vector<double> cpu, resident, faults, system;
  double peak = -1;
  for (auto _ : state) {
    for (int r = 0; r < kRounds; ++r) {
      const double c0 = vdz_bench::Paired::processCpu();
      const rusage u0 = usage();
      if (s.readAll(8) != 0) return state.SkipWithError("pooled read failed");
      cpu.push_back(vdz_bench::Paired::processCpu() - c0);
      const rusage u1 = usage();
      faults.push_back(double(u1.ru_minflt - u0.ru_minflt));
      system.push_back(seconds(u1.ru_stime) - seconds(u0.ru_stime));
      resident.push_back(statusMiB("VmRSS"));
    }
  }
  peak = statusMiB("VmHWM");
  const double laterCpu = median(std::vector<double>(cpu.begin() + 1, cpu.end()));
  const double laterFaults = median(std::vector<double>(faults.begin() + 1, faults.end()));
  const double laterSystem = median(std::vector<double>(system.begin() + 1, system.end()));
  state.counters["first_cpu_over_later"] = cpu[0] / laterCpu;
  if (peakKnown && peak > 0) {
    state.counters["peak_above_setup_MiB"] = peak - setUp;
    state.counters["peak_over_decoded"] = (peak - setUp) / s.mib();
  }
  state.counters["rss_round2_MiB"] = resident[1];
  state.counters["rss_round20_minus_round2_MiB"] = resident.back() - resident[1];
  std::printf(
      "pooled 8x32 MiB: first read CPU %.3f s (system %.3f s, %.0f page faults), later "
      "median %.3f s (system %.3f s, %.0f page faults); peak %.0f MiB above set-up "
      "(%.2f x decoded); resident after round 2 %.0f MiB, after round %d %.0f MiB\n",
      cpu[0], system[0], faults[0], laterCpu, laterSystem, laterFaults, peak - setUp,
      (peak - setUp) / s.mib(), resident[1], kRounds, resident.back());
}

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

BENCHMARK(BM_rounds)
    ->Name("pool_memory_8x32MiB_20_rounds")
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
