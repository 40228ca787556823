// A plain client socket for the reference roads of the benchmarks, connected to a
// loopback port with the options the library's own connections get once connected
// (receive and send buffer sizes, no delay on small writes), so that a reference compares
// like with like. -1 when the connection fails.
#ifndef VDZ_BENCH_SOCKET_H
#define VDZ_BENCH_SOCKET_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace vdz_bench {

inline int connectLikeTheLibrary(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  int size = 262144;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  size = 131072;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

}  // namespace vdz_bench

#endif
