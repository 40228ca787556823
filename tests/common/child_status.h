// The end of a child process a test started.
#ifndef VDZ_TESTS_CHILD_STATUS_H
#define VDZ_TESTS_CHILD_STATUS_H

#include <sys/types.h>
#include <sys/wait.h>

namespace vdz_test {

// Waits for the child: its exit status, 128 + the signal that ended it, or -1 when it
// could not be waited for (or was never started: pid < 0).
inline int childStatus(pid_t pid) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace vdz_test

#endif
