// Receiving a 256 MiB data part over loopback with recvParamsAndData, against a plain
// blocking recv loop into a fresh buffer of the same size on a socket with the same options;
// and request after request of a parameter-sized reply (one request line, a 1 KiB data
// part) against a plain socket that sends the same line and receives the reply's known byte
// count. The receives and waits the reading thread makes per request are counted.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <poll.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CFerrydComm.h"
#include "bench_ratio.h"
#include "bench_socket.h"

// Receives and waits of the thread that counts (the reading thread of a benchmark).
thread_local bool t_counting = false;
// One copy per thread, so the serving thread's own receives never reach the reading thread's count
// and no atomics are needed. The values only grow; Counting works with differences.
thread_local long t_recvs = 0;
thread_local long t_polls = 0;

extern "C" ssize_t recv(int fd, void* buffer, size_t length, int flags) {
  using Recv = ssize_t (*)(int, void*, size_t, int);
  // RTLD_NEXT finds the definition that comes after this one in the search order, the C library's;
  // calling recv by name here would recurse without end. The static makes the lookup happen once.
  static const Recv real = reinterpret_cast<Recv>(dlsym(RTLD_NEXT, "recv"));
  if (t_counting) ++t_recvs;
  return real(fd, buffer, length, flags);
}

extern "C" int poll(struct pollfd* fds, nfds_t count, int timeout) {
  using Poll = int (*)(struct pollfd*, nfds_t, int);
  static const Poll real = reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "poll"));
  if (t_counting) ++t_polls;
  return real(fds, count, timeout);
}

