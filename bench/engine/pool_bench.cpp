// A pooled read of many channels (prefetch on parallel connections with parallel
// decompression) against the same channels read one after another on the direct path,
// both from the loopback test transfer server.
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CParamSet.h"
#include "CZipShot.h"
#include "CretrieveDescriptor.h"
#include "bench_ratio.h"
#include "transfer_server.h"

namespace {

constexpr int kChannels = 16;
constexpr size_t kSamples = 512 * 1024;  // 1 MiB of int16 per channel
const char* const kPath = "\\\\store\\vol1";

std::string samples(int ch) {
  std::string raw(kSamples * 2, '\0');
  unsigned x = 12345u * unsigned(ch);
  for (size_t i = 0; i < kSamples; ++i) {
    x = x * 1103515245u + 12345u;
    int v = int(1000 * std::sin(double(i) * 0.001 * ch)) + int((x >> 16) & 0x3f);
    raw[2 * i] = char(v & 0xff);
    raw[2 * i + 1] = char((v >> 8) & 0xff);
  }
  return raw;
}

struct Shot {
  std::string root;
  std::unique_ptr<ferryd_test::TransferServer> server;
  std::vector<std::string> raw;

  Shot() {
    char tmpl[] = "/tmp/vdz_pool_bench_XXXXXX";
    root = mkdtemp(tmpl);
    std::string common;
    CZipShot::CreateCommonPath(&common, "Magnetics", 97, 1);
    std::string dir = root + "/vol1/" + common.substr(0, common.rfind('/'));
    if (std::system(("mkdir -p '" + dir + "'").c_str()) != 0) std::abort();
    CZipShot zip;
    if (zip.LocalOpenCreate("Magnetics", 97, 1, dir.c_str()) != 0) std::abort();
    CParamSet shotSet;
    shotSet.AddParam("Shot", 97);
    shotSet.AddParam("ChannelNumber", kChannels);
    std::string s = shotSet.GetString() ? shotSet.GetString() : "";
    zip.WriteShotParam(s.c_str(), s.size(), 0);
    for (int ch = 1; ch <= kChannels; ++ch) {
      raw.push_back(samples(ch));
      const std::string& r = raw.back();
      uLongf n = compressBound(uLong(r.size()));
      std::string z(n, '\0');
      compress2(reinterpret_cast<Bytef*>(&z[0]), &n,
                reinterpret_cast<const Bytef*>(r.data()), uLong(r.size()), 6);
      z.resize(n);
      CParamSet p;
      p.AddParam("ChannelNumber", ch);
      p.AddParam("DataLength(byte)", long(r.size()));
      p.AddParam("DataType", "RAW");
      std::string pt = p.GetString() ? p.GetString() : "";
      unsigned crc = unsigned(crc32(0, reinterpret_cast<const Bytef*>(r.data()), uInt(r.size())));
      zip.WriteChannelParam(ch, pt.c_str(), pt.size(), 0);
      zip.WriteChannelZLIB(ch, reinterpret_cast<const unsigned char*>(z.data()), z.size(),
                           r.size(), crc, 0);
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
};

Shot& shot() {
  static Shot s;
  return s;
}

void readAll(benchmark::State& state, bool pooled) {
  Shot& s = shot();
  std::string buf(kSamples * 2, '\0');
  for (auto _ : state) {
    int h = 0;
    auto d = CretrieveDescriptor::newDescriptor(&h);
    d->SetDirect("Magnetics", "127.0.0.1", kPath, 97, 1, s.server->port(), 0);
    if (d->Open() != 0) state.SkipWithError("open");
    if (pooled) {
      std::vector<int> chs;
      for (int ch = 1; ch <= kChannels; ++ch) chs.push_back(ch);
      if (d->CreateChannelPool(kChannels, chs.data(), false) <= 0) state.SkipWithError("pool");
    }
    for (int ch = 1; ch <= kChannels; ++ch) {
      long got = 0;
      if (d->ChData(ch, &buf[0], long(buf.size()), &got) != 0 || got != long(buf.size()) ||
          buf != s.raw[size_t(ch - 1)])
        state.SkipWithError("data");
    }
    d->Close();
    CretrieveDescriptor::deleteDescriptor(h);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kChannels * int64_t(kSamples * 2));
}

void BM_pooled(benchmark::State& state) { readAll(state, true); }
void BM_direct(benchmark::State& state) { readAll(state, false); }

}  // namespace

BENCHMARK(BM_pooled)->Name("pool_16_channels/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_direct)->Name("pool_16_channels/ref")->UseRealTime()->Unit(benchmark::kMillisecond);
VDZ_RATIO_LIMIT("pool_16_channels", 1.0);
VDZ_BENCH_MAIN()
