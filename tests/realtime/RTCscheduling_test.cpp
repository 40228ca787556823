// Scheduling of the real-time client. The capability switch and the saved scheduling are
// process-wide, so these cases have a program of their own; the recording scheduler stands
// in for the system, whose own calls run in a forked child.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "CRTCdata.h"
#include "CRTCdescriptor.h"
#include "FakeRTServer.h"
#include "loopback.h"
#include "RTFerryClient.h"
#include "RTSched.h"
#include "RTSockets.h"
#include "RTTestSetup.h"

using namespace rtfake;
using Calls = std::vector<std::string>;

// Returns 1 or 0; HasCapSysNice below checks the answer against the kernel's own capability sets.
extern "C" int has_cap_sys_nice(int pid);

namespace {

// The recorder and the capability switch outlive a case, so each case starts from SCHED_OTHER at
// priority 0 with an empty call record. Without that reset the exact call lists compared below
// would depend on which cases ran before.
class Scheduling : public ::testing::Test {
 protected:
  void SetUp() override {
    CRTCdata::HasCapSysNice = true;
    sched().policy = SCHED_OTHER;
    sched().priority = 0;
    sched().setSchedulerResult = 0;
    sched().forget();
  }
  static RecordingScheduler& sched() { return testScheduler(); }
  int open(FakeRTServer& s) { return RTCopen("DIAG", "127.0.0.1", "1", s.ctrlPort(), 0, 1, 0); }
  vdz_test::RefusingPort closed_;
  int closedPort() const { return closed_.port(); }
};

}  // namespace

// In the record, policy 2 is SCHED_RR and 0 is SCHED_OTHER. The nice value is set before the
// switch, and the close puts back the pair saved at the open, here "0 0".
TEST_F(Scheduling, OpenSwitchesToRoundRobinAndCloseRestores) {
  FakeRTServer s;
  int id = open(s);
  ASSERT_GT(id, 0);
  EXPECT_EQ(sched().policy, SCHED_RR);
  EXPECT_EQ(RTCclose(id), 0);
  EXPECT_EQ(sched().calls(), (Calls{"nice -5", "setScheduler 2 10", "setScheduler 0 0"}));
}

// The two opens fail at different stages, and each has to write its own switch and restore. The
// six entries in this order show that the first failure had restored before the second open began.
TEST_F(Scheduling, FailedOpensRestoreToo) {
  FakeRTServer s;
  s.script("Open,Control", Reply::text("201\n"), 1);
  EXPECT_LT(open(s), 0);                                                   // control open refused
  EXPECT_LT(RTCopen("DIAG", "127.0.0.1", "1", closedPort(), 0, 1, 0), 0);  // no connection
  EXPECT_EQ(sched().calls(), (Calls{"nice -5", "setScheduler 2 10", "setScheduler 0 0", "nice -5",
                                    "setScheduler 2 10", "setScheduler 0 0"}));
  EXPECT_EQ(sched().policy, SCHED_OTHER);
}

TEST_F(Scheduling, FailedLookupRestores) {
  // The variable could be inherited from the environment of the test run, and the lookup has to
  // fail here. The int result is cast because 0x80000400 is negative as an int.
  unsetenv("INDEXSERVERNAME");
  EXPECT_EQ(uint32_t(RTCopen("DIAG", "", "1", -1, 0, 1, 0)), 0x80000400u);
  EXPECT_EQ(sched().calls(), (Calls{"nice -5", "setScheduler 2 10", "setScheduler 0 0"}));
}

// The saved scheduling is shared by all open descriptors: the first open switches and the last
// close restores. Two good opens, a failed one and three closes therefore leave only three calls
// in the record.
TEST_F(Scheduling, OverlappingOpensRestoreWhenTheLastCloses) {
  FakeRTServer s;
  int a = open(s);
  int b = open(s);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(RTCclose(a), 0);
  EXPECT_EQ(sched().policy, SCHED_RR);  // b is still open
  // a failed open meanwhile leaves b's switch alone
  EXPECT_LT(RTCopen("DIAG", "127.0.0.1", "1", closedPort(), 0, 1, 0), 0);
  EXPECT_EQ(sched().policy, SCHED_RR);
  EXPECT_EQ(RTCclose(b), 0);
  EXPECT_EQ(sched().policy, SCHED_OTHER);
  EXPECT_EQ(RTCclose(b), 0);  // a second close restores nothing more
  // the nice value is only touched while the process runs SCHED_OTHER
  EXPECT_EQ(sched().calls(), (Calls{"nice -5", "setScheduler 2 10", "setScheduler 0 0"}));
}