namespace {

constexpr std::size_t kSize = 256u << 20;

// Counts the calling thread's receives and waits while it lives.
struct Counting {
  // Member initialisers run before the constructor body, so the starting values are taken before
  // counting is switched on, and a later benchmark on the same thread is not charged for an
  // earlier one.
  long recvs0 = t_recvs, polls0 = t_polls;
  Counting() { t_counting = true; }
  ~Counting() { t_counting = false; }
  long recvs() const { return t_recvs - recvs0; }
  long polls() const { return t_polls - polls0; }
};

const std::vector<char>& payload() {
  static const std::vector<char> p = [] {
    std::vector<char> v(kSize);
    // Marks one byte in each 4096-byte step with the low byte of the step's number: step 300 gets
    // 300 - 256 = 44.
    for (std::size_t i = 0; i < v.size(); i += 4096) v[i] = static_cast<char>(i >> 12);
    return v;
  }();
  return p;
}

// A socket listening on a free loopback port.
int listenLoopback(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port is still zero here, which lets the kernel choose a free one; getsockname then reads
  // back which it was.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(fd, 1);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// Listens on loopback and runs serve on the one connection that comes.
class OneConnection {
 public:
  explicit OneConnection(std::function<void(int)> serve) : serve_(std::move(serve)) {
    // Listening starts before the thread does, so port() is valid once the constructor returns and
    // a client may connect before accept is reached: the backlog holds it.
    fd_ = listenLoopback(&port_);
    thread_ = std::thread([this] {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      serve_(c);
      close(c);
    });
  }
  ~OneConnection() {
    // Returns only once a connection has been accepted and serve has ended. The listening socket
    // is closed after that because the thread uses it.
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }

 private:
  std::function<void(int)> serve_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Sends prefix and then the payload.
OneConnection* newSender(const std::string& prefix) {
  // The prefix is captured by copy: the lambda runs on another thread, after the caller's string
  // may be gone.
  return new OneConnection([prefix](int c) {
    CFerrydComm::sendWithOutINTR(c, prefix.data(), prefix.size(), MSG_NOSIGNAL);
    CFerrydComm::sendWithOutINTR(c, payload().data(), payload().size(), MSG_NOSIGNAL);
  });
}

void report(benchmark::State& state, const Counting& c) {
  const double n = static_cast<double>(state.iterations());
  state.counters["recv_per_request"] = static_cast<double>(c.recvs()) / n;
  state.counters["poll_per_request"] = static_cast<double>(c.polls()) / n;
}

void BM_ours(benchmark::State& state) {
  // Builds the 256 MiB once up front, so that the sender thread does not do it while the clock
  // runs.
  payload();
  Counting counting;
  const std::string ack = "DataLength=268435456,CompLength=268435456,CompressionMethod=NONE";
  // The leading count covers "OK," (3) and the 64 characters of ack, so the prefix starts
  // "67,OK,DataLength=" and ends ",268435456,", directly before the payload.
  const std::string prefix =
      std::to_string(ack.size() + 3) + ",OK," + ack + "," + std::to_string(kSize) + ",";
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<OneConnection> sender(newSender(prefix));
    CFerrydComm comm;
    if (!comm.Setup(sender->port(), "127.0.0.1")) state.SkipWithError("connect failed");
    state.ResumeTiming();
    // Null at the start, so the delete[] calls below do nothing for a pointer that a failed
    // receive left unset.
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
  report(state, counting);
}

void BM_ref(benchmark::State& state) {
  payload();
  Counting counting;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<OneConnection> sender(newSender(""));
    const int fd = vdz_bench::connectLikeTheLibrary(sender->port());
    if (fd < 0) state.SkipWithError("connect failed");
    state.ResumeTiming();
    // Allocated anew and left uninitialised inside the timed part, so the cost of first touching
    // its pages counts.
    char* buffer = new char[kSize + 1];
    std::size_t done = 0;
    while (done < kSize) {
      const ssize_t r = recv(fd, buffer + done, kSize - done, 0);
      if (r <= 0) break;
      done += static_cast<std::size_t>(r);
    }
    benchmark::DoNotOptimize(buffer);
    delete[] buffer;
    // Closing is kept off the clock, which must run again before the next iteration pauses it.
    state.PauseTiming();
    close(fd);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
  report(state, counting);
}

// ---- request after request of a small reply

const std::string& smallReply() {
  static const std::string r = [] {
    const std::string ack = "DataLength=1024,CompLength=1024,CompressionMethod=NONE";
    // The count is 54 + 3 = 57, so the reply is "57,OK," (6), ack (54), ",1024," (6) and 1024
    // bytes of data: 1090 bytes.
    return std::to_string(ack.size() + 3) + ",OK," + ack + ",1024," + std::string(1024, 'p');
  }();
  return r;
}

// Answers every line that arrives with smallReply().
OneConnection* newAnswerer() {
  return new OneConnection([](int c) {
    const int on = 1;
    // Without this the kernel could hold back a small reply until earlier data is acknowledged,
    // and that delay would be measured.
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    char buffer[4096];
    for (;;) {
      const ssize_t r = recv(c, buffer, sizeof buffer, 0);
      if (r <= 0) break;
      // TCP keeps no message boundaries: one receive may bring part of a line or several, so
      // newlines are counted, not receives.
      for (ssize_t i = 0; i < r; ++i)
        if (buffer[i] == '\n')
          CFerrydComm::sendWithOutINTR(c, smallReply().data(), smallReply().size(), MSG_NOSIGNAL);
    }
  });
}

void BM_small_ours(benchmark::State& state) {
  std::unique_ptr<OneConnection> answerer(newAnswerer());
  CFerrydComm comm;
  if (!comm.Setup(answerer->port(), "127.0.0.1")) return state.SkipWithError("connect failed");
  // Starts after Setup, so only calls made for the requests are counted.
  Counting counting;
  for (auto _ : state) {
    char *status = nullptr, *body = nullptr, *data = nullptr;
    unsigned bodyLength = 0;
    long dataLength = 0;
    if (!comm.sendGS_CH_PRM("vol1", "Bench", 1, 1, 1) ||
        !comm.recvParamsAndData(&status, &body, &bodyLength, &data, &dataLength, 0) ||
        dataLength != 1024)
      state.SkipWithError("request failed");
    delete[] status;
    delete[] body;
    delete[] data;
  }
  report(state, counting);
  // The answerer's thread loops until its recv reports the end of the connection, and the
  // answerer's destructor joins that thread, so the connection has to end first.
  comm.closeClient();
}

void BM_small_ref(benchmark::State& state) {
  std::unique_ptr<OneConnection> answerer(newAnswerer());
  const int fd = vdz_bench::connectLikeTheLibrary(answerer->port());
  if (fd < 0) return state.SkipWithError("connect failed");
  const std::string line = "GS,CHPR,\\\\127.0.0.1\\vol1,Bench,1,1,1\n";
  std::vector<char> buffer(smallReply().size());
  Counting counting;
  for (auto _ : state) {
    CFerrydComm::sendWithOutINTR(fd, line.data(), line.size(), MSG_NOSIGNAL);
    std::size_t done = 0;
    // All 1090 bytes must be taken before the next request, or the rest would be read as the start
    // of the next reply.
    while (done < buffer.size()) {
      const ssize_t r = recv(fd, buffer.data() + done, buffer.size() - done, 0);
      if (r <= 0) break;
      done += static_cast<std::size_t>(r);
    }
    if (done != buffer.size()) state.SkipWithError("request failed");
  }
  report(state, counting);
  // Ends the stream, so the answerer's recv returns 0 and the join in its destructor can finish.
  shutdown(fd, SHUT_RDWR);
  close(fd);
}

}  // namespace

// Real time is used because the reading thread sleeps while it waits for bytes, which its CPU time
// would not show.
BENCHMARK(BM_ours)
    ->Name("recv_256mib/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);
BENCHMARK(BM_ref)
    ->Name("recv_256mib/ref")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);
VDZ_RATIO_LIMIT("recv_256mib", 1.11);
// Each repetition runs the whole function again, with a new answerer and connection; only the
// static reply is kept.
BENCHMARK(BM_small_ours)
    ->Name("small_reply/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5);
BENCHMARK(BM_small_ref)
    ->Name("small_reply/ref")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5);
VDZ_BENCH_MAIN()
