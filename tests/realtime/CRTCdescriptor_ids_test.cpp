// Descriptor ids are process-wide: this program holds the only case that sees the first one.
#include <gtest/gtest.h>

#include "FakeRTServer.h"
#include "loopback.h"
#include "RTFerryClient.h"
#include "RTSockets.h"
#include "RTTestSetup.h"

using namespace rtfake;

TEST(DescriptorIds, CountFromTheStartValueAlsoForFailedOpens) {
  testScheduler();
  vdz_test::RefusingPort closed;
  int closedPort = closed.port();
  int failed = RTCopen("DIAG", "127.0.0.1", "1", closedPort, 0, 1, 0);
  EXPECT_LT(failed, 0);  // a code, not an id
  FakeRTServer s;
  EXPECT_EQ(RTCopen("DIAG", "127.0.0.1", "1", s.ctrlPort(), 0, 1, 0), 0x59000002);
  EXPECT_EQ(RTCopen2("DIAG", "127.0.0.1", "1", s.ctrlPort(), 0, 1, 0, 1), 0x59000003);
  EXPECT_EQ(RTCclose(0x59000001), 0);  // the failed open's descriptor is still known
  EXPECT_EQ(RTCclose(0x59000002), 0);
  EXPECT_EQ(RTCclose(0x59000003), 0);
}
