// A pooled read of many channels (prefetch on parallel connections with parallel
// decompression) against the same channels read one after another on the direct path,
// both from the loopback test transfer server: 200 channels of 64 KiB and 8 channels of
// 32 MiB, each with 1, 2, 4 and 8 transfer threads. Each pair is timed in interleaved
// rounds in one window (median of the rounds), with the process CPU per MiB of samples of
// each road; the "alone" runs give that of the fast inflate alone on the same streams, on
// one thread and on eight at once. The server of the 8 x 32 MiB shot runs as a process of
// its own: the CPU per MiB of its roads is the client's alone.
#include <libdeflate.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench_paired.h"
#include "bench_ratio.h"
#include "pool_shot.h"

namespace {

using vdz_pool_bench::Shot;
constexpr int kRounds = 5;

Shot& sixteenChannels() {
  static Shot s(96, 16, 1u << 20);
  return s;
}
Shot& smallChannels() {
  static Shot s(97, 200, 64 * 1024);
  return s;
}
Shot& largeChannels() {
  static Shot s(98, 8, 32u << 20, VDZ_TEST_SERVER);
  return s;
}

template <Shot& (*shot)(), int threads>
vdz_bench::Paired& pairs() {
  static vdz_bench::Paired p(kRounds);
  return p;
}

template <Shot& (*shot)(), int threads>
void run(benchmark::State& state, bool ours) {
  Shot& s = shot();
  pairs<shot, threads>().run(
      state, ours, [&] { return s.readAll(threads); }, [&] { return s.readAll(0); }, s.mib());
  state.SetBytesProcessed(int64_t(state.iterations()) * s.channels * int64_t(s.bytes));
}

// The fast inflate alone over the shot's streams on `threads` threads: median wall and CPU
// time of the rounds.
template <Shot& (*shot)(), int threads>
void alone(benchmark::State& state) {
  Shot& s = shot();
  std::vector<double> wall, cpu;
  for (auto _ : state) {
    wall.clear();
    cpu.clear();
    for (int r = 0; r < kRounds; ++r) {
      const double c0 = vdz_bench::Paired::processCpu();
      const auto t0 = std::chrono::steady_clock::now();
      if (s.inflateAll(threads) != 0) return state.SkipWithError("inflate failed");
      wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      cpu.push_back(vdz_bench::Paired::processCpu() - c0);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    state.SetIterationTime(wall[wall.size() / 2]);
  }
  state.counters["cpu_s_per_MiB"] = cpu[cpu.size() / 2] / s.mib();
}

// The pooled read of the large shot on eight transfer threads against what a user would
// do instead, every road warmed once and then run in rounds that start at a different road
// each time: the same channels on eight descriptors on eight threads, a plain client on
// the same server, eight threads each decoding one channel's bytes in memory with the
// library's own decoder, and the slowest channel's decode alone (its wall time is that
// decode's). Each road's wall and process CPU time (the client's alone: the server is a
// process of its own) and page faults per round; the runs report medians, with the median
// and range of the per-round ratios of wall time and of CPU time.
struct Roads {
  enum { kNone = -1, kPool, kDescriptors, kPlain, kDecodes, kBest, kCount };
  std::vector<double> wall[kCount], cpu[kCount], faults[kCount];
  bool ok = true;

  Roads() {
    Shot& s = largeChannels();
    std::function<int(double*)> road[kCount] = {
        [&](double*) { return s.readAll(8); },
        [&](double*) { return s.readOnDescriptors(); },
        [&](double*) { return s.readPlain(); },
        [&](double*) { return s.decodeInMemory(); },
        [&](double* seconds) {
          *seconds = s.slowestDecode();
          return *seconds > 0 ? 0 : 1;
        },
    };
    for (auto& r : road) {
      double ignored = 0;
      ok = ok && r(&ignored) == 0;
    }
    for (int round = 0; ok && round < 2 * kRounds; ++round)
      for (int k = 0; ok && k < kCount; ++k) {
        const int i = (round + k) % kCount;
        const double c0 = vdz_bench::Paired::processCpu();
        const long f0 = minorFaults();
        const auto t0 = std::chrono::steady_clock::now();
        double seconds = 0;
        ok = road[i](&seconds) == 0;
        const double w =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        wall[i].push_back(i == kBest ? seconds : w);
        cpu[i].push_back(vdz_bench::Paired::processCpu() - c0);
        faults[i].push_back(double(minorFaults() - f0));
      }
  }

  // The process's page faults served without a read from disk so far.
  static long minorFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
  }

  static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }

  void report(benchmark::State& state, int road, int against) {
    if (!ok) return state.SkipWithError("round failed");
    for (auto _ : state) state.SetIterationTime(median(wall[road]));
    state.counters["cpu_s_per_MiB"] = median(cpu[road]) / largeChannels().mib();
    state.counters["faults_per_MiB"] = median(faults[road]) / largeChannels().mib();
    if (against < 0) return;
    std::vector<double> ratio, cpuRatio;
    for (size_t r = 0; r < wall[road].size(); ++r) {
      ratio.push_back(wall[road][r] / wall[against][r]);
      cpuRatio.push_back(cpu[road][r] / cpu[against][r]);
    }
    std::sort(ratio.begin(), ratio.end());
    state.counters["ratio_min"] = ratio.front();
    state.counters["ratio_median"] = median(ratio);
    state.counters["ratio_max"] = ratio.back();
    state.counters["cpu_ratio_median"] = median(cpuRatio);
    static const char* const kNames[kCount] = {"pooled", "8 descriptors on 8 threads",
                                               "the plain client", "8 decodes in memory",
                                               "the slowest decode alone"};
    std::printf(
        "8 x 32 MiB, per round, pooled / %s: wall time median %.3f (%.3f-%.3f), CPU time "
        "median %.3f\n",
        kNames[against], median(ratio), ratio.front(), ratio.back(), median(cpuRatio));
  }
};

