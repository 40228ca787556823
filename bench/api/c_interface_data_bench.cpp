// retrieveChData_ex of a 64 MiB "ZLIB" channel of 16-bit samples on a direct handle, and
// the same request by hand: one "GS,CHDT" line on a plain socket (with the options the
// library's connections get), the reply received in full, the data part uncompressed with
// zlib. Channels: smooth samples (1, compressed to about 0.01), noisy ones (2, about 0.75)
// and 200 MiB stored as they are (3; the reference receives them straight into the
// caller's buffer).
//
// Both roads talk to one server in this process that answers from replies made once, so
// the times are the client's and the memory the process gains during a call is the
// library's: each "ours" run reports, as the counter extra_MiB, the largest rise of peak
// resident memory above what the process held before the call, the caller's buffer
// already in it. The zlib cases report, as the counter cpu_s_per_MiB, the process CPU
// seconds of the timed read per MiB of samples; the "alone" runs give that of the fast
// inflate alone on the same streams.
#include <arpa/inet.h>
#include <libdeflate.h>
#include <time.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CFerrydComm.h"
#include "CParamSet.h"
#include "bench_ratio.h"
#include "bench_socket.h"
#include "voridevedoz.h"

namespace {

constexpr size_t kBytes = size_t(64) << 20;
constexpr size_t kStoredBytes = size_t(200) << 20;
const char* const kPath = "\\\\bench\\vol1";

struct Channel {
  std::string params;  // parameter text
  std::string ack;     // acknowledgement of the data request
  std::string data;    // the data part as sent
};

// Serves one connection at a time: "OP", then "GS" requests for the shot parameters and
// the channels' parameters and data, until "CL".
class CannedServer {
 public:
  CannedServer(std::string shotParams, std::map<int, Channel> channels)
      : shot_(std::move(shotParams)), channels_(std::move(channels)) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_, 8);
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int fd = accept(listen_, nullptr, nullptr);
        if (fd < 0) return;
        serve(fd);
      }
    });
    thread_.detach();  // lives as long as the process
  }
  int port() const { return port_; }

 private:
  void serve(int fd) {
    CFerrydComm comm;
    comm.commandTimeout = 600;
    comm.setServerSock(fd);
    for (;;) {
      char* raw[16];
      int count = 16;
      if (!comm.readCMD(&count, raw)) break;
      std::vector<std::string> f(raw, raw + count);
      for (int i = 0; i < count; ++i) delete[] raw[i];
      if (f[0] == "CL") break;
      bool sent = false;
      if (f[0] == "OP") {
        sent = comm.sendOKmsg("Ferryd bench server");
      } else if (f[0] == "GS" && f.size() >= 6) {
        const int ch = f.size() > 6 ? std::atoi(f[6].c_str()) : 0;
        const auto it = channels_.find(ch);
        if (f[1] == "STPR") {
          sent = comm.sendOK("", static_cast<long>(shot_.size()), shot_.data());
        } else if (f[1] == "CHPR" && it != channels_.end()) {
          sent = comm.sendOK("", static_cast<long>(it->second.params.size()),
                             it->second.params.data());
        } else if (f[1] == "CHDT" && it != channels_.end()) {
          sent = comm.sendOK(it->second.ack.c_str(), static_cast<long>(it->second.data.size()),
                             it->second.data.data());
        } else {
          const std::string body = f[1] + ",20004,Channel data not found";
          sent = comm.sendACK("NG", static_cast<long>(body.size()), body.data());
        }
      }
      if (!sent) break;
    }
    comm.closeServer();
  }

  std::string shot_;
  std::map<int, Channel> channels_;
  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
};

std::string samples(int channel, size_t bytes) {
  std::string raw(bytes, '\0');
  std::mt19937 noise(7);
  for (size_t i = 0; i < bytes / 2; ++i) {
    const unsigned v = channel == 2
                           ? unsigned(2048 + 1000 * std::sin(double(i) * 1e-4)) + noise() % 512
                           : unsigned((i * 7 + (i >> 10)) % 4096);
    raw[2 * i] = char(v & 0xff);
    raw[2 * i + 1] = char(v >> 8);
  }
  return raw;
}

