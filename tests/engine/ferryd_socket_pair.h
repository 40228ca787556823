// A connected pair of stream sockets with a CFerrydComm on one or both ends, for tests
// that need real descriptors but no listening server.
#ifndef FERRYD_SOCKET_PAIR_H
#define FERRYD_SOCKET_PAIR_H

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "CFerrydComm.h"

namespace ferryd_test {

struct SocketPair {
  int a = -1;
  int b = -1;
  SocketPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      a = fds[0];
      b = fds[1];
    }
  }
  ~SocketPair() {
    if (a >= 0) close(a);
    if (b >= 0) close(b);
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
  // Hands end a to a client: the object closes it from now on.
  void giveClientEnd(CFerrydComm* comm, const char* host = "host") {
    comm->clientSock = a;
    a = -1;
    delete[] comm->hostName;
    comm->hostName = new char[std::strlen(host) + 1];
    std::strcpy(comm->hostName, host);
  }
  void giveServerEnd(CFerrydComm* comm) {
    comm->setServerSock(a);
    a = -1;
  }
  void write(const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t r = send(b, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (r <= 0) return;
      done += static_cast<std::size_t>(r);
    }
  }
  void closePeer() {
    if (b >= 0) close(b);
    b = -1;
  }
  // Everything that arrives on end b within waitMs of silence.
  std::string readAll(int waitMs = 100) const {
    std::string out;
    char buffer[65536];
    for (;;) {
      pollfd p{b, POLLIN, 0};
      if (poll(&p, 1, waitMs) <= 0) break;
      const ssize_t r = recv(b, buffer, sizeof buffer, 0);
      if (r <= 0) break;
      out.append(buffer, static_cast<std::size_t>(r));
    }
    return out;
  }
};

}  // namespace ferryd_test

#endif
