// Loopback throughput of the real-time data path: a sender thread streams 64 KiB blocks over
// TCP and UDP (datagrams of 65507 bytes); they are read through readData and through a
// receive task and its queue, against a plain recv/recvfrom loop doing the same work
// (receive and compare the content). Lost and misframed blocks are counted.
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "CRTCdata.h"
#include "CRTFerryDataPort.h"
#include "RTBytes.h"
#include "RTSockets.h"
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

struct TcpPair {
  Fd listener = tcpListen();
  CRTFerryDataPort port;
  Fd conn;
  TcpPair() {
    port.setDataPacketSize(-1);
    port.setupDataPort(1, 0, "127.0.0.1", nullptr, portOf(listener.fd));
    conn = acceptOne(listener);
    port.checkTCPport();
  }
};

void streamTcp(int fd, int n, std::atomic<bool>& done) {
  const std::string& b = pattern();
  for (int i = 0; i < n; ++i) {
    size_t off = 0;
    while (off < b.size()) {
      ssize_t k = send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
      if (k <= 0) {
        done = true;
        return;
      }
      off += size_t(k);
    }
  }
  done = true;
}

void BM_tcp_ours(benchmark::State& st) {
  TcpPair t;
  int64_t lost = 0, misframed = 0;
  for (auto _ : st) {
    std::atomic<bool> done{false};
    std::thread sender(streamTcp, t.conn.fd, kBlocks, std::ref(done));
    int got = 0;
    while (got < kBlocks) {
      char* b = nullptr;
      bool loss = false;
      if (t.port.readData(&b, loss)) {
        if (std::memcmp(b, pattern().data(), kBlockSize) != 0) ++misframed;
        delete[] b;
        ++got;
      } else if (t.port.getErrorCode() != 0x8000ff02u || done) {
        if (done && t.port.getErrorCode() == 0x8000ff02u && t.port.getErrorPos() == 0x80009400u) break;
      }
    }
    lost += kBlocks - got;
    sender.join();
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * kBlocks * int64_t(kBlockSize));
  st.counters["lost"] = double(lost);
  st.counters["misframed"] = double(misframed);
}

void BM_tcp_ref(benchmark::State& st) {
  TcpPair t;
  std::unique_ptr<char[]> buf(new char[kBlockSize]);
  int64_t mismatched = 0;
  for (auto _ : st) {
    std::atomic<bool> done{false};
    std::thread sender(streamTcp, t.conn.fd, kBlocks, std::ref(done));
    size_t total = kBlocks * kBlockSize, got = 0;
    while (got < total) {
      ssize_t n = recv(t.port.getSocket(), buf.get(), kBlockSize - (got % kBlockSize), 0);
      if (n < 0 && errno == EAGAIN) {
        pollfd p{t.port.getSocket(), POLLIN, 0};
        poll(&p, 1, 500);
        continue;
      }
      if (n <= 0) break;
      if (std::memcmp(buf.get(), pattern().data() + (got % kBlockSize), size_t(n)) != 0) ++mismatched;
      got += size_t(n);
    }
    sender.join();
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * kBlocks * int64_t(kBlockSize));
  st.counters["mismatched"] = double(mismatched);
}

void BM_tcp_task_ours(benchmark::State& st) {
  Fd listener = tcpListen();
  CRTCdata task(1, -1, 1, 0, nullptr);
  task.createDataSock("127.0.0.1", nullptr, portOf(listener.fd), true);
  Fd conn = acceptOne(listener);
  task.checkDataSock();
  task.preparation();
  int64_t lost = 0, misframed = 0;
  for (auto _ : st) {
    std::atomic<bool> done{false};
    std::thread sender(streamTcp, conn.fd, kBlocks, std::ref(done));
    int got = 0;
    for (; got < kBlocks; ++got) {
      char* b = nullptr;
      if (task.readQueue(&b, 2000) != 1) break;
      if (std::memcmp(b, pattern().data(), kBlockSize) != 0) ++misframed;
      delete[] b;
    }
    lost += kBlocks - got;
    sender.join();
  }
  task.stopTask();
  st.SetBytesProcessed(int64_t(st.iterations()) * kBlocks * int64_t(kBlockSize));
  st.counters["lost"] = double(lost);
  st.counters["misframed"] = double(misframed);
}

