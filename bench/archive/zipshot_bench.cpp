// CZipShot against minizip called directly with the same entries, same run, real time:
//   channels: 64 INT16 channels of 4 MiB (zlib streams made beforehand), written with their
//             parameter entries and closed, then every channel read back as stored;
//   segments: 4096 segments of 64 KiB written and read back the same way.
// The reference opens and closes raw and reads in one walk over the central directory.
#include <unistd.h>
#include <zip.h>
#include <unzip.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "CZipShot.h"
#include "bench_ratio.h"

namespace {

// One ready-compressed payload. Length and CRC describe the uncompressed bytes and must travel
// with the stream, because a raw zip write never sees those bytes.
struct Item {
  std::string zlib;  // zlib stream
  unsigned long rawLen;
  unsigned int crc;
};

// count items of a few distinct contents (compressing 256 MiB anew would dominate the run).
std::vector<Item> makeItems(int count, std::size_t bytes, unsigned seed) {
  std::mt19937 rng(seed);
  const int distinct = 4;
  std::vector<Item> items(count);
  std::vector<unsigned char> raw(bytes);
  for (int k = 0; k < count; ++k) {
    // Only the first four items are compressed; later ones copy them in turn, so item 5 repeats
    // item 1. The order matters, since a copy needs its source already filled.
    if (k >= distinct) {
      items[k] = items[k % distinct];
      continue;
    }
    // Writes little-endian 16-bit samples: a ramp from -2048 to 2047 plus noise of 0 to 4. For
    // example, -2048 + 3 = -2045 is 0xF803, stored as 03 F8.
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
      int v = static_cast<int>((i / 2) % 4096) - 2048 + static_cast<int>(rng() % 5);
      raw[i] = static_cast<unsigned char>(v & 0xff);
      raw[i + 1] = static_cast<unsigned char>((v >> 8) & 0xff);
    }
    // compressBound gives room for the worst case. compress2 then sets n to the real length, and
    // the second resize cuts the slack, because zlib.size() is later passed on as the compressed
    // length.
    uLongf n = compressBound(bytes);
    items[k].zlib.resize(n);
    compress2(reinterpret_cast<Bytef*>(&items[k].zlib[0]), &n, raw.data(), bytes,
              Z_DEFAULT_COMPRESSION);
    items[k].zlib.resize(n);
    items[k].rawLen = bytes;
    items[k].crc = static_cast<unsigned int>(crc32(0, raw.data(), static_cast<uInt>(bytes)));
  }
  return items;
}

// 64 items of 4 MiB and 4096 of 64 KiB both make 256 MiB raw, so the two cases differ in entry
// count, not volume. Callers fetch the set before their timed loop, which keeps its construction
// out of the figures.
const std::vector<Item>& channels() {
  static std::vector<Item> c = makeItems(64, 4u << 20, 1);
  return c;
}
const std::vector<Item>& segments() {
  static std::vector<Item> s = makeItems(4096, 64u << 10, 2);
  return s;
}

// Creates the temporary tree once, on the first call, and returns the same path afterwards. It
// prefers /dev/shm, which is memory-backed on Linux, so that disk speed weighs less on the timing.
std::string mount() {
  static std::string m = [] {
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string tmpl = base + "/vdz-bench-zipshot-XXXXXX";
    // mkdtemp overwrites the X characters in place, so it needs a writable, NUL-terminated buffer.
    std::vector<char> b(tmpl.begin(), tmpl.end());
    b.push_back('\0');
    std::string dir = mkdtemp(b.data());
    std::system(("mkdir -p '" + dir + "/m01/B/000000-000099'").c_str());
    CZipShot::setMountPoint(dir.c_str());
    return dir;
  }();
  return m;
}

std::string zipDir() { return mount() + "/m01/B/000000-000099"; }

const char kParam[] = "B,ImageType,INT16,1\nB,DataLength(byte),4194304,7\nB,Resolution(bit),16,4\n";

// One iteration covers the whole round trip: write all entries, close, reopen with a second object
// and read the payloads back. Numbers start at 1, matching the i + 1 in the reference's entry
// names.
void oursRun(bool segmented, benchmark::State& state) {
  const std::vector<Item>& items = segmented ? segments() : channels();
  for (auto _ : state) {
    CZipShot w;
    w.LocalOpenCreate("B", 1, 1, zipDir().c_str());
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Item& it = items[i];
      const auto* z = reinterpret_cast<const unsigned char*>(it.zlib.data());
      if (segmented) {
        w.WriteSegmentZLIB(1, static_cast<int>(i + 1), z, it.zlib.size(), it.rawLen, it.crc, 0);
      } else {
        w.WriteChannelZLIB(static_cast<int>(i + 1), z, it.zlib.size(), it.rawLen, it.crc, 0);
        w.WriteChannelParam(static_cast<int>(i + 1), kParam, sizeof kParam - 1, 0);
      }
    }
    if (w.Close() != 0) state.SkipWithError("write failed");
    CZipShot r;
    if (r.OpenForRead("m01", "B", 1, 1) != 0) state.SkipWithError("open failed");
    for (std::size_t i = 0; i < items.size(); ++i) {
      // The caller owns the returned array and frees it with delete[]. Resetting out for each
      // entry keeps a pointer already freed from being deleted again.
      char* out = nullptr;
      unsigned long len = 0, raw = 0;
      int kind = 0;
      int rc = segmented
                   ? r.GetSegmentDataWithRAW(1, static_cast<int>(i + 1), &out, &len, &kind, &raw)
                   : r.GetChannelDataWithRAW(static_cast<int>(i + 1), &out, &len, &kind, &raw);
      if (rc != 0) state.SkipWithError("read failed");
      benchmark::DoNotOptimize(out);
      delete[] out;
    }
  }
}

