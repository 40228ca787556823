// Loopback socket helpers for the real-time tests: a UDP sender bound to a chosen address,
// a TCP listener, and a reader that calls readData until a block or a real failure.
#ifndef VDZ_TEST_RT_SOCKETS_H
#define VDZ_TEST_RT_SOCKETS_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "CRTFerryDataPort.h"
#include "RTTestWaits.h"

namespace rtfake {

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd = o.fd;
    o.fd = -1;
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

inline sockaddr_in addr(const char* ip, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, ip, &a.sin_addr);
  a.sin_port = htons(uint16_t(port));
  return a;
}

inline int portOf(int fd) {
  sockaddr_in a{};
  socklen_t l = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  return ntohs(a.sin_port);
}

inline Fd udpFrom(const char* ip) {
  Fd s(socket(AF_INET, SOCK_DGRAM, 0));
  sockaddr_in a = addr(ip, 0);
  bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return s;
}

inline void sendTo(const Fd& s, int port, const std::string& d) {
  sockaddr_in a = addr("127.0.0.1", port);
  sendto(s.fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

inline Fd tcpListen(int backlog = 8) {
  Fd s(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in a = addr("127.0.0.1", 0);
  bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(s.fd, backlog);
  return s;
}

inline Fd acceptOne(const Fd& l, int ms = kLongWaitMs) {
  pollfd p{l.fd, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return Fd();
  return Fd(accept(l.fd, nullptr, nullptr));
}

inline void sendAll(const Fd& s, const std::string& d) {
  size_t off = 0;
  while (off < d.size()) {
    ssize_t n = send(s.fd, d.data() + off, d.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += size_t(n);
  }
}

struct ReadResult {
  bool ok = false;
  std::string block;
  bool loss = false;
  uint32_t code = 0;
  uint32_t pos = 0;
  int32_t err = 0;
  int emptyReads = 0;  // reads that ended with 0x8000ff02
};

inline std::string takeBlock(char* b) {
  std::unique_ptr<char[]> own(b);
  int32_t len = int32_t(uint32_t(uint8_t(b[40])) | uint32_t(uint8_t(b[41])) << 8 |
                        uint32_t(uint8_t(b[42])) << 16 | uint32_t(uint8_t(b[43])) << 24);
  return std::string(b, size_t(len) + 44);
}

// Calls readData until it hands out a block or fails with anything but 0x8000ff02, for at
// most `ms` milliseconds.
inline ReadResult readUntil(CRTFerryDataPort& p, int ms) {
  ReadResult r;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    char* b = nullptr;
    bool loss = false;
    bool ok = p.readData(&b, loss);
    r.loss = r.loss || loss;
    if (ok) {
      r.ok = true;
      r.block = takeBlock(b);
      return r;
    }
    r.code = p.getErrorCode();
    r.pos = p.getErrorPos();
    r.err = p.getErrnoSys();
    if (r.code != 0x8000ff02u) return r;
    ++r.emptyReads;
    if (std::chrono::steady_clock::now() > end) return r;
  }
}

// A loopback listener whose accept queue is full: listening with backlog 0, it holds one
// connection the test never accepts, so the kernel drops every further SYN and a connect to
// it never completes. `ok` is false when the held connection did not reach the queue.
struct FullListener {
  Fd listener;
  Fd held;
  int port = 0;
  bool ok = false;
};

inline FullListener fullListener() {
  FullListener f;
  f.listener = tcpListen(0);
  f.port = portOf(f.listener.fd);
  f.held = Fd(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in a = addr("127.0.0.1", f.port);
  if (connect(f.held.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return f;
  pollfd p{f.listener.fd, POLLIN, 0};  // readable: the connection waits in the queue
  f.ok = poll(&p, 1, kLongWaitMs) == 1;
  return f;
}

// Runs `f` on a thread of its own and hands back its result, or nothing when it has not
// returned within `seconds`: a hang guard, after which the thread is left to itself (so `f`
// must own what it uses).
template <typename F>
auto returnsWithin(int seconds, F f) -> std::optional<decltype(f())> {
  auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
  auto result = task->get_future();
  std::thread t([task] { (*task)(); });
  if (result.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
    t.detach();
    return std::nullopt;
  }
  t.join();
  return result.get();
}

}  // namespace rtfake

#endif
