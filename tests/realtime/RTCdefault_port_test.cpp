// The only program that uses the fixed control port 9831.
#include <gtest/gtest.h>

#include "CRTFerryCtrlPort.h"
#include "FakeRTServer.h"
#include "RTFerryClient.h"
#include "RTTestSetup.h"

using namespace rtfake;

TEST(DefaultControlPort, MinusOneConnectsTo9831) {
  testScheduler();
  FakeRTServer s(9831);
  ASSERT_EQ(s.ctrlPort(), 9831);
  CRTFerryCtrlPort p;
  ASSERT_TRUE(p.setupCtrl("127.0.0.1", -1));
  EXPECT_EQ(p.getServerPort(), 9831);
  p.Release();
  int id = RTCopen("DIAG", "127.0.0.1", "1", -1, 0, 1, 0);
  ASSERT_GT(id, 0) << std::hex << id;
  EXPECT_EQ(RTCclose(id), 0);
  EXPECT_EQ(s.controlConnections(), 2);
}
