// A process without a free file descriptor: opens on the index road fail, and the switch to
// the gRPC road that follows fails too, with a code, instead of ending the process. Each
// case runs fd_exhaustion_child in a child process whose descriptor limit is lowered.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "child_status.h"
#include "index_path_fixture.h"

namespace {

class FdExhaustion : public vdz_test::IndexPathFixture {};

// The child's exit status, or 128 + the signal that ended it.
int runChild(const char* mode, rlim_t limit) {
  pid_t pid = fork();
  if (pid == 0) {
    rlimit r{limit, limit};
    if (setrlimit(RLIMIT_NOFILE, &r) != 0) _exit(126);
    execl(VDZ_FD_CHILD, VDZ_FD_CHILD, mode, static_cast<char*>(nullptr));
    _exit(127);
  }
  return vdz_test::childStatus(pid);
}

TEST_F(FdExhaustion, OpensFailWithACodeAndTheProcessLives) {
#ifdef VDZ_UBSAN_VPTR
  // UBSan's vptr check tests the object's memory through a pipe: without a free descriptor
  // it takes every virtual call for one on a wrong object and stops the process.
  GTEST_SKIP() << "UBSan's vptr check needs free descriptors of its own";
#endif
  setenv("FERRYD_TEST_PORT", std::to_string(server_->port()).c_str(), 1);
  struct Case {
    const char* mode;
    rlim_t limit;
  } cases[] = {{"full", 256}, {"leak", 256}};
  for (const Case& c : cases) EXPECT_EQ(runChild(c.mode, c.limit), 0) << c.mode;
  unsetenv("FERRYD_TEST_PORT");
}

}  // namespace
