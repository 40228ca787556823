// A pooled read of many channels (prefetch on parallel connections with parallel
// decompression) against the same channels read one after another on the direct path,
// both from the loopback test transfer server: 200 channels of 64 KiB and 8 channels of
// 32 MiB, each with 1, 2, 4 and 8 transfer threads. Each pair is timed in interleaved
// rounds in one window (median of the rounds), with the process CPU per MiB of samples of
// each road; the "alone" runs give that of the fast inflate alone on the same streams, on
// one thread and on eight at once.
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CParamSet.h"
#include "CZipShot.h"
#include "CretrieveDescriptor.h"
#include "bench_paired.h"
#include "bench_ratio.h"
#include "transfer_server.h"

namespace {

const char* const kPath = "\\\\store\\vol1";
constexpr int kRounds = 5;

std::string samples(int ch, size_t count) {
  std::string raw(count * 2, '\0');
  unsigned x = 12345u * unsigned(ch);
  for (size_t i = 0; i < count; ++i) {
    x = x * 1103515245u + 12345u;
    int v = int(1000 * std::sin(double(i) * 0.001 * ch)) + int((x >> 16) & 0x3f);
    raw[2 * i] = char(v & 0xff);
    raw[2 * i + 1] = char((v >> 8) & 0xff);
  }
  return raw;
}

unsigned crcOf(const std::string& s) {
  return unsigned(crc32(0, reinterpret_cast<const Bytef*>(s.data()), uInt(s.size())));
}

// One shot of `channels` zlib channels of `bytes` each under a temporary root, served by
// its own test transfer server; the CRC-32 of each channel's bytes checks every read.
struct Shot {
  unsigned number;
  int channels;
  size_t bytes;
  std::string root;
  std::unique_ptr<ferryd_test::TransferServer> server;
  std::vector<unsigned> crc;
  std::vector<std::string> streams;  // each channel's zlib stream as stored
  std::set<int> checked;             // the roads (thread counts) whose bytes were checked

  Shot(unsigned shotNumber, int channelCount, size_t channelBytes)
      : number(shotNumber), channels(channelCount), bytes(channelBytes) {
    char tmpl[] = "/tmp/vdz_pool_bench_XXXXXX";
    root = mkdtemp(tmpl);
    std::string common;
    CZipShot::CreateCommonPath(&common, "Magnetics", number, 1);
    std::string dir = root + "/vol1/" + common.substr(0, common.rfind('/'));
    if (std::system(("mkdir -p '" + dir + "'").c_str()) != 0) std::abort();
    CZipShot zip;
    if (zip.LocalOpenCreate("Magnetics", number, 1, dir.c_str()) != 0) std::abort();
    CParamSet shotSet;
    shotSet.AddParam("Shot", int(number));
    shotSet.AddParam("ChannelNumber", channels);
    std::string s = shotSet.GetString() ? shotSet.GetString() : "";
    zip.WriteShotParam(s.c_str(), s.size(), 0);
    for (int ch = 1; ch <= channels; ++ch) {
      std::string r = samples(ch, bytes / 2);
      crc.push_back(crcOf(r));
      uLongf n = compressBound(uLong(r.size()));
      std::string z(n, '\0');
      compress2(reinterpret_cast<Bytef*>(&z[0]), &n, reinterpret_cast<const Bytef*>(r.data()),
                uLong(r.size()), 1);
      z.resize(n);
      streams.push_back(z);
      CParamSet p;
      p.AddParam("ChannelNumber", ch);
      p.AddParam("DataLength(byte)", long(r.size()));
      p.AddParam("DataType", "RAW");
      std::string pt = p.GetString() ? p.GetString() : "";
      zip.WriteChannelParam(ch, pt.c_str(), pt.size(), 0);
      zip.WriteChannelZLIB(ch, reinterpret_cast<const unsigned char*>(z.data()), z.size(), r.size(),
                           crcOf(r), 0);
    }
    zip.Close();
    ferryd_test::TransferServer::Options o;
    o.root = root;
    server.reset(new ferryd_test::TransferServer(o));
    if (!server->start()) std::abort();
    CretrieveDescriptor::SetCritical();
  }
  ~Shot() {
    server->stop();
    std::system(("rm -rf '" + root + "'").c_str());
  }

  // Every channel, through a pool of `threads` transfer threads (the default count for -4)
  // or (0) one after another.
  int readAll(int threads) {
    std::string buf(bytes, '\0');
    int h = 0;
    auto d = CretrieveDescriptor::newDescriptor(&h);
    int bad = 0;
    d->SetDirect("Magnetics", "127.0.0.1", kPath, number, 1, server->port(), 0);
    if (d->Open() != 0) bad = 1;
    if (!bad && threads != 0) {
      CretrieveDescriptor::DEF_TRANS_THREADS = threads;
      std::vector<int> chs;
      for (int ch = 1; ch <= channels; ++ch) chs.push_back(ch);
      if (d->CreateChannelPool(channels, chs.data(), false) <= 0) bad = 1;
      CretrieveDescriptor::DEF_TRANS_THREADS = -4;
    }
    // The bytes are checked on the first read of each road only: the check would weigh
    // on both roads alike and hide the difference.
    bool check = checked.insert(threads).second;
    for (int ch = 1; !bad && ch <= channels; ++ch) {
      long got = 0;
      if (d->ChData(ch, &buf[0], long(buf.size()), &got) != 0 || got != long(buf.size()) ||
          (check && crcOf(buf) != crc[size_t(ch - 1)]))
        bad = 1;
    }
    d->Close();
    CretrieveDescriptor::deleteDescriptor(h);
    return bad;
  }

  // Every channel's stream inflated by the fast decoder alone: one after another, or on
  // `threads` threads at once, each taking the next channel, as the pool's decoders do.
  // The parallel run is the reference for a pooled read's CPU: decoders side by side cost
  // more per byte than one alone (shared caches, clock), whoever wrote them.
  int inflateAll(int threads = 1) {
    static std::vector<std::string> bufs;
    bufs.resize(size_t(threads));
    for (std::string& b : bufs) b.resize(bytes);
    std::atomic<size_t> next{0};
    std::atomic<int> bad{0};
    auto work = [&](std::string& buf) {
      libdeflate_decompressor* dec = libdeflate_alloc_decompressor();
      if (dec == nullptr) bad = 1;
      while (dec != nullptr) {
        const size_t i = next++;
        if (i >= streams.size()) break;
        size_t got = 0;
        if (libdeflate_zlib_decompress(dec, streams[i].data(), streams[i].size(), &buf[0], bytes,
                                       &got) != LIBDEFLATE_SUCCESS ||
            got != bytes)
          bad = 1;
      }
      libdeflate_free_decompressor(dec);
    };
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t) helpers.emplace_back(work, std::ref(bufs[size_t(t)]));
    work(bufs[0]);
    for (std::thread& h : helpers) h.join();
    return bad.load();
  }

  double mib() const { return double(channels) * double(bytes) / double(1 << 20); }
};

Shot& sixteenChannels() {
  static Shot s(96, 16, 1u << 20);
  return s;
}
Shot& smallChannels() {
  static Shot s(97, 200, 64 * 1024);
  return s;
}
Shot& largeChannels() {
  static Shot s(98, 8, 32u << 20);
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
VDZ_CPU_ALONE("pool_200x64KiB", "inflate_200x64KiB");
VDZ_CPU_ALONE("pool_8x32MiB", "inflate_8x32MiB");
VDZ_CPU_ALONE("pool_8x32MiB_t8", "inflate_8x32MiB_t8");
VDZ_BENCH_MAIN()
