// The socket-level receive of the line protocol: the peer's bytes (all but the first input
// byte) wait in a socket pair whose writing end is then shut, and the public receive calls
// of one connection read them in the order the first byte picks: replies with a body, with
// a data part, into a file, whole-file pieces, or command lines on the server side. Every
// handed-out text must be as long as it says; caller buffers end exactly where they must.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CFerrydComm.h"

// Announced lengths beyond this fail as the client's out-of-memory, as they do on a machine
// without that much memory, instead of tripping the fuzzer's limit for one allocation.
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=2048"; }

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void replies(CFerrydComm& c, uint8_t plan) {
  FILE* sink = std::fopen("/dev/null", "w");
  for (int i = 0; i < 8; ++i) {
    char *status = nullptr, *body = nullptr, *data = nullptr;
    long length = -1, dataLength = -1;
    unsigned bodyLength = 0;
    bool ok;
    switch ((plan >> (i % 4 * 2)) & 3) {
      case 0:
        ok = c.recvAck(&status, &body, &length, 0);
        if (ok) check(length >= 0 && std::strlen(body) <= static_cast<size_t>(length));
        break;
      case 1:
        ok = c.recvParamsAndData(&status, &body, &bodyLength, &data, &dataLength, 0);
        if (ok) check(std::strlen(body) <= bodyLength);
        if (ok && data) check(dataLength >= 0 && std::strlen(data) <= size_t(dataLength));
        break;
      case 2: ok = sink && c.recvAck(&status, sink, &length); break;
      default:
        ok = c.recvAckToSendFile(&status, &length);
        if (ok) check(length >= 0);
        break;
    }
    if (ok)
      check(status && std::strlen(status) < 64 * 1024);
    else
      check(!status && !body && !data);
    delete[] status;
    delete[] body;
    delete[] data;
    if (!ok) break;
  }
  if (sink) std::fclose(sink);
}

void pieces(CFerrydComm& c, uint8_t plan) {
  char* status = nullptr;
  long total = 0;
  if (!c.recvAckToSendFile(&status, &total)) return;
  delete[] status;
  const int size = 1 + (plan & 0x3f) * 37;
  char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
  int received = 1;
  while (received > 0) {
    if (!c.recvDataToSendFile(buffer, size, &received)) break;
    check(received >= 0 && received <= size);
  }
  std::free(buffer);
}

void commands(CFerrydComm& c, uint8_t plan) {
  const int capacity = plan % 24;
  char** fields = static_cast<char**>(std::malloc(sizeof(char*) * (capacity ? capacity : 1)));
  for (int i = 0; i < 8; ++i) {
    int count = capacity;
    if (!c.readCMD(&count, fields)) break;
    check(count >= 0 && count <= capacity);
    for (int f = 0; f < count; ++f) {
      check(std::strchr(fields[f], ',') == nullptr);
      delete[] fields[f];
    }
  }
  std::free(fields);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 60000) return 0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  int buffer = 1 << 18;
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  size_t sent = 0;
  while (sent < size - 1) {
    ssize_t n = send(fds[1], data + 1 + sent, size - 1 - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  shutdown(fds[1], SHUT_WR);
  {
    CFerrydComm c;
    c.replyTimeout = 1;
    c.commandTimeout = 1;
    const uint8_t mode = data[0] >> 6, plan = data[0] & 0x3f;
    if (mode == 3) {
      c.setServerSock(fds[0]);
      commands(c, plan);
    } else {
      c.clientSock = fds[0];
      if (mode == 2)
        pieces(c, plan);
      else
        replies(c, mode == 0 ? plan : static_cast<uint8_t>(plan * 37));
    }
  }  // the connection closes its end
  close(fds[1]);
  return 0;
}