// Policy 1 is SCHED_FIFO. A process that was already real-time gets its own policy and priority
// back, not SCHED_OTHER, and no nice call is recorded.
TEST_F(Scheduling, SavedFifoPriorityComesBack) {
  sched().policy = SCHED_FIFO;
  sched().priority = 5;
  FakeRTServer s;
  int id = open(s);
  ASSERT_GT(id, 0);
  EXPECT_EQ(RTCclose(id), 0);
  EXPECT_EQ(sched().calls(), (Calls{"setScheduler 2 10", "setScheduler 1 5"}));
}

TEST_F(Scheduling, ReceiveThreadsAskForTheirPolicyWithTheCapability) {
  FakeRTServer s;
  int id = open(s);
  ASSERT_GT(id, 0);
  ASSERT_EQ(RTCtransfer(id, 1), 0);
  auto t = sched().threads();
  // One channel gives one receive thread; the size is asserted so that t[0] exists.
  ASSERT_EQ(t.size(), 1u);
  EXPECT_TRUE(t[0].explicitSched);
  EXPECT_EQ(t[0].policy, CRTCdata::RecvSchedPolicy);
  EXPECT_EQ(t[0].priority, CRTCdata::RecvSchedPriority);
  EXPECT_EQ(RTCclose(id), 0);
}

// The real calls change the nice value of the process that makes them, so they run in a child.
// Failed gtest checks there would not reach the parent, so each failure sets a bit of the exit
// code: 6, for example, means that both setNice (2) and the policy seen in the thread (4) went
// wrong.
TEST(SystemScheduler, RunsInAForkedChild) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    RTScheduler& s = rtSystemScheduler();
    int code = 0;
    if (s.processPolicy() != sched_getscheduler(0)) code |= 1;
    int rc = s.setNice(-5);
    // Without the privilege to lower the nice value the kernel refuses, which is a valid result
    // for an ordinary user.
    if (rc != 0 && rc != EACCES && rc != EPERM) code |= 2;
    // Static, because a lambda used as a plain thread function cannot capture locals.
    static std::atomic<int> seenPolicy{-1};
    auto body = [](void*) -> void* {
      int p = 0, q = 0;
      rtSystemScheduler().currentThread(&p, &q);
      seenPolicy = p;
      return nullptr;
    };
    pthread_t th;
    rc = s.createThread(&th, body, nullptr, true, SCHED_FIFO, 10, false);
    if (rc == 0) {
      pthread_join(th, nullptr);
      if (seenPolicy != SCHED_FIFO) code |= 4;
    } else if (rc != EPERM) {
      code |= 8;
    }
    // A thread that asks for no scheduling of its own needs no privilege, so here every error
    // counts.
    rc = s.createThread(&th, body, nullptr, false, 0, 0, false);
    if (rc != 0)
      code |= 16;
    else
      pthread_join(th, nullptr);
    // Leaves at once: returning would let the child run the remaining tests, and exit() would
    // flush output buffers copied from the parent.
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

namespace {

// The effective capability sets of this thread, from the kernel itself.
bool capget(__user_cap_data_struct (&data)[2]) {
  // Version 3 spreads the capabilities over two 32-bit words, hence the array of two; pid 0 means
  // the calling thread.
  __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
  return syscall(SYS_capget, &head, data) == 0;
}

bool hasSysNice(const __user_cap_data_struct (&data)[2]) {
  // CAP_SYS_NICE is 23, so this reads bit 23 of word 0.
  return (data[CAP_SYS_NICE / 32].effective >> (CAP_SYS_NICE % 32)) & 1u;
}

}  // namespace

// The expected answer comes from the kernel, so the case holds for root and ordinary users alike.
TEST(HasCapSysNice, AnswersForThisProcess) {
  __user_cap_data_struct caps[2] = {};
  ASSERT_TRUE(capget(caps));
  EXPECT_EQ(has_cap_sys_nice(int(getpid())), hasSysNice(caps) ? 1 : 0);
  EXPECT_EQ(has_cap_sys_nice(-1), 0);
  // A child without the capability in its effective set answers 0 for itself, whoever runs
  // the test.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    __user_cap_data_struct c[2] = {};
    if (!capget(c)) _exit(2);
    // Dropping an effective capability needs no privilege. It is done in the child because the
    // test process would otherwise lose it for the cases that follow.
    c[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    if (syscall(SYS_capset, &head, c) != 0) _exit(3);
    // Exit codes 2 to 4 mean that the preparation failed; 1 means a wrong answer from
    // has_cap_sys_nice.
    if (!capget(c) || hasSysNice(c)) _exit(4);
    _exit(has_cap_sys_nice(int(getpid())) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
