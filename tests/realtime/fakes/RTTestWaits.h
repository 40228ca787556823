// Waits of the real-time tests. Each is only a guard against a hang, so that a loaded
// machine never decides a result: a call waiting for a block on its way returns as soon as
// the block is there, and a poll for a state the library reaches by itself ends once it is
// reached.
#ifndef VDZ_TEST_RT_TEST_WAITS_H
#define VDZ_TEST_RT_TEST_WAITS_H

#include <chrono>
#include <thread>

namespace rtfake {

constexpr int kLongWaitMs = 30000;

// Polls `done` until it holds or kLongWaitMs have passed; true when it holds.
template <class F>
bool eventually(F&& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongWaitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace rtfake

#endif
