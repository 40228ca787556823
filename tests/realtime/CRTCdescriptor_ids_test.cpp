// Descriptor ids are process-wide: this program holds the only case that sees the first one,
// and the cases on the registry that fills with them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RT_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RT_SANITIZED 1
#endif
#ifdef RT_SANITIZED
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

#include "CRTCdescriptor.h"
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

namespace {

// Bytes the process holds on its heap: the sanitizers' count under them, else malloc's own
// (all arenas).
size_t heapInUse() {
#ifdef RT_SANITIZED
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

// An open that fails at the control connection: its descriptor stays registered, closed.
int failedOpen(int refusingPort) {
  int rc = RTCopen3("DIAG", "127.0.0.1", "1", refusingPort, 0, 1, 0, 1, 0);
  EXPECT_EQ(uint32_t(rc), 0x80000301u);
  return CRTCdescriptor::lastIDforGenerator;
}

}  // namespace

// A closed descriptor keeps its id and what its later calls answer, nothing of its
// connection: its registry entry stays small, and many of them do not slow a lookup.
TEST(DescriptorIds, ClosedDescriptorsKeepLittleAndAreFoundAtOnce) {
  testScheduler();
  vdz_test::RefusingPort refusing;
  const int kCycles = 2000;
  // (the test's scheduler records each open's calls: forgotten, they take no more room)
  for (int i = 0; i < 50; ++i) RTCclose(failedOpen(refusing.port()));  // settle the allocator
  const size_t before = heapInUse();
  for (int i = 0; i < kCycles; ++i) {
    testScheduler().forget();
    RTCclose(failedOpen(refusing.port()));
  }
  const double perClosed = (double(heapInUse()) - double(before)) / kCycles;
  RecordProperty("heap_bytes_per_closed_descriptor", std::to_string(perClosed));
  std::printf("heap per closed descriptor: %.1f bytes\n", perClosed);
  EXPECT_LT(perClosed, 200.0);

  const int first = failedOpen(refusing.port());
  for (int i = 1; i < 40000; ++i) failedOpen(refusing.port());
  const int last = CRTCdescriptor::lastIDforGenerator;
  ASSERT_EQ(last - first, 39999);
  auto t0 = std::chrono::steady_clock::now();
  uint32_t seed = 1;
  int wrong = 0;
  for (int i = 0; i < 200000; ++i) {
    seed = seed * 1103515245u + 12345u;
    const int id = first + int(seed % uint32_t(last - first + 1));
    wrong += RTCnumChannels(id) != 0 || uint32_t(RTCchannel(id, "1", 0, 1, 0)) != 0x80000300u;
  }
  EXPECT_EQ(wrong, 0);
  const auto took = std::chrono::steady_clock::now() - t0;
  std::printf("200000 lookups among 42050 closed descriptors: %lld ms\n",
              (long long)std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
  EXPECT_LT(took, std::chrono::seconds(4));
}

// Every call on a closed descriptor answers as the state it was closed in gives it, whether
// it was open or its open failed.
TEST(DescriptorIds, CallsOnAClosedDescriptorKeepTheirCodes) {
  testScheduler();
  vdz_test::RefusingPort refusing;
  struct Case {
    const char* what;
    int queueMode;
    bool opened;
  } cases[] = {{"per-channel queues", 0, true},
               {"common queue", 1, true},
               {"queue mode 2", 2, true},
               {"failed open", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRTServer s;
    int id = c.opened ? RTCopen3("DIAG", "127.0.0.1", "1,2", s.ctrlPort(), 0, 1, 0, 1, c.queueMode)
                      : failedOpen(refusing.port());
    ASSERT_GT(id, 0);
    if (c.opened) {
      ASSERT_EQ(RTCtransfer(id, 1), 0);
      ASSERT_EQ(RTCclose(id), 0);
    }
    const uint32_t block = c.queueMode == 0 ? 0x80000b00u : 0x80000c00u;
    int st = 0, a = 0, len = 0, chs[4] = {-1, -1, -1, -1};
    int64_t x = 0;
    char buf[64] = {};
    RTC_CH_PARAM p{};
    RTC_CAM_PARAM cp{};
    EXPECT_EQ(uint32_t(RTCchannel(id, "3", 0, 1, 0)), 0x80000300u);
    EXPECT_EQ(uint32_t(RTCchannel2(id, "3", 0, 1, 0, 1)), 0x80000300u);
    EXPECT_EQ(uint32_t(RTCgetChannelData(id, 1, 0, &st, &a, &a, &a, &x, &x, buf, &len)), block);
    EXPECT_EQ(uint32_t(RTCgetChannelData2(id, 0, &a, &st, &a, &a, &a, &x, &x, buf, &len)),
              0x80000c00u);
    EXPECT_EQ(uint32_t(RTCgetYUVdata2RGB(id, 1, 0, &st, &a, &a, &a, &x, &x, buf, &len, 0)), block);
    EXPECT_EQ(RTCnumChannels(id), 0);
    EXPECT_EQ(RTCgetChannelNumbers(id, chs, 4), 0);
    EXPECT_EQ(chs[0], -1);
    EXPECT_EQ(uint32_t(RTCgetChannelParam(id, 1, &p)), 0x8fff0003u);
    EXPECT_EQ(uint32_t(RTCgetCamParam(id, 1, &cp)), 0x8fff0003u);
    EXPECT_EQ(uint32_t(RTCgetChannelKeyParam(id, 1, "k", buf, 8)), 0x8fff0003u);
    EXPECT_STREQ(RTCserverName(id), "127.0.0.1");
    EXPECT_STREQ(RTCdiagName(id), "DIAG");
    // start and pause: the flag follows, the command finds no control connection
    const uint32_t transfers[][2] = {{0, 0x80000a00u}, {1, 0x8fff0003u}, {1, 0x80000900u},
                                     {0, 0x8fff0003u}, {0, 0x80000a00u}, {1, 0x8fff0003u}};
    for (const auto& t : transfers) EXPECT_EQ(uint32_t(RTCtransfer(id, int(t[0]))), t[1]);
    EXPECT_EQ(RTCclose(id), 0);
    EXPECT_EQ(uint32_t(RTCtransfer(id, 0)), 0x80000a00u);  // the close cleared the flag
    EXPECT_EQ(RTCclose(id), 0);
  }
}

// Threads that each open, use and close descriptors of their own, and call on the closed
// ones again, share the registry: each call finds its descriptor or what it left.
TEST(DescriptorIds, DescriptorsOpenAndCloseOnSeveralThreads) {
  testScheduler();
  FakeRTServer s;
  const int port = s.ctrlPort();
  std::atomic<int> wrong{0};
  std::vector<std::thread> owners;
  for (int t = 0; t < 4; ++t) {
    owners.emplace_back([&wrong, port] {
      std::vector<int> closed;
      for (int i = 0; i < 10; ++i) {
        int id = RTCopen3("DIAG", "127.0.0.1", "1", port, 0, 1, 0, 1, 0);
        if (id <= 0) {
          ++wrong;
          continue;
        }
        int st = 0, a = 0, len = 0;
        int64_t x = 0;
        char buf[64];
        bool ok = RTCnumChannels(id) == 1 && std::string(RTCdiagName(id)) == "DIAG" &&
                  RTCgetChannelData(id, 1, 0, &st, &a, &a, &a, &x, &x, buf, &len) == 2 &&
                  RTCclose(id) == 0;
        closed.push_back(id);
        for (int old : closed)
          ok = ok && RTCnumChannels(old) == 0 && std::string(RTCserverName(old)) == "127.0.0.1" &&
               uint32_t(RTCgetChannelData(old, 1, 0, &st, &a, &a, &a, &x, &x, buf, &len)) ==
                   0x80000b00u;
        if (!ok) ++wrong;
      }
    });
  }
  for (auto& t : owners) t.join();
  EXPECT_EQ(wrong.load(), 0);
}
