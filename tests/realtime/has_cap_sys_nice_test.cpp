/*
 * Feeds literal status texts to capSysNiceFromStatus, so the outcome does not depend on the
 * running process.
 */
#include <gtest/gtest.h>

#include "FakeRTServer.h"

// Bit 23 is 0x800000: the neighbour case sets bit 22 in CapEff and bit 23 only in CapPrm, which
// must not count.
TEST(HasCapSysNice, ReadsBit23OfTheEffectiveCapabilities) {
  struct Case {
    const char* name;
    const char* text;
    bool want;
  } cases[] = {
      {"root",
       "Name:\tx\nCapInh:\t0000000000000000\nCapPrm:\t000001ffffffffff\nCapEff:\t000001ffffffffff\n",
       true},
      {"user", "Name:\tx\nCapEff:\t0000000000000000\nCapBnd:\t000001ffffffffff\n", false},
      {"only sys_nice", "CapEff:\t0000000000800000\n", true},
      {"neighbour bits", "CapEff:\t0000000000400000\nCapPrm:\t0000000000800000\n", false},
      {"no line", "Name:\tx\n", false},
      {"garbage", "CapEff:\tzz\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rtfake::capSysNiceFromStatus(c.text), c.want);
  }
}
