// Receiving a 256 MiB data part over loopback with recvParamsAndData, against a plain
// blocking recv loop into a fresh buffer of the same size on a socket with the same options.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CFerrydComm.h"
#include "bench_ratio.h"

namespace {

constexpr std::size_t kSize = 256u << 20;

const std::vector<char>& payload() {
  static const std::vector<char> p = [] {
    std::vector<char> v(kSize);
    for (std::size_t i = 0; i < v.size(); i += 4096) v[i] = static_cast<char>(i >> 12);
    return v;
  }();
  return p;
}

// Listens on loopback and, for one connection, sends prefix and then the payload.
class Sender {
 public:
  explicit Sender(std::string prefix) : prefix_(std::move(prefix)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 1);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      CFerrydComm::sendWithOutINTR(c, prefix_.data(), prefix_.size(), MSG_NOSIGNAL);
      CFerrydComm::sendWithOutINTR(c, payload().data(), payload().size(), MSG_NOSIGNAL);
      close(c);
    });
  }
  ~Sender() {
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }

 private:
  std::string prefix_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

void BM_ours(benchmark::State& state) {
  payload();
  const std::string ack = "DataLength=268435456,CompLength=268435456,CompressionMethod=NONE";
  const std::string prefix =
      std::to_string(ack.size() + 3) + ",OK," + ack + "," + std::to_string(kSize) + ",";
  for (auto _ : state) {
    state.PauseTiming();
    Sender sender(prefix);
    CFerrydComm comm;
    if (!comm.Setup(sender.port(), "127.0.0.1")) state.SkipWithError("connect failed");
    state.ResumeTiming();
    char *status = nullptr, *body = nullptr, *data = nullptr;
    unsigned bodyLength = 0;
    long dataLength = 0;
    if (!comm.recvParamsAndData(&status, &body, &bodyLength, &data, &dataLength, 0) ||
        dataLength != static_cast<long>(kSize))
      state.SkipWithError("receive failed");
    benchmark::DoNotOptimize(data);
    delete[] status;
    delete[] body;
    delete[] data;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

void BM_ref(benchmark::State& state) {
  payload();
  for (auto _ : state) {
    state.PauseTiming();
    Sender sender("");
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    int size = 262144;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    size = 131072;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(sender.port()));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) state.SkipWithError("connect failed");
    state.ResumeTiming();
    char* buffer = new char[kSize + 1];
    std::size_t done = 0;
    while (done < kSize) {
      const ssize_t r = recv(fd, buffer + done, kSize - done, 0);
      if (r <= 0) break;
      done += static_cast<std::size_t>(r);
    }
    benchmark::DoNotOptimize(buffer);
    delete[] buffer;
    state.PauseTiming();
    close(fd);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

}  // namespace

BENCHMARK(BM_ours)->Name("recv_256mib/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ref)->Name("recv_256mib/ref")->UseRealTime()->Unit(benchmark::kMillisecond);
VDZ_RATIO_LIMIT("recv_256mib", 1.11);
VDZ_BENCH_MAIN()