struct Shared {
  std::unique_ptr<CannedServer> server;
  std::vector<char> out = std::vector<char>(kStoredBytes);
  std::map<int, std::string> streams;  // the zlib channels' data parts as sent
  // The plain client's receive array of each channel, kept from one repetition to the next
  // as a user's program would keep it (and as the library keeps its own): made afresh in
  // each repetition, its zero fill and first-touch faults counted against the reference.
  std::map<int, std::vector<char>> received;
};

double processCpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

constexpr double kMiB = double(kBytes) / double(1 << 20);

Shared& shared() {
  static Shared* s = [] {
    auto* sh = new Shared;
    CParamSet shot;
    shot.AddParam("Shot", 1);
    shot.AddParam("ChannelNumber", 3);
    std::map<int, Channel> channels;
    for (int ch : {1, 2, 3}) {
      const size_t bytes = ch == 3 ? kStoredBytes : kBytes;
      std::string raw = samples(ch, bytes);
      std::string data;
      if (ch == 3) {
        data.swap(raw);
      } else {
        uLongf n = compressBound(uLong(raw.size()));
        data.assign(n, '\0');
        compress2(reinterpret_cast<Bytef*>(&data[0]), &n,
                  reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), 6);
        data.resize(n);
      }
      CParamSet p;
      p.AddParam("ChannelNumber", ch);
      p.AddParam("DataLength(byte)", long(bytes));
      p.AddParam("Resolution(bit)", "16");
      Channel c;
      c.params = p.GetString();
      c.ack = "DataLength=" + std::to_string(bytes) + ",CompLength=" + std::to_string(data.size()) +
              ",CompressionMethod=" + (ch == 3 ? "NONE" : "ZLIB");
      if (ch != 3) sh->streams[ch] = data;
      c.data.swap(data);
      channels[ch] = std::move(c);
    }
    sh->server.reset(new CannedServer(shot.GetString(), std::move(channels)));
    return sh;
  }();
  return *s;
}

// Peak resident memory since the last reset, and the reset, from /proc.
long statusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string k = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.compare(0, k.size(), k) == 0) return std::atol(line.c_str() + k.size());
  return -1;
}
bool resetPeak() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
  return bool(f);
}

template <int channel>
void BM_retrieveChData(benchmark::State& state) {
  Shared& s = shared();
  const size_t bytes = channel == 3 ? kStoredBytes : kBytes;
  int h = retrieveOpenDirect("Bench", "127.0.0.1", kPath, 1, 2, s.server->port());
  if (h < 0) {
    state.SkipWithError("open failed");
    return;
  }
  long extraKiB = 0;
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const bool peak = resetPeak();
    const long before = statusKiB("VmRSS");
    state.ResumeTiming();
    const double c0 = processCpu();
    long length = 0;
    if (retrieveChData_ex(h, channel, s.out.data(), bytes, &length) != 0 || size_t(length) != bytes)
      state.SkipWithError("read failed");
    cpu += processCpu() - c0;
    state.PauseTiming();
    if (peak) extraKiB = std::max(extraKiB, statusKiB("VmHWM") - before);
    state.ResumeTiming();
  }
  state.counters["extra_MiB"] = double(extraKiB) / 1024.0;
  if (channel != 3 && state.iterations() > 0)
    state.counters["cpu_s_per_MiB"] = cpu / double(state.iterations()) / kMiB;
  retrieveClose(h);
}

bool sendAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

bool recvAll(int fd, char* to, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t got = recv(fd, to + done, n - done, 0);
    if (got <= 0) return false;
    done += size_t(got);
  }
  return true;
}

// Digits up to the next comma.
bool recvNumber(int fd, long* value) {
  std::string digits;
  char c = 0;
  while (digits.size() < 24 && recvAll(fd, &c, 1) && c != ',') digits += c;
  if (c != ',') return false;
  *value = std::atol(digits.c_str());
  return true;
}

