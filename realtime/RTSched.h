// Process and thread scheduling of the real-time client behind one small interface, so that
// tests can record what would be asked for without running under a real-time policy.
#ifndef VDZ_RT_SCHED_H
#define VDZ_RT_SCHED_H

#include <pthread.h>

class RTScheduler {
 public:
  virtual ~RTScheduler() = default;
  // The calling process's policy and priority.
  virtual int processPolicy() = 0;
  virtual int processPriority() = 0;
  // sched_setscheduler on the process; 0 or the system error number.
  virtual int setProcessScheduler(int policy, int priority) = 0;
  // The process's nice value; 0 or the system error number.
  virtual int setNice(int value) = 0;
  // Starts `fn(arg)` on a new thread, with the given policy and priority when `explicitSched`
  // is set (else inheriting the caller's). Returns pthread_create's result. A failure to
  // set one of the attributes is only reported when `verbose`.
  virtual int createThread(pthread_t* thread, void* (*fn)(void*), void* arg, bool explicitSched,
                           int policy, int priority, bool verbose) = 0;
  // The calling thread's policy and priority.
  virtual void currentThread(int* policy, int* priority) = 0;
};

// The scheduler in use (the system's unless a test replaced it).
RTScheduler& rtScheduler();
// Replaces the scheduler (null: the system's again); returns the previous one.
RTScheduler* rtSetScheduler(RTScheduler* s);
// The system's scheduler.
RTScheduler& rtSystemScheduler();

#endif
