// A scheduler double: records what the client asks for, answers with a scripted process
// policy, and starts plain threads (never under a real-time policy).
#ifndef VDZ_TEST_RECORDING_SCHEDULER_H
#define VDZ_TEST_RECORDING_SCHEDULER_H

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "RTSched.h"

namespace rtfake {

class RecordingScheduler : public RTScheduler {
 public:
  RecordingScheduler() { previous_ = rtSetScheduler(this); }
  ~RecordingScheduler() override { rtSetScheduler(previous_); }

  // The process's policy as answered; opens on several threads read and switch it.
  std::atomic<int> policy{0};
  std::atomic<int> priority{0};
  int setSchedulerResult = 0;
  int createResult = 0;  // non-zero: thread creation fails with it

  struct ThreadAsk {
    bool explicitSched;
    int policy;
    int priority;
  };

  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> l(mu_);
    return calls_;
  }
  std::vector<ThreadAsk> threads() {
    std::lock_guard<std::mutex> l(mu_);
    return threads_;
  }
  void forget() {
    std::lock_guard<std::mutex> l(mu_);
    calls_.clear();
    threads_.clear();
  }

  int processPolicy() override { return policy; }
  int processPriority() override { return priority; }
  int setProcessScheduler(int pol, int prio) override {
    record("setScheduler " + std::to_string(pol) + " " + std::to_string(prio));
    if (setSchedulerResult == 0) {
      policy = pol;
      priority = prio;
    }
    return setSchedulerResult;
  }
  int setNice(int value) override {
    record("nice " + std::to_string(value));
    return 0;
  }
  int createThread(pthread_t* t, void* (*fn)(void*), void* arg, bool explicitSched, int pol,
                   int prio, bool) override {
    {
      std::lock_guard<std::mutex> l(mu_);
      threads_.push_back({explicitSched, pol, prio});
    }
    if (createResult != 0) return createResult;
    return rtSystemScheduler().createThread(t, fn, arg, false, 0, 0, false);
  }
  void currentThread(int* pol, int* prio) override {
    *pol = 0;
    *prio = 0;
  }

 private:
  void record(std::string s) {
    std::lock_guard<std::mutex> l(mu_);
    calls_.push_back(std::move(s));
  }
  RTScheduler* previous_;
  std::mutex mu_;
  std::vector<std::string> calls_;
  std::vector<ThreadAsk> threads_;
};

}  // namespace rtfake

#endif