// "N,<status,body>" and, for data, ",L," and the L bytes into to (which takes them).
bool recvReply(int fd, bool withData, std::string* head, std::vector<char>* to, long* l) {
  long n = 0;
  if (!recvNumber(fd, &n) || n < 0) return false;
  head->resize(size_t(n));
  if (!recvAll(fd, &(*head)[0], head->size())) return false;
  if (!withData) return true;
  char comma = 0;
  if (!recvAll(fd, &comma, 1) || !recvNumber(fd, l) || *l < 0) return false;
  if (to->size() < size_t(*l)) to->resize(size_t(*l));
  return recvAll(fd, to->data(), size_t(*l));
}

template <int channel>
void BM_plainSocket(benchmark::State& state) {
  Shared& s = shared();
  int fd = vdz_bench::connectLikeTheLibrary(s.server->port());
  std::string head;
  std::vector<char>& compressed = s.received[channel];
  long l = 0;
  if (fd < 0 || !sendAll(fd, "OP,2.0.0,0\n") || !recvReply(fd, false, &head, nullptr, &l)) {
    if (fd >= 0) close(fd);
    state.SkipWithError("connect failed");
    return;
  }
  const std::string line = std::string("GS,CHDT,\\\\127.0.0.1\\") + kPath + ",Bench,1,2," +
                           std::to_string(channel) + "\n";
  double cpu = 0;
  for (auto _ : state) {
    if (channel == 3) {
      // Stored: the data part straight into the caller's buffer.
      if (!sendAll(fd, line) || !recvReply(fd, true, &head, &s.out, &l) ||
          size_t(l) != kStoredBytes)
        state.SkipWithError("plain read failed");
      continue;
    }
    const double c0 = processCpu();
    uLongf produced = uLongf(kBytes);
    if (!sendAll(fd, line) || !recvReply(fd, true, &head, &compressed, &l) ||
        uncompress(reinterpret_cast<Bytef*>(s.out.data()), &produced,
                   reinterpret_cast<const Bytef*>(compressed.data()), uLong(l)) != Z_OK ||
        produced != kBytes)
      state.SkipWithError("plain read failed");
    cpu += processCpu() - c0;
  }
  if (channel != 3 && state.iterations() > 0)
    state.counters["cpu_s_per_MiB"] = cpu / double(state.iterations()) / kMiB;
  sendAll(fd, "CL\n");
  close(fd);
}

// The fast inflate alone on the channel's stream, into the same buffer.
template <int channel>
void BM_inflateAlone(benchmark::State& state) {
  Shared& s = shared();
  const std::string& z = s.streams[channel];
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  double cpu = 0;
  for (auto _ : state) {
    const double c0 = processCpu();
    size_t got = 0;
    if (d == nullptr ||
        libdeflate_zlib_decompress(d, z.data(), z.size(), s.out.data(), kBytes, &got) !=
            LIBDEFLATE_SUCCESS ||
        got != kBytes)
      state.SkipWithError("inflate failed");
    cpu += processCpu() - c0;
  }
  if (state.iterations() > 0)
    state.counters["cpu_s_per_MiB"] = cpu / double(state.iterations()) / kMiB;
  libdeflate_free_decompressor(d);
}

}  // namespace

BENCHMARK(BM_retrieveChData<1>)
    ->Name("zlib_64MiB/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);
BENCHMARK(BM_plainSocket<1>)
    ->Name("zlib_64MiB/ref")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);
VDZ_RATIO_LIMIT("zlib_64MiB", 1.15);
BENCHMARK(BM_inflateAlone<1>)
    ->Name("inflate_64MiB/alone")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);
VDZ_CPU_ALONE("zlib_64MiB", "inflate_64MiB");
BENCHMARK(BM_retrieveChData<2>)
    ->Name("zlib_noisy_64MiB/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);
BENCHMARK(BM_plainSocket<2>)
    ->Name("zlib_noisy_64MiB/ref")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);
VDZ_RATIO_LIMIT("zlib_noisy_64MiB", 0.7);
BENCHMARK(BM_inflateAlone<2>)
    ->Name("inflate_noisy_64MiB/alone")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);
VDZ_CPU_ALONE("zlib_noisy_64MiB", "inflate_noisy_64MiB");
BENCHMARK(BM_retrieveChData<3>)
    ->Name("stored_200MiB/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);
BENCHMARK(BM_plainSocket<3>)
    ->Name("stored_200MiB/ref")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);
VDZ_BENCH_MAIN()
