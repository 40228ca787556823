/*
 * Resolves IPv4 hosts and bounds socket waits by a deadline on the steady clock. connectWithin and
 * receiveLine fix their deadline once and pass waitFor what is left of it, so repeated waits share
 * one budget and a change of the system time has no effect. Lookup failures travel from
 * host2ipaddr to resolve through a per-thread variable, because the returned address has no room
 * for a reason.
 */
#include "RTSocket.h"
#include "RTCtrlReply.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// host2ipaddr clears it on entry, so it describes the latest lookup of this thread only.
thread_local int t_lastResolverError = 0;
}

int rtsock::resolverErrno(int gaiResult) {
  switch (gaiResult) {
    case 0: return 0;
    case EAI_AGAIN: return TRY_AGAIN;
    case EAI_NONAME:
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return HOST_NOT_FOUND;
#ifdef EAI_NODATA
    case EAI_NODATA: return NO_DATA;
#endif
    case EAI_SYSTEM:
    case EAI_MEMORY: return NETDB_INTERNAL;  // the reason is in errno
    default:                                 // EAI_FAIL and the rest: no answer will come
      return NO_RECOVERY;
  }
}

uint32_t host2ipaddr(const char* host) {
  t_lastResolverError = 0;
  if (!host) {
    t_lastResolverError = HOST_NOT_FOUND;
    return 0xffffffffu;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host, nullptr, &hints, &res);
  if (rc != 0 || !res) {
    t_lastResolverError = rc != 0 ? rtsock::resolverErrno(rc) : HOST_NOT_FOUND;
    if (res) freeaddrinfo(res);
    return 0xffffffffu;
  }
  uint32_t a = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(res);
  return a;
}

namespace rtsock {

int waitFor(int fd, short events, int ms) {
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    pollfd p{fd, events, 0};
    int left =
        int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count());
    // poll takes a negative timeout as no limit, so an expired deadline must become 0, which still
    // checks the descriptor once.
    if (left < 0) left = 0;
    int rc = ::poll(&p, 1, left);
    if (rc > 0) {
      // poll counts an invalid descriptor as a result, so without this test it would pass for
      // ready.
      if (p.revents & POLLNVAL) {
        errno = EBADF;
        return -1;
      }
      return 1;  // readable, writable, or an error/hang-up the next call will report
    }
    if (rc == 0) return 0;
    // A signal only restarts the poll, with the time that remains.
    if (errno != EINTR) return -1;
  }
}

bool setNonBlocking(int fd, bool on) {
  int fl = fcntl(fd, F_GETFL, 0);
  if (fl < 0) return false;
  int want = on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
  return want == fl || fcntl(fd, F_SETFL, want) == 0;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int localPort(int fd) {
  sockaddr_in a{};
  socklen_t l = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l) != 0) return -1;
  return ntohs(a.sin_port);
}

uint32_t resolve(const char* host, int* herr) {
  in_addr a{};
  // Dotted text needs no lookup and leaves *herr untouched.
  if (host && inet_pton(AF_INET, host, &a) == 1) return a.s_addr;
  uint32_t r = host2ipaddr(host);
  if (herr) *herr = r == 0xffffffffu ? t_lastResolverError : 0;
  return r;
}

namespace {
int msUntil(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                  deadline - std::chrono::steady_clock::now())
                  .count();
  return left < 0 ? 0 : int(left);
}
}  // namespace

int connectWithin(int fd, const sockaddr_in& to, int waitMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  int fl = fcntl(fd, F_GETFL, 0);
  if (fl < 0) return errno;
  // Without O_NONBLOCK, connect itself could block past waitMs; the flags saved in fl are put back
  // at the end.
  if (!(fl & O_NONBLOCK) && fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0) return errno;
  int err = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    err = errno;
    // EINTR: the connection goes on being made, as for EINPROGRESS.
    if (err == EINPROGRESS || err == EINTR) {
      int rc = waitFor(fd, POLLOUT, msUntil(deadline));
      if (rc < 0) {
        err = errno;
      } else if (rc == 0) {
        err = ETIMEDOUT;
      } else {
        // Writable only means that the attempt has ended; SO_ERROR tells how, and 0 there means
        // connected.
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      }
    }
  }
  // A connection error takes precedence over a failure to restore the mode.
  if (!(fl & O_NONBLOCK) && fcntl(fd, F_SETFL, fl) != 0 && err == 0) err = errno;
  return err;
}

LineResult receiveLine(int fd, rtctrl::ReplyLine& line, int waitMs) {
  char chunk[rtctrl::kReplyBufferSize];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (!line.done()) {
    int rc = waitFor(fd, POLLIN, msUntil(deadline));
    if (rc < 0) return LineResult::WaitFailed;
    if (rc == 0) return LineResult::Timeout;
    // Peek first and take only up to the line feed.
    ssize_t n = recv(fd, chunk, sizeof chunk, MSG_PEEK);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LineResult::RecvFailed;
    }
    if (n == 0) return LineResult::Closed;
    size_t take = line.feed(chunk, size_t(n));
    // The peek left everything queued, so this call removes just what the line took: if feed takes
    // 4 of 10 bytes, 6 stay.
    if (recv(fd, chunk, take, 0) < 0) return LineResult::RecvFailed;
  }
  return LineResult::Ok;
}

}  // namespace rtsock
