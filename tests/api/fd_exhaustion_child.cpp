// Opens on the index road of a process that has run out of file descriptors, run by
// fd_exhaustion_pg_test with its descriptor limit lowered, the index server and the test
// transfer server in its environment (INDEXSERVERNAME, FERRYD_TEST_PORT). Exit status 0
// when every open answered as it must; the first thing that differed goes to stderr.
//   full  every descriptor taken: the open fails with -599; with them given back the
//         same open succeeds
//   leak  opens never closed until the descriptors run out: the later ones fail with
//         -599, the process goes on
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "voridevedoz.h"

namespace {

int open() { return retrieveOpen("Bolometer", "", 12345, 1); }

int fail(int status, const char* what, int value) {
  std::fprintf(stderr, "%s: %d\n", what, value);
  return status;
}

int full() {
  std::vector<int> held;
  for (int fd = eventfd(0, EFD_CLOEXEC); fd >= 0; fd = dup(held.front())) held.push_back(fd);
  if (errno != EMFILE || held.empty()) return fail(10, "descriptors not exhausted, errno", errno);
  const int r = open();
  for (int fd : held) close(fd);
  if (r != -599) return fail(11, "open without a free descriptor", r);
  const int h = open();
  if (h <= 0) return fail(12, "open with descriptors given back", h);
  if (retrieveClose(h) != 0) return fail(13, "close", h);
  return 0;
}

int leak() {
  int opened = 0, failed = 0;
  for (int i = 0; i < 400; ++i) {
    const int h = open();
    if (h > 0 && failed > 0) return fail(20, "open succeeded after the descriptors ran out", h);
    if (h > 0) {
      ++opened;
    } else {
      ++failed;
      if (h != -599) return fail(21, "open without a free descriptor", h);
    }
  }
  if (opened < 100) return fail(22, "opens before the descriptors ran out", opened);
  if (failed == 0) return fail(23, "opens that failed", failed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  retrieveVersion();  // switches the test port on from FERRYD_TEST_PORT
  if (argc == 2 && std::strcmp(argv[1], "full") == 0) return full();
  if (argc == 2 && std::strcmp(argv[1], "leak") == 0) return leak();
  return fail(2, "usage: fd_exhaustion_child full|leak; arguments", argc);
}
