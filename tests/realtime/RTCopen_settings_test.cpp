// The open settings are process-wide: the cases run in order in this one program.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "CRTCdata.h"
#include "CRTCdescriptor.h"
#include "CRTFerryDataPort.h"
#include "RTTestSetup.h"

// The tables below depend on row order: the settings live in process-wide statics, so a rejected
// value shows up as the result of the last accepted row. Reordering or removing rows changes what
// later rows must expect.
TEST(OpenSettings, EnvironmentFormsSetTheProcessWideValues) {
  rtfake::testScheduler();
  struct Case {
    const char* name;
    const char* value;
    // After "2000-3000" is accepted, "80:90", "5000:4000", "5000" and "60000:70000" must all leave
    // 2000 and 3000 in place. "1024:1024" then shows that the lower bound is inclusive and that
    // both ends may be equal.
    int start, end;  // FreePortStart/End afterwards
  } ranges[] = {
      {"colon", "41000:41010", 41000, 41010}, {"minus", "2000-3000", 2000, 3000},
      {"below 1024", "80:90", 2000, 3000},    {"reversed", "5000:4000", 2000, 3000},
      {"single", "5000", 2000, 3000},         {"above 65535", "60000:70000", 2000, 3000},
      {"equal", "1024:1024", 1024, 1024},     {"junk", "a:b", 1024, 1024},
  };
  int th = 1, ty = 0, pk = 1;
  for (const Case& c : ranges) {
    SCOPED_TRACE(c.name);
    setenv("RT_FREE_PORT_RANGE", c.value, 1);
    rtcApplyOpenSettings(th, ty, pk);
    EXPECT_EQ(CRTFerryDataPort::FreePortStart, c.start);
    EXPECT_EQ(CRTFerryDataPort::FreePortEnd, c.end);
  }
  unsetenv("RT_FREE_PORT_RANGE");

  struct Num {
    const char* var;
    const char* value;
    std::atomic<int>* target;
    // Rejected text keeps the earlier number here too: "12x" leaves 8192, and priorities "100" and
    // "0" leave 99. Policy names match in any letter case, and SCHED_BATCH leaves the 0 set by
    // SCHED_OTHER.
    int want;
  } nums[] = {
      {"RT_DATA_SOCK_RCVBUF_SIZE", "4096", &CRTFerryDataPort::SockRCVBUFsize, 1048576},
      {"RT_DATA_SOCK_RCVBUF_SIZE", "8192", &CRTFerryDataPort::SockRCVBUFsize, 8192},
      {"RT_DATA_SOCK_RCVBUF_SIZE", "12x", &CRTFerryDataPort::SockRCVBUFsize, 8192},
      {"RT_RECV_SCHED_POLICY", "sched_rr", &CRTCdata::RecvSchedPolicy, 2},
      {"RT_RECV_SCHED_POLICY", "SCHED_OTHER", &CRTCdata::RecvSchedPolicy, 0},
      {"RT_RECV_SCHED_POLICY", "SCHED_BATCH", &CRTCdata::RecvSchedPolicy, 0},
      {"RT_RECV_SCHED_POLICY", "Sched_Fifo", &CRTCdata::RecvSchedPolicy, 1},
      {"RT_RECV_SCHED_PRIORITY", "99", &CRTCdata::RecvSchedPriority, 99},
      {"RT_RECV_SCHED_PRIORITY", "100", &CRTCdata::RecvSchedPriority, 99},
      {"RT_RECV_SCHED_PRIORITY", "0", &CRTCdata::RecvSchedPriority, 99},
      {"RT_RECV_SCHED_PRIORITY", "1", &CRTCdata::RecvSchedPriority, 1},
  };
  for (const Num& n : nums) {
    SCOPED_TRACE(std::string(n.var) + "=" + n.value);
    setenv(n.var, n.value, 1);
    rtcApplyOpenSettings(th, ty, pk);
    EXPECT_EQ(*n.target, n.want);
    // Unsetting keeps this variable out of later rows' calls, yet the stored value survives, which
    // the next row may rely on.
    unsetenv(n.var);
  }

  struct Blocking {
    const char* value;
    // Expected return value: only "on", in any letter case, gives false; even "1" gives true.
    bool nonBlocking;
  } blocking[] = {{"on", false}, {"ON", false}, {"On", false}, {"off", true}, {"1", true}};
  for (const Blocking& b : blocking) {
    SCOPED_TRACE(b.value);
    setenv("RT_TCP_RECV_BLOCKING", b.value, 1);
    EXPECT_EQ(rtcApplyOpenSettings(th, ty, pk), b.nonBlocking);
  }
  unsetenv("RT_TCP_RECV_BLOCKING");
  // With the variable unset, the answer is non-blocking.
  EXPECT_TRUE(rtcApplyOpenSettings(th, ty, pk));
}

TEST(OpenSettings, DupenvCopiesOrSaysUnset) {
  setenv("RT_TEST_VALUE", "abc", 1);
  char* v = nullptr;
  size_t n = 0;
  ASSERT_EQ(_dupenv_s(&v, &n, "RT_TEST_VALUE"), 0);
  EXPECT_STREQ(v, "abc");
  // The length leaves out the terminating null, unlike Microsoft's function of the same name,
  // which would report 4.
  EXPECT_EQ(n, 3u);
  // The copy is the caller's to free.
  free(v);
  unsetenv("RT_TEST_VALUE");
  EXPECT_EQ(_dupenv_s(&v, &n, "RT_TEST_VALUE"), -1);
}
