// Under protocol V2 (FERRYD_GRPC set, see timing2.cmake) the legacy link query and the
// seconds-based time axis refuse before touching anything.
#include <gtest/gtest.h>

#include <cstdlib>

#include "DTSlegacy.h"
#include "voridevedoz.h"

namespace {

TEST(LegacyUnderV2, LinkQueryAndSecondsAxisAreNotOffered) {
  ASSERT_NE(std::getenv("FERRYD_GRPC"), nullptr);
  retrieveTset_PreSampling(5);
  retrieveTset_SampInterval(3);
  char t[4][32] = {"k", "k", "k", "k"};
  short a = 9, b = 9;
  int cv = 9, smp = 9;
  EXPECT_EQ(retrieveGetDTSInfo("D", 1, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, t[0], t[1], t[2], &a, &b, &cv, &smp,
                               "indexhost/tkv", 1, 1, t[3]),
            -90);
  EXPECT_STREQ(t[0], "k");
  EXPECT_EQ(a, 9);
  // The settings were not reset.
  EXPECT_EQ(vdz_dts::legacyTset().preSampling, 5);
  EXPECT_EQ(vdz_dts::legacyTset().sampInterval, 3);
  double times[2] = {-1, -1}, cycle = -1, delay = -1;
  EXPECT_EQ(retrieveGetDTSDataDBL("indexhost/tkv", nullptr, times, "VME", "h", "m", 1, 0, 100, 2, 1,
                                  1, "Internal", 1, &cycle, &delay),
            -90);
  EXPECT_EQ(times[0], -1.0);
  EXPECT_EQ(cycle, -1.0);
}

}  // namespace

namespace {

// SETUPSERVERNAME (timing2.cmake) names an address where no database listens; the setup
// server text of the calls is empty, so the setting is used.
TEST(SetupDatabaseUnreachable, ModuleListsGiveMinus140AndTouchNothing) {
  ASSERT_NE(std::getenv("SETUPSERVERNAME"), nullptr);
  DTSmodule keep{};
  DTSmodule* m = &keep;
  int n = 5;
  EXPECT_EQ(retrieveGetDTSdiagShot("", "Alpha", 1000, 1, &m, &n, 1), -140);
  EXPECT_EQ(m, &keep);
  EXPECT_EQ(n, 5);
  DTSsettings keepS{};
  DTSsettings* s = &keepS;
  EXPECT_EQ(retrieveGetDTSsettings(nullptr, "127.0.0.3/tkv", "Alpha", 1000, 1, &s, &n, 1), -140);
  EXPECT_EQ(s, &keepS);
  EXPECT_EQ(n, 5);
}

}  // namespace
