/*
 * Checks how a millisecond count is split into a timespec, and that real sleeps and the tick
 * counter stay within wide time bounds.
 */
#include "CSleep.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

TEST(CSleep, MillisecondRequestSplitsIntoSecondsAndNanoseconds) {
  struct Case {
    unsigned ms;
    time_t sec;
    long nsec;
  };
  // The last case is the largest 32-bit count: 4294967 whole seconds leave 295 ms, which is
  // 295000000 ns. Nanoseconds for the whole count would not fit in 32 bits.
  const Case cases[] = {
      {1500, 1, 500000000}, {0, 0, 0}, {999, 0, 999000000}, {4294967295u, 4294967, 295000000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    timespec t = CSleep::msRequest(c.ms);
    EXPECT_EQ(t.tv_sec, c.sec);
    EXPECT_EQ(t.tv_nsec, c.nsec);
  }
}

TEST(CSleep, SleepsLastAtLeastTheAskedTime) {
  using clock = std::chrono::steady_clock;
  auto t0 = clock::now();
  CSleep::sleep_ms(30);
  auto t1 = clock::now();
  CSleep::sleep_us(20000);
  auto t2 = clock::now();
  EXPECT_GE(t1 - t0, std::chrono::milliseconds(30));
  EXPECT_GE(t2 - t1, std::chrono::microseconds(20000));
  EXPECT_LT(t2 - t0, std::chrono::seconds(5));
}

TEST(CSleep, TickCountAdvancesInMilliseconds) {
  int64_t a = CSleep::getTickCount();
  CSleep::sleep_ms(120);
  int64_t b = CSleep::getTickCount();
  EXPECT_GE(b - a, 90);  // clock-tick resolution
  EXPECT_LT(b - a, 5000);
}

}  // namespace
