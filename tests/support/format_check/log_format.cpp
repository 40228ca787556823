// Compiled by the format checks: with VDZ_BAD_FORMAT the call passes a text for "%d",
// which the logger's format attribute must turn into a compile error.
#include "CMLogging.h"

void logSomething(const char* user) {
#ifdef VDZ_BAD_FORMAT
  CMLogging::errorMessage("%d failed\n", user);
#else
  CMLogging::errorMessage("%s failed\n", user);
  CMLogging::printMessage("%d\n", 1);
  CMLogging::fatalMessage("%s\n", user);
  CMLogging::warnMessage("%u\n", 2u);
  CMLogging::printDebug("%ld\n", 3L);
#endif
}