Roads& roads() {
  static Roads r;
  return r;
}

template <int road, int against>
void reportRoad(benchmark::State& s) {
  roads().report(s, road, against);
}

#define VDZ_POOL_ROAD(name, road, against)           \
  BENCHMARK(reportRoad<Roads::road, Roads::against>) \
      ->Name(name)                                   \
      ->UseManualTime()                              \
      ->Iterations(1)                                \
      ->Unit(benchmark::kMillisecond);

#define VDZ_POOL_PAIR(shot, threads, name)                                             \
  void BM_##shot##_##name##_ours(benchmark::State& s) { run<shot, threads>(s, true); } \
  void BM_##shot##_##name##_ref(benchmark::State& s) { run<shot, threads>(s, false); } \
  BENCHMARK(BM_##shot##_##name##_ours)                                                 \
      ->Name(#name "/ours")                                                            \
      ->UseManualTime()                                                                \
      ->Iterations(1)                                                                  \
      ->Unit(benchmark::kMillisecond);                                                 \
  BENCHMARK(BM_##shot##_##name##_ref)                                                  \
      ->Name(#name "/ref")                                                             \
      ->UseManualTime()                                                                \
      ->Iterations(1)                                                                  \
      ->Unit(benchmark::kMillisecond);

VDZ_POOL_PAIR(sixteenChannels, -4, pool_16_channels)
VDZ_POOL_PAIR(smallChannels, 1, pool_200x64KiB_t1)
VDZ_POOL_PAIR(smallChannels, 2, pool_200x64KiB_t2)
VDZ_POOL_PAIR(smallChannels, 4, pool_200x64KiB_t4)
VDZ_POOL_PAIR(smallChannels, 8, pool_200x64KiB_t8)
VDZ_POOL_PAIR(largeChannels, 1, pool_8x32MiB_t1)
VDZ_POOL_PAIR(largeChannels, 2, pool_8x32MiB_t2)
VDZ_POOL_PAIR(largeChannels, 4, pool_8x32MiB_t4)
VDZ_POOL_PAIR(largeChannels, 8, pool_8x32MiB_t8)

// Each pair: the pooled read ("ours") against one reference road ("ref").
VDZ_POOL_ROAD("pool_8x32MiB_t8_vs_descriptors/ours", kPool, kDescriptors)
VDZ_POOL_ROAD("pool_8x32MiB_t8_vs_descriptors/ref", kDescriptors, kNone)
VDZ_POOL_ROAD("pool_8x32MiB_t8_vs_plain/ours", kPool, kPlain)
VDZ_POOL_ROAD("pool_8x32MiB_t8_vs_plain/ref", kPlain, kNone)
VDZ_POOL_ROAD("pool_8x32MiB_t8_vs_decodes/ours", kPool, kDecodes)
VDZ_POOL_ROAD("pool_8x32MiB_t8_vs_decodes/ref", kDecodes, kNone)
VDZ_POOL_ROAD("pool_8x32MiB_t8_vs_best/ours", kPool, kBest)
VDZ_POOL_ROAD("pool_8x32MiB_t8_vs_best/ref", kBest, kNone)

BENCHMARK(alone<smallChannels, 1>)
    ->Name("inflate_200x64KiB/alone")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(alone<largeChannels, 1>)
    ->Name("inflate_8x32MiB/alone")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(alone<largeChannels, 8>)
    ->Name("inflate_8x32MiB_t8/alone")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

VDZ_RATIO_LIMIT("pool_16_channels", 1.0);
VDZ_RATIO_LIMIT("pool_200x64KiB_t1", 1.0);
VDZ_RATIO_LIMIT("pool_200x64KiB_t2", 1.0);
VDZ_RATIO_LIMIT("pool_200x64KiB_t4", 1.0);
VDZ_RATIO_LIMIT("pool_200x64KiB_t8", 0.2);
VDZ_RATIO_LIMIT("pool_8x32MiB_t8", 0.15);
VDZ_RATIO_LIMIT("pool_8x32MiB_t8_vs_descriptors", 0.95);
VDZ_RATIO_LIMIT("pool_8x32MiB_t8_vs_plain", 1.10);
VDZ_RATIO_LIMIT("pool_8x32MiB_t8_vs_decodes", 1.3);
VDZ_RATIO_LIMIT("pool_8x32MiB_t8_vs_best", 1.3);
VDZ_CPU_ALONE("pool_200x64KiB", "inflate_200x64KiB");
VDZ_CPU_ALONE("pool_8x32MiB", "inflate_8x32MiB");
VDZ_CPU_ALONE("pool_8x32MiB_t8", "inflate_8x32MiB_t8");
VDZ_BENCH_MAIN()
