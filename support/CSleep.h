// Sleeps and a millisecond tick count for retry loops. Internal to the libraries.
#ifndef VDZ_CSLEEP_H
#define VDZ_CSLEEP_H

#include <cstdint>
#include <ctime>

class CSleep {
 public:
  // One nanosleep of ms milliseconds; a signal ends it early.
  static void sleep_ms(unsigned int ms);
  // usleep for us mod 1 000 000 microseconds, then sleep for the whole seconds.
  static void sleep_us(unsigned int us);
  // Milliseconds from an arbitrary fixed point, at clock-tick resolution.
  static int64_t getTickCount();

  // The request sleep_ms hands to nanosleep.
  static timespec msRequest(unsigned int ms);
};

#endif
