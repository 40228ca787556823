#include "RTSched.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sched.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "RTFerryClient.h"

namespace {

class SystemScheduler : public RTScheduler {
 public:
  int processPolicy() override { return sched_getscheduler(0); }
  int processPriority() override {
    sched_param p{};
    return sched_getparam(0, &p) == 0 ? p.sched_priority : 0;
  }
  int setProcessScheduler(int policy, int priority) override {
    sched_param p{};
    p.sched_priority = priority;
    return sched_setscheduler(0, policy, &p) == 0 ? 0 : errno;
  }
  int setNice(int value) override { return setpriority(PRIO_PROCESS, 0, value) == 0 ? 0 : errno; }
  int createThread(pthread_t* thread, void* (*fn)(void*), void* arg, bool explicitSched, int policy,
                   int priority, bool verbose) override {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (explicitSched) {
      int rc = pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
      if (rc != 0 && verbose)
        std::fprintf(stderr, "CRTCdata::preparation setinheritsched: %s\n", std::strerror(rc));
      rc = pthread_attr_setschedpolicy(&attr, policy);
      if (rc != 0 && verbose)
        std::fprintf(stderr, "CRTCdata::preparation setschedpolicy: %s\n", std::strerror(rc));
      sched_param p{};
      p.sched_priority = priority;
      rc = pthread_attr_setschedparam(&attr, &p);
      if (rc != 0 && verbose)
        std::fprintf(stderr, "CRTCdata::preparation  setschedparam: %s\n", std::strerror(rc));
    }
    int rc = pthread_create(thread, &attr, fn, arg);
    pthread_attr_destroy(&attr);
    return rc;
  }
  void currentThread(int* policy, int* priority) override {
    sched_param p{};
    int pol = 0;
    if (pthread_getschedparam(pthread_self(), &pol, &p) != 0) pol = p.sched_priority = 0;
    *policy = pol;
    *priority = p.sched_priority;
  }
};

std::atomic<RTScheduler*> g_scheduler{nullptr};

}  // namespace

RTScheduler& rtSystemScheduler() {
  // Never destroyed: descriptors still open at unload restore the scheduling through it.
  static SystemScheduler* s = new SystemScheduler;
  return *s;
}

RTScheduler& rtScheduler() {
  RTScheduler* s = g_scheduler.load();
  return s ? *s : rtSystemScheduler();
}

RTScheduler* rtSetScheduler(RTScheduler* s) { return g_scheduler.exchange(s); }

// The answer for a program that does not give its own: whether CAP_SYS_NICE is in the
// effective set of the process `pid`, which is what lets it switch to a real-time policy.
// Weak, so that a definition in the loading program takes its place.
extern "C" RTC_EXPORT __attribute__((weak)) int has_cap_sys_nice(int pid) {
  if (pid <= 0) return 0;
  __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, pid};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &head, data) != 0) return 0;
  return (data[CAP_SYS_NICE / 32].effective >> (CAP_SYS_NICE % 32)) & 1u ? 1 : 0;
}