void refRun(bool segmented, benchmark::State& state) {
  const std::vector<Item>& items = segmented ? segments() : channels();
  const std::string path = zipDir() + "/ref.zip";
  char name[128];
  for (auto _ : state) {
    // Creating rather than appending starts each iteration with an empty archive. It lies in the
    // same directory as the other road's file, so both use one file system.
    zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    zip_fileinfo fi{};
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Item& it = items[i];
      // Sizes from 0xffffffff up need zip64 fields; the items here are far smaller, so this stays
      // false.
      const bool zip64 = it.rawLen >= 0xffffffffUL;
      std::snprintf(name, sizeof name,
                    segmented ? "B-1-1/B-1-1-1/B-1-1-1-%zu.dat" : "B-1-1/B-1-1-%zu.dat", i + 1);
      // The 1 after the level selects raw mode: minizip stores the bytes as given instead of
      // deflating them again.
      zipOpenNewFileInZip3_64(z, name, &fi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, -1, 1,
                              -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, zip64);
      // Zip entries hold bare deflate data, so the two-byte zlib header and four-byte Adler-32
      // trailer are left out. A 1000-byte stream contributes 994 bytes, starting at offset 2.
      zipWriteInFileInZip(z, it.zlib.data() + 2, static_cast<unsigned>(it.zlib.size() - 6));
      zipCloseFileInZipRaw64(z, it.rawLen, it.crc);
      if (!segmented) {
        std::snprintf(name, sizeof name, "B-1-1/B-1-1-%zu.prm", i + 1);
        // Raw mode is off here, so minizip deflates the parameter text and works out its length
        // and CRC itself.
        zipOpenNewFileInZip3_64(z, name, &fi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, -1, 0,
                                -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0);
        zipWriteInFileInZip(z, kParam, sizeof kParam - 1);
        zipCloseFileInZip(z);
      }
    }
    // zipClose writes the central directory, which unzOpen64 needs to find the entries; reading
    // cannot start before it.
    if (zipClose(z, nullptr) != ZIP_OK) state.SkipWithError("write failed");
    unzFile u = unzOpen64(path.c_str());
    for (int rc = unzGoToFirstFile(u); rc == UNZ_OK; rc = unzGoToNextFile(u)) {
      unz_file_info64 info;
      unzGetCurrentFileInfo64(u, &info, name, sizeof name, nullptr, 0, nullptr, 0);
      std::string n(name);
      // Parameter entries are written but not read back, as on the other road. The length test
      // comes first because size() - 4 would wrap for a shorter name.
      if (n.size() < 4 || n.compare(n.size() - 4, 4, ".dat") != 0) continue;
      int method = 0, level = 0;
      // The final 1 opens the entry raw, so the read returns compressed bytes without inflating
      // them.
      unzOpenCurrentFile2(u, &method, &level, 1);
      char* out = new char[info.compressed_size + 1];
      unzReadCurrentFile(u, out, static_cast<unsigned>(info.compressed_size));
      unzCloseCurrentFile(u);
      benchmark::DoNotOptimize(out);
      delete[] out;
    }
    unzClose(u);
  }
}

void BM_channels_ours(benchmark::State& s) { oursRun(false, s); }
void BM_channels_ref(benchmark::State& s) { refRun(false, s); }
void BM_segments_ours(benchmark::State& s) { oursRun(true, s); }
void BM_segments_ref(benchmark::State& s) { refRun(true, s); }

}  // namespace

BENCHMARK(BM_channels_ref)->Name("channels/ref")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_channels_ours)->Name("channels/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_segments_ref)->Name("segments/ref")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_segments_ours)->Name("segments/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
VDZ_RATIO_LIMIT("channels", 1.1);
VDZ_RATIO_LIMIT("segments", 1.1);

// A main of its own replaces VDZ_BENCH_MAIN so that the temporary tree can be removed after the
// last run. If a filter selected no benchmark, mount() creates the tree here and it is deleted at
// once.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vdz_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::system(("rm -rf '" + mount() + "'").c_str());
  return 0;
}
