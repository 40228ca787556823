// Loopback throughput of the real-time data path: a sender thread streams 64 KiB blocks over
// TCP and UDP (datagrams of 65507 bytes); they are read through readData and through a
// receive task and its queue, against a plain recv/recvfrom loop doing the same work
// (receive and compare the content). Each sample runs both roads in interleaved rounds and
// keeps the median of each (bench_paired.h), so the ratios of all three cases come from one
// run. A round that loses or misframes a block fails the case.
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "CRTCdata.h"
#include "CRTFerryDataPort.h"
#include "RTBytes.h"
#include "RTSockets.h"
#include "bench_paired.h"
#include "bench_ratio.h"

using namespace rtfake;

namespace {

constexpr int kBlocks = 128;
constexpr size_t kBlockSize = 65536;
constexpr int kWindow = 4;  // UDP: blocks in flight, so the socket buffer never overflows

const std::string& pattern() {
  static const std::string b = dataBlock(1, 0, kBlockSize - 44);
  return b;
}

// A data port connected to a loopback listener; `conn` is the sender's end.
struct TcpRig {
  Fd listener = tcpListen();
  CRTFerryDataPort port;
  Fd conn;
  TcpRig() {
    port.setDataPacketSize(-1);
    port.setupDataPort(1, 0, "127.0.0.1", nullptr, portOf(listener.fd));
    conn = acceptOne(listener);
    port.checkTCPport();
  }
};

void streamTcp(int fd, int n) {
  const std::string& b = pattern();
  for (int i = 0; i < n; ++i) {
    size_t off = 0;
    while (off < b.size()) {
      ssize_t k = send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
      if (k <= 0) return;
      off += size_t(k);
    }
  }
}

// The reference: receive the stream into one block-sized buffer and compare it piecewise,
// polling only when a receive would block.
int plainTcpRound(int sock, int senderFd, char* buf) {
  std::thread sender(streamTcp, senderFd, kBlocks);
  size_t total = kBlocks * kBlockSize, got = 0;
  int bad = 0;
  while (got < total) {
    ssize_t n = recv(sock, buf, kBlockSize - (got % kBlockSize), MSG_DONTWAIT);
    if (n < 0 && errno == EAGAIN) {
      pollfd p{sock, POLLIN, 0};
      if (poll(&p, 1, 500) <= 0) break;
      continue;
    }
    if (n <= 0) break;
    if (std::memcmp(buf, pattern().data() + (got % kBlockSize), size_t(n)) != 0) ++bad;
    got += size_t(n);
  }
  sender.join();
  return got == total && bad == 0 ? 0 : -1;
}

int tcpOurs() {
  static TcpRig t;
  std::thread sender(streamTcp, t.conn.fd, kBlocks);
  int got = 0, bad = 0;
  while (got < kBlocks) {
    char* b = nullptr;
    bool loss = false;
    if (t.port.readData(&b, loss)) {
      if (std::memcmp(b, pattern().data(), kBlockSize) != 0) ++bad;
      delete[] b;
      ++got;
    } else if (t.port.getErrorCode() != 0x8000ff02u || t.port.getErrorPos() == 0x80009400u) {
      break;  // failed, or nothing for 500 ms
    }
  }
  sender.join();
  return got == kBlocks && bad == 0 ? 0 : -1;
}

int tcpRef() {
  static TcpRig t;
  static std::unique_ptr<char[]> buf(new char[kBlockSize]);
  return plainTcpRound(t.port.getSocket(), t.conn.fd, buf.get());
}

struct TaskRig {
  Fd listener = tcpListen();
  CRTCdata task{1, -1, 1, 0, nullptr};
  Fd conn;
  TaskRig() {
    task.createDataSock("127.0.0.1", nullptr, portOf(listener.fd), true);
    conn = acceptOne(listener);
    task.checkDataSock();
    task.preparation();
  }
  ~TaskRig() { task.stopTask(); }
};

int taskOurs() {
  static TaskRig t;
  std::thread sender(streamTcp, t.conn.fd, kBlocks);
  int got = 0, bad = 0;
  for (; got < kBlocks; ++got) {
    char* b = nullptr;
    if (t.task.readQueue(&b, 2000) != 1) break;
    if (std::memcmp(b, pattern().data(), kBlockSize) != 0) ++bad;
    t.task.releaseBlock(b);  // as the data calls do once the block is copied out
  }
  sender.join();
  return got == kBlocks && bad == 0 ? 0 : -1;
}

int taskRef() {
  static TcpRig t;
  static std::unique_ptr<char[]> buf(new char[kBlockSize]);
  return plainTcpRound(t.port.getSocket(), t.conn.fd, buf.get());
}

// UDP: the sender keeps at most kWindow blocks ahead of the reader. Serials go on across
// rounds: the port remembers the last one it took.
uint32_t g_serial = 1;

void streamUdp(int port, int n, const std::atomic<int>& taken, const std::atomic<bool>& stop) {
  Fd s = udpFrom("127.0.0.1");
  for (int i = 0; i < n && !stop; ++i) {
    while (i - taken.load() >= kWindow && !stop) std::this_thread::yield();
    for (auto& d : splitBlock(pattern(), 65507, g_serial)) sendTo(s, port, d);
  }
}

int udpOurs() {
  static CRTFerryDataPort p;
  static bool set = (p.setDataPacketSize(65507), p.setupDataPort(1, 0, "127.0.0.1", nullptr, 0));
  if (!set) return -1;
  std::atomic<int> taken{0};
  std::atomic<bool> stop{false};
  std::thread sender(streamUdp, p.getLocalPort(), kBlocks, std::cref(taken), std::cref(stop));
  int got = 0, bad = 0;
  while (got < kBlocks) {
    char* b = nullptr;
    bool loss = false;
    if (p.readData(&b, loss)) {
      if (std::memcmp(b, pattern().data(), kBlockSize) != 0) ++bad;
      delete[] b;
      taken = ++got;
    } else if (p.getErrorCode() == 0x8000ff02u && p.getErrorPos() == 0x80009400u) {
      break;  // nothing for 500 ms: the rest was lost
    }
  }
  stop = true;
  sender.join();
  return got == kBlocks && bad == 0 ? 0 : -1;
}

int udpRef() {
  static Fd r = [] {
    Fd s = udpFrom("127.0.0.1");
    int rcv = CRTFerryDataPort::SockRCVBUFsize / 2;
    setsockopt(s.fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
    return s;
  }();
  static std::unique_ptr<char[]> buf(new char[65507]);
  static std::unique_ptr<char[]> block(new char[kBlockSize]);
  std::atomic<int> taken{0};
  std::atomic<bool> stop{false};
  std::thread sender(streamUdp, portOf(r.fd), kBlocks, std::cref(taken), std::cref(stop));
  int got = 0, bad = 0;
  size_t filled = 0;
  while (got < kBlocks) {
    ssize_t n = recvfrom(r.fd, buf.get(), 65507, MSG_DONTWAIT, nullptr, nullptr);
    if (n < 0 && errno == EAGAIN) {
      pollfd p{r.fd, POLLIN, 0};
      if (poll(&p, 1, 500) <= 0) break;
      continue;
    }
    if (n <= 8) continue;
    size_t piece = size_t(n) - 8;
    if (filled + piece > kBlockSize) filled = 0;
    std::memcpy(block.get() + filled, buf.get() + 8, piece);
    filled += piece;
    if (filled == kBlockSize) {
      if (std::memcmp(block.get(), pattern().data(), kBlockSize) != 0) ++bad;
      filled = 0;
      taken = ++got;
    }
  }
  stop = true;
  sender.join();
  return got == kBlocks && bad == 0 ? 0 : -1;
}

// One pair of roads per case; both runs of a case report the two halves of its samples.
struct Case {
  int (*ours)();
  int (*ref)();
};
const Case kCases[] = {{tcpOurs, tcpRef}, {taskOurs, taskRef}, {udpOurs, udpRef}};

template <int C>
vdz_bench::Paired& pairsOf() {
  static vdz_bench::Paired p;
  return p;
}

template <int C, bool Ours>
void BM_case(benchmark::State& st) {
  pairsOf<C>().run(st, Ours, kCases[C].ours, kCases[C].ref);
  st.SetBytesProcessed(int64_t(st.iterations()) * kBlocks * int64_t(kBlockSize));
}

}  // namespace

#define RT_CASE(C, NAME)               \
  BENCHMARK(BM_case<C, true>)          \
      ->Name(NAME "/ours")             \
      ->UseManualTime()                \
      ->Iterations(5)                  \
      ->Unit(benchmark::kMillisecond); \
  BENCHMARK(BM_case<C, false>)         \
      ->Name(NAME "/ref")              \
      ->UseManualTime()                \
      ->Iterations(5)                  \
      ->Unit(benchmark::kMillisecond)
RT_CASE(0, "tcp");
RT_CASE(1, "tcp_task");
RT_CASE(2, "udp");
VDZ_RATIO_LIMIT("tcp", 1.05);
VDZ_RATIO_LIMIT("tcp_task", 1.10);
VDZ_RATIO_LIMIT("udp", 1.0);
VDZ_BENCH_MAIN()
