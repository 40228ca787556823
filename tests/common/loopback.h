// Loopback helpers of the tests that talk to local servers.
#ifndef VDZ_TESTS_LOOPBACK_H
#define VDZ_TESTS_LOOPBACK_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace vdz_test {

// A loopback TCP port on which nothing listens, for as long as this object lives. Its
// socket stays bound but never listens, so a connection there is refused at once while no
// other test or process (nor an outgoing connection's own end) can take the port. A port
// that was bound and closed again could be handed to anyone in between.
class RefusingPort {
 public:
  RefusingPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~RefusingPort() {
    if (fd_ >= 0) close(fd_);
  }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  // The port, 0 if no socket could be bound.
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// A loopback socket bound to a free port and listening (backlog 4), held by the caller,
// who closes it; -1 on failure. Its port goes to *port.
inline int listeningLoopbackSocket(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// A loopback address on which nothing listens at the given port (the index database's
// 5432, which the library's server texts cannot change), for as long as this object lives:
// the first of 127.0.0.200 to 127.0.0.254 whose port it can bind, held bound and never
// listening. A fixed address such as another run's database address could be answering.
class RefusingAddress {
 public:
  explicit RefusingAddress(int port) {
    for (int last = 200; last < 255 && fd_ < 0; ++last) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(0x7f000000u | unsigned(last));
      a.sin_port = htons(uint16_t(port));
      if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        fd_ = fd;
        address_ = "127.0.0." + std::to_string(last);
      } else if (fd >= 0) {
        close(fd);
      }
    }
  }
  ~RefusingAddress() {
    if (fd_ >= 0) close(fd_);
  }
  RefusingAddress(const RefusingAddress&) = delete;
  RefusingAddress& operator=(const RefusingAddress&) = delete;

  // The address, empty if none could be bound.
  const std::string& address() const { return address_; }

 private:
  int fd_ = -1;
  std::string address_;
};

}  // namespace vdz_test

#endif
