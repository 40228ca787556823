// Small socket helpers shared by the data and control ports.
#ifndef VDZ_RT_SOCKET_H
#define VDZ_RT_SOCKET_H

#include <netinet/in.h>

#include <cstdint>

namespace rtctrl {
class ReplyLine;
}

namespace rtsock {

// Waits up to `ms` milliseconds for `events` (POLLIN/POLLOUT) on `fd`. Returns 1 when ready,
// 0 on time-out, -1 on failure (errno set). Works for any descriptor number.
int waitFor(int fd, short events, int ms);

// Sets or clears O_NONBLOCK; false on failure (errno set).
bool setNonBlocking(int fd, bool on);

// Closes `fd` when open and sets it to -1.
void closeFd(int& fd);

// Local port of a bound socket in host order, -1 on failure.
int localPort(int fd);

// Dotted IPv4 text or, failing that, a resolver lookup. 0xffffffff when unresolvable,
// with the resolver's error number in *herr: the h_errno value (HOST_NOT_FOUND, TRY_AGAIN,
// NO_RECOVERY, NO_DATA) that the lookup's failure stands for.
uint32_t resolve(const char* host, int* herr);

// The h_errno value for a getaddrinfo result (0 for 0).
int resolverErrno(int gaiResult);

// Reads one line into `line`, taking from the socket only through its line feed (the next
// line stays for the next call). The whole line must arrive within `waitMs`: a peer that
// sends it a byte at a time cannot stretch the wait.
enum class LineResult { Ok, WaitFailed, Timeout, RecvFailed, Closed };
LineResult receiveLine(int fd, rtctrl::ReplyLine& line, int waitMs);

// Connects the socket `fd` to `to`, waiting at most `waitMs` for the connection to be made
// (a server whose accept queue is full never answers). 0, or the system error number:
// ETIMEDOUT when the time ran out. The socket's blocking mode is kept.
int connectWithin(int fd, const sockaddr_in& to, int waitMs);

}  // namespace rtsock

// Resolves `host` through the system resolver (IPv4, datagram addresses) and returns the
// first address in network byte order; 0xffffffff when the lookup fails.
uint32_t host2ipaddr(const char* host);

#endif