// UDP: the sender keeps at most kWindow blocks ahead of the reader.
// Serials go on across runs: the port remembers the last one it took.
uint32_t g_serial = 1;

void streamUdp(int port, int n, const std::atomic<int>& taken, std::atomic<bool>& stop) {
  Fd s = udpFrom("127.0.0.1");
  uint32_t& serial = g_serial;
  for (int i = 0; i < n && !stop; ++i) {
    while (i - taken.load() >= kWindow && !stop) std::this_thread::yield();
    for (auto& d : splitBlock(pattern(), 65507, serial)) sendTo(s, port, d);
  }
}

void BM_udp_ours(benchmark::State& st) {
  CRTFerryDataPort p;
  p.setDataPacketSize(65507);
  p.setupDataPort(1, 0, "127.0.0.1", nullptr, 0);
  int64_t lost = 0, misframed = 0;
  for (auto _ : st) {
    std::atomic<int> taken{0};
    std::atomic<bool> stop{false};
    std::thread sender(streamUdp, p.getLocalPort(), kBlocks, std::cref(taken), std::ref(stop));
    int got = 0;
    while (got < kBlocks) {
      char* b = nullptr;
      bool loss = false;
      if (p.readData(&b, loss)) {
        if (std::memcmp(b, pattern().data(), kBlockSize) != 0) ++misframed;
        delete[] b;
        taken = ++got;
      } else if (p.getErrorCode() == 0x8000ff02u && p.getErrorPos() == 0x80009400u) {
        break;  // nothing for 500 ms: the rest was lost
      }
    }
    stop = true;
    lost += kBlocks - got;
    sender.join();
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * kBlocks * int64_t(kBlockSize));
  st.counters["lost"] = double(lost);
  st.counters["misframed"] = double(misframed);
}

void BM_udp_ref(benchmark::State& st) {
  Fd r = udpFrom("127.0.0.1");
  int rcv = CRTFerryDataPort::SockRCVBUFsize / 2;
  setsockopt(r.fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
  std::unique_ptr<char[]> buf(new char[65507]);
  std::unique_ptr<char[]> block(new char[kBlockSize]);
  int64_t lost = 0, mismatched = 0;
  for (auto _ : st) {
    std::atomic<int> taken{0};
    std::atomic<bool> stop{false};
    std::thread sender(streamUdp, portOf(r.fd), kBlocks, std::cref(taken), std::ref(stop));
    int got = 0;
    size_t filled = 0;
    while (got < kBlocks) {
      pollfd p{r.fd, POLLIN, 0};
      if (poll(&p, 1, 500) <= 0) break;
      ssize_t n = recvfrom(r.fd, buf.get(), 65507, 0, nullptr, nullptr);
      if (n <= 8) continue;
      size_t piece = size_t(n) - 8;
      if (filled + piece > kBlockSize) filled = 0;
      std::memcpy(block.get() + filled, buf.get() + 8, piece);
      filled += piece;
      if (filled == kBlockSize) {
        if (std::memcmp(block.get(), pattern().data(), kBlockSize) != 0) ++mismatched;
        filled = 0;
        taken = ++got;
      }
    }
    stop = true;
    lost += kBlocks - got;
    sender.join();
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * kBlocks * int64_t(kBlockSize));
  st.counters["lost"] = double(lost);
  st.counters["mismatched"] = double(mismatched);
}

}  // namespace

BENCHMARK(BM_tcp_ours)->Name("tcp/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tcp_ref)->Name("tcp/ref")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tcp_task_ours)->Name("tcp_task/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tcp_ref)->Name("tcp_task/ref")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_udp_ours)->Name("udp/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_udp_ref)->Name("udp/ref")->UseRealTime()->Unit(benchmark::kMillisecond);
VDZ_RATIO_LIMIT("tcp", 1.25);
VDZ_RATIO_LIMIT("tcp_task", 1.25);
VDZ_RATIO_LIMIT("udp", 1.25);
VDZ_BENCH_MAIN()
