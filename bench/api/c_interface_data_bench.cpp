// retrieveChData_ex of a 64 MiB "ZLIB" channel of 16-bit samples on a direct handle, and
// the same request by hand: one "GS,CHDT" line on a plain socket, the reply received in
// full, the data part uncompressed. Both talk to the same test transfer server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CParamSet.h"
#include "bench_ratio.h"
#include "transfer_server.h"
#include "voridevedoz.h"

namespace {

constexpr size_t kBytes = size_t(64) << 20;
const char* const kPath = "\\\\bench\\vol1";

struct Shared {
  std::string root;
  std::unique_ptr<ferryd_test::TransferServer> server;
  std::vector<char> out = std::vector<char>(kBytes);
};

bool writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(f);
}

Shared& shared() {
  static Shared* s = [] {
    auto* sh = new Shared;
    char tmpl[] = "/tmp/vdz_bench_XXXXXX";
    sh->root = mkdtemp(tmpl);
    std::string raw(kBytes, '\0');
    for (size_t i = 0; i < kBytes / 2; ++i) {
      unsigned v = unsigned((i * 7 + (i >> 10)) % 4096);
      raw[2 * i] = char(v & 0xff);
      raw[2 * i + 1] = char(v >> 8);
    }
    uLongf n = compressBound(uLong(raw.size()));
    std::string z(n, '\0');
    compress2(reinterpret_cast<Bytef*>(&z[0]), &n, reinterpret_cast<const Bytef*>(raw.data()),
              uLong(raw.size()), 6);
    z.resize(n);
    const std::string dir = sh->root + "/vol1/Bench/Bench-1-2";
    std::system(("mkdir -p '" + dir + "'").c_str());
    CParamSet shot, ch;
    shot.AddParam("Shot", 1);
    shot.AddParam("ChannelNumber", 1);
    ch.AddParam("ChannelNumber", 1);
    ch.AddParam("DataLength(byte)", long(kBytes));
    ch.AddParam("Resolution(bit)", "16");
    writeFile(sh->root + "/vol1/Bench/Bench-1-2.shot", shot.GetString());
    writeFile(dir + "/Bench-1-2-1.prm", ch.GetString());
    writeFile(dir + "/Bench-1-2-1.zlib", z);
    ferryd_test::TransferServer::Options o;
    o.root = sh->root;
    sh->server.reset(new ferryd_test::TransferServer(o));
    sh->server->start();
    return sh;
  }();
  return *s;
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

// "N,<status,body>" and, for data, ",L,<L bytes>".
bool recvReply(int fd, bool withData, std::string* data) {
  long n = 0;
  if (!recvNumber(fd, &n) || n < 0) return false;
  std::string head(size_t(n), '\0');
  if (!recvAll(fd, &head[0], head.size())) return false;
  if (!withData) return true;
  char comma = 0;
  long l = 0;
  if (!recvAll(fd, &comma, 1) || !recvNumber(fd, &l) || l < 0) return false;
  data->resize(size_t(l));
  return recvAll(fd, &(*data)[0], data->size());
}

void BM_retrieveChData(benchmark::State& state) {
  Shared& s = shared();
  int h = retrieveOpenDirect("Bench", "127.0.0.1", kPath, 1, 2, s.server->port());
  if (h < 0) {
    state.SkipWithError("open failed");
    return;
  }
  for (auto _ : state) {
    long length = 0;
    if (retrieveChData_ex(h, 1, s.out.data(), s.out.size(), &length) != 0 ||
        size_t(length) != kBytes)
      state.SkipWithError("read failed");
  }
  retrieveClose(h);
}

void BM_plainSocket(benchmark::State& state) {
  Shared& s = shared();
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(s.server->port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string data;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      !sendAll(fd, "OP,2.0.0,0\n") || !recvReply(fd, false, nullptr)) {
    close(fd);
    state.SkipWithError("connect failed");
    return;
  }
  const std::string line = std::string("GS,CHDT,\\\\127.0.0.1\\") + kPath + ",Bench,1,2,1\n";
  for (auto _ : state) {
    uLongf produced = uLongf(s.out.size());
    if (!sendAll(fd, line) || !recvReply(fd, true, &data) ||
        uncompress(reinterpret_cast<Bytef*>(s.out.data()), &produced,
                   reinterpret_cast<const Bytef*>(data.data()), uLong(data.size())) != Z_OK ||
        produced != kBytes)
      state.SkipWithError("plain read failed");
  }
  sendAll(fd, "CL\n");
  close(fd);
}

}  // namespace

BENCHMARK(BM_retrieveChData)->Name("zlib_64MiB/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plainSocket)->Name("zlib_64MiB/ref")->UseRealTime()->Unit(benchmark::kMillisecond);
VDZ_RATIO_LIMIT("zlib_64MiB", 1.15);
VDZ_BENCH_MAIN()
