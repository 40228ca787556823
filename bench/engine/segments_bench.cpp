// Assembling a pooled channel of many segments: the cost per segment of the read that
// follows the prefetch (taking each segment's block and copying it into the caller's
// buffer) for a channel of 65,536 segments against one of 1,000, both of 1 KiB segments
// from the loopback test transfer server. The two sizes are read alternately after a
// warm-up read of each; each run reports the median of its rounds.
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CParamSet.h"
#include "CretrieveDescriptor.h"
#include "bench_ratio.h"
#include "transfer_server.h"

namespace {

const char* const kPath = "\\\\store\\vol1";
constexpr int kRounds = 7;
constexpr size_t kSegmentBytes = 1024;

bool writeFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

std::string paramText(CParamSet& p) { return p.GetString() ? p.GetString() : ""; }

// One shot whose channel 1 is `segments` zlib segments, as loose entry files of sub-shot 1
// under a temporary root, served by its own test transfer server.
struct SegmentedShot {
  unsigned number;
  int segments;
  std::string root, joined;
  std::unique_ptr<ferryd_test::TransferServer> server;
  bool checked = false;

  SegmentedShot(unsigned shotNumber, int segmentCount)
      : number(shotNumber), segments(segmentCount) {
    char tmpl[] = "/tmp/vdz_segments_bench_XXXXXX";
    root = mkdtemp(tmpl);
    const std::string diag = "Magnetics";
    const std::string base = diag + "-" + std::to_string(number) + "-1";
    const std::string dir = root + "/vol1/" + diag + "/";
    const std::string chBase = dir + base + "/" + base + "-";
    if (std::system(("mkdir -p '" + chBase + "1'").c_str()) != 0) std::abort();
    CParamSet shotSet;
    shotSet.AddParam("Shot", int(number));
    shotSet.AddParam("SubShot", 1);
    shotSet.AddParam("ChannelNumber", 1);
    CParamSet ch;
    ch.AddParam("SubShot", 1);
    ch.AddParam("ChannelNumber", 1);
    ch.AddParam("DataLength(byte)", long(kSegmentBytes) * segments);
    ch.AddParam("DataType", "RAW");
    ch.AddParam("SegSize", long(kSegmentBytes / 2));
    bool ok = writeFile(dir + base + ".shot", paramText(shotSet)) &&
              writeFile(chBase + "1.prm", paramText(ch));
    unsigned x = 777u * unsigned(segments);
    for (int seg = 1; ok && seg <= segments; ++seg) {
      std::string raw(kSegmentBytes, '\0');
      for (char& c : raw) {
        x = x * 1103515245u + 12345u;
        c = char((x >> 20) & 0x1f);
      }
      joined += raw;
      uLongf n = compressBound(uLong(raw.size()));
      std::string z(n, '\0');
      compress2(reinterpret_cast<Bytef*>(&z[0]), &n, reinterpret_cast<const Bytef*>(raw.data()),
                uLong(raw.size()), 1);
      z.resize(n);
      ok = writeFile(chBase + "1/" + base + "-1-" + std::to_string(seg) + ".zlib", z);
    }
    if (!ok) std::abort();
    ferryd_test::TransferServer::Options o;
    o.root = root;
    server.reset(new ferryd_test::TransferServer(o));
    if (!server->start()) std::abort();
    CretrieveDescriptor::SetCritical();
  }
  ~SegmentedShot() {
    server->stop();
    std::system(("rm -rf '" + root + "'").c_str());
  }

  // Prefetches the channel into a pool, then reads it: the seconds per segment of the read
  // alone, or a negative number when anything failed (the bytes are checked once).
  double assemblyPerSegment() {
    std::string buf(joined.size(), '\0');
    int h = 0;
    auto d = CretrieveDescriptor::newDescriptor(&h);
    double seconds = -1;
    int ch = 1;
    d->SetDirect("Magnetics", "127.0.0.1", kPath, number, 1, server->port(), 0);
    if (d->Open() == 0 && d->CreateChannelPool(1, &ch, false) > 0) {
      long got = 0;
      auto t0 = std::chrono::steady_clock::now();
      int rc = d->ChData(1, &buf[0], long(buf.size()), &got);
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (rc == 0 && got == long(buf.size()) && (checked || buf == joined)) {
        checked = true;
        seconds = s / segments;
      }
    }
    d->Close();
    CretrieveDescriptor::deleteDescriptor(h);
    return seconds;
  }
};

// Both sizes, read alternately (each first in every other round) after a warm-up read of
// each: the per-segment seconds of each round.
struct Window {
  std::vector<double> small, large;
  bool ok = true;

  Window() {
    SegmentedShot a(91, 1000), b(92, 65536);
    ok = a.assemblyPerSegment() > 0 && b.assemblyPerSegment() > 0;
    for (int r = 0; ok && r < kRounds; ++r) {
      double x = 0, y = 0;
      if (r % 2 == 0) {
        x = a.assemblyPerSegment();
        y = b.assemblyPerSegment();
      } else {
        y = b.assemblyPerSegment();
        x = a.assemblyPerSegment();
      }
      ok = x > 0 && y > 0;
      small.push_back(x);
      large.push_back(y);
    }
  }
};

Window& window() {
  static Window w;
  return w;
}

void report(benchmark::State& state, bool large) {
  Window& w = window();
  if (!w.ok) return state.SkipWithError("read failed");
  std::vector<double> v = large ? w.large : w.small;
  std::sort(v.begin(), v.end());
  for (auto _ : state) state.SetIterationTime(v[v.size() / 2]);
  state.counters["min_us"] = v.front() * 1e6;
  state.counters["max_us"] = v.back() * 1e6;
}

void BM_large(benchmark::State& s) { report(s, true); }
void BM_small(benchmark::State& s) { report(s, false); }

// Per segment: 65,536 segments ("ours") against 1,000 ("ref").
BENCHMARK(BM_large)
    ->Name("segment_assembly_65536_vs_1000/ours")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_small)
    ->Name("segment_assembly_65536_vs_1000/ref")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

VDZ_RATIO_LIMIT("segment_assembly_65536_vs_1000", 1.5);
VDZ_BENCH_MAIN()
