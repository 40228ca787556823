/*
 * Pauses the calling thread and turns times() ticks into milliseconds.
 */
#include "CSleep.h"

#include <sys/times.h>
#include <unistd.h>

timespec CSleep::msRequest(unsigned int ms) {
  timespec req;
  req.tv_sec = static_cast<time_t>(ms / 1000);
  // Stays below 1000000000, as nanosleep requires: 1500 ms leaves 500000000 here.
  req.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  return req;
}

void CSleep::sleep_ms(unsigned int ms) {
  timespec req = msRequest(ms);
  nanosleep(&req, nullptr);
}

void CSleep::sleep_us(unsigned int us) {
  // usleep may reject 1000000 or more, hence the split.
  usleep(us % 1000000);
  if (us >= 1000000) sleep(us / 1000000);
}

int64_t CSleep::getTickCount() {
  struct tms t;
  clock_t ticks = times(&t);
  long hz = sysconf(_SC_CLK_TCK);
  if (hz <= 0) hz = 100;
  // At 100 ticks per second, 250 ticks give 2500.
  return static_cast<int64_t>(static_cast<double>(ticks) * (1000.0 / static_cast<double>(hz)));
}
