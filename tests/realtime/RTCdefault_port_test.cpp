// The only program that uses the fixed control port 9831. It keeps other runs on the same
// host off that port: before any thread starts it moves into a network namespace of its own
// (a user namespace with it when not run as root), and where the system allows neither it
// holds a lock file for its whole run instead.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "CRTFerryCtrlPort.h"
#include "FakeRTServer.h"
#include "RTFerryClient.h"
#include "RTTestSetup.h"

using namespace rtfake;

namespace {

const char* g_isolation = "none";

bool loopbackUp() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = short(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  close(fd);
  return ok;
}

// A network namespace of this process's own, with its loopback up; false (and the old
// namespace kept) when that cannot be had. Only while the process has one thread.
bool ownNetworkNamespace() {
  int old = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  bool moved = unshare(CLONE_NEWNET) == 0 || unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0;
  if (moved && !loopbackUp()) moved = !(old >= 0 && setns(old, CLONE_NEWNET) == 0);
  if (old >= 0) close(old);
  return moved && loopbackUp();
}

// Held until the process ends; another run waits here for this one.
bool holdPortLock() {
  int fd = open("/tmp/vdz-rt-control-port-9831.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  return fd >= 0 && flock(fd, LOCK_EX) == 0;
}

}  // namespace

TEST(DefaultControlPort, MinusOneConnectsTo9831) {
  RecordProperty("isolation", g_isolation);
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

int main(int argc, char** argv) {
  if (ownNetworkNamespace())
    g_isolation = "network namespace";
  else if (holdPortLock())
    g_isolation = "lock file";
  std::printf("port 9831 isolated by: %s\n", g_isolation);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
