// The RTC calls from several threads at once: block calls beside the owner adding channels
// or asking for camera parameters, the measurement switch beside receive threads, and opens
// on several threads, each of which writes the process-wide settings. Under ThreadSanitizer
// these are also the race checks of the channel table, the camera values and the settings.
#include <gtest/gtest.h>

#include <sched.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CRTCdata.h"
#include "CRTFerryDataPort.h"
#include "FakeRTServer.h"
#include "RTBytes.h"
#include "RTFerryClient.h"
#include "RTFerryImage.h"
#include "RTTestSetup.h"

using namespace rtfake;

// This program may use real-time scheduling (the recording scheduler stands in for the
// system), so every open writes the capability switch.
extern "C" int has_cap_sys_nice(int) { return 1; }

namespace {

const bool kSchedInstalled = (testScheduler(), true);

constexpr uint32_t kStopped = 2;
constexpr uint32_t kBadChannel = 0x80000b00u;

uint32_t takeNow(int id, int channel) {
  int status = 0, shot = 0, subshot = 0, block = 0, length = 0;
  int64_t first = 0, second = 0;
  char data[16];
  return uint32_t(RTCgetChannelData(id, channel, 0, &status, &shot, &subshot, &block, &first,
                                    &second, data, &length));
}

// Releases every waiting thread at once.
class StartGate {
 public:
  void wait() {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [this] { return open_; });
  }
  void open() {
    {
      std::lock_guard<std::mutex> l(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace

// Readers ask for blocks of every channel number while the owner adds channels 2 to 40 one by
// one. A channel is "Invalid channel number" until it is set up and "Stopped" (no transfer
// running) from then on; no reader ever sees a set-up channel go away.
TEST(RTCthreads, BlockCallsBesideAddedChannels) {
  constexpr int kChannels = 40, kReaders = 4, kRounds = 40;
  constexpr long kMaxCallsPerReader = 2000000;
  FakeRTServer s;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int id = RTCopen3("DIAG", "127.0.0.1", "1", s.ctrlPort(), 0, 1, 0, 1, 0);
    ASSERT_GT(id, 0);
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::atomic<long> calls{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
      readers.emplace_back([&, r] {
        std::vector<bool> seen(kChannels + 1, false);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (long n = 0; n < kMaxCallsPerReader && std::chrono::steady_clock::now() < until; ++n) {
          bool last = done.load();
          int ch = 1 + int((n * 7 + r) % kChannels);
          uint32_t rc = takeNow(id, ch);
          ++calls;
          bool ok = rc == kStopped ? true : rc == kBadChannel && !seen[size_t(ch)] && ch != 1;
          if (!ok) ++wrong;
          if (rc == kStopped) seen[size_t(ch)] = true;
          if (last) break;
        }
      });
    }
    for (int ch = 2; ch <= kChannels; ++ch)
      EXPECT_EQ(RTCchannel(id, std::to_string(ch).c_str(), 0, 1, 0), 0) << "channel " << ch;
    done = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GE(calls.load(), long(kReaders));
    for (int ch = 1; ch <= kChannels; ++ch) EXPECT_EQ(takeNow(id, ch), kStopped) << ch;
    EXPECT_EQ(RTCnumChannels(id), kChannels);
    EXPECT_EQ(RTCclose(id), 0);
  }
}

// Camera block calls on several threads while the owner asks for the camera parameters again
// and again: every block of the image size is converted with the size of one reply, and each
// call takes a block.
TEST(RTCthreads, CameraBlockCallsBesideCameraParameters) {
  constexpr int kReaders = 3, kTakesPerReader = 300, kParamCalls = 300, kWidth = 4, kHeight = 2;
  constexpr size_t kYuvBytes = size_t(kWidth * kHeight * 2), kRgbBytes = kYuvBytes / 2 * 3;
  FakeRTServer s;
  s.script("GetCh,1", Reply::text("100,1,11,12,16,1400,4,2\n"));
  s.setNonstop(1, kYuvBytes);
  int id = RTCopen3("DIAG", "127.0.0.1", "1", s.ctrlPort(), -1, 1, 0, 1, 0);
  ASSERT_GT(id, 0);
  ASSERT_EQ(RTCtransfer(id, 1), 0);
  StartGate gate;
  std::atomic<int> wrong{0}, converted{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      gate.wait();
      for (int n = 0; n < kTakesPerReader; ++n) {
        int status = 0, shot = 0, sub = 0, blk = -1, rgbLength = -5;
        int64_t first = 0, second = 0;
        std::vector<char> rgb(kRgbBytes, 0);
        // The wait only guards against a hang: blocks keep coming.
        int rc = RTCgetYUVdata2RGB(id, 1, 30000, &status, &shot, &sub, &blk, &first, &second,
                                   rgb.data(), &rgbLength, 0);
        if (rc != 0) {
          ++wrong;
          break;
        }
        if (rgbLength == -5) continue;  // taken before the first camera reply: not converted
        std::string yuv = dataBlock(1, blk, kYuvBytes).substr(44);
        std::vector<char> expect(kRgbBytes, 0);
        qxConvertYUVtoRGB(&yuv[0], expect.data(), kWidth, kHeight, 0);
        if (rgbLength != int(kRgbBytes) || rgb != expect) ++wrong;
        ++converted;
      }
    });
  }
  gate.open();
  int notReady = 0;
  for (int n = 0; n < kParamCalls; ++n) {
    RTC_CAM_PARAM p{};
    if (RTCgetCamParam(id, 1, &p) != 1 || p.width != kWidth || p.height != kHeight) ++notReady;
  }
  for (auto& t : readers) t.join();
  EXPECT_EQ(notReady, 0);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(converted.load(), 0);
  EXPECT_EQ(RTCclose(id), 0);
}

// The measurement switch turned on and off while receive threads take blocks: each thread
// reads it per block.
TEST(RTCthreads, MeasurementSwitchBesideReceiveThreads) {
  constexpr int kTakenWhileToggling = 300, kChannels = 3;
  FakeRTServer s;
  for (int ch = 1; ch <= kChannels; ++ch) s.setNonstop(ch, 64);
  int id = RTCopen3("DIAG", "127.0.0.1", "1:3", s.ctrlPort(), -1, 1, 0, 1, 0);
  ASSERT_GT(id, 0);
  ASSERT_EQ(RTCtransfer(id, 1), 0);
  std::atomic<bool> done{false};
  std::atomic<int> taken{0}, failed{0};
  std::thread reader([&] {
    while (!done) {
      for (int ch = 1; ch <= kChannels; ++ch) {
        int status = 0, shot = 0, sub = 0, blk = 0, len = 0;
        int64_t first = 0, second = 0;
        char data[64];
        if (RTCgetChannelData(id, ch, 30000, &status, &shot, &sub, &blk, &first, &second, data,
                              &len) == 0)
          ++taken;
        else
          ++failed;
      }
    }
  });
  // Toggled until the receive threads have handed over that many blocks meanwhile; the
  // time limit only guards against a hang.
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int n = 0; taken < kTakenWhileToggling && std::chrono::steady_clock::now() < guard; ++n) {
    EXPECT_EQ(RTCrecvMeasurement(n % 2 == 0 ? 1 : 0), 0);
    std::this_thread::yield();
  }
  EXPECT_GE(taken.load(), kTakenWhileToggling);
  EXPECT_EQ(RTCrecvMeasurement(0), 0);
  done = true;
  reader.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_GT(taken.load(), 0);
  EXPECT_EQ(RTCclose(id), 0);
  EXPECT_FALSE(CRTCdata::swMEASUREMENT_202506);
}

// Opens on several threads at once: each reads the settings from the environment into the
// process-wide values and sets up its channel and receive thread with them.
TEST(RTCthreads, SimultaneousOpensShareTheProcessWideSettings) {
  constexpr int kThreads = 8, kRounds = 3;
  setenv("RT_DATA_SOCK_RCVBUF_SIZE", "300000", 1);
  setenv("RT_FREE_PORT_RANGE", "41000:42000", 1);
  setenv("RT_RECV_SCHED_POLICY", "SCHED_RR", 1);
  setenv("RT_RECV_SCHED_PRIORITY", "20", 1);
  testScheduler().forget();
  FakeRTServer s;
  StartGate gate;
  std::mutex mu;
  std::vector<int> ids;
  std::atomic<int> failures{0};
  std::vector<std::thread> openers;
  for (int t = 0; t < kThreads; ++t) {
    openers.emplace_back([&] {
      gate.wait();
      for (int round = 0; round < kRounds; ++round) {
        int id = RTCopen3("DIAG", "127.0.0.1", "1", s.ctrlPort(), 0, 1, 0, 1, 0);
        if (id <= 0) {
          ++failures;
          continue;
        }
        {
          std::lock_guard<std::mutex> l(mu);
          ids.push_back(id);
        }
        if (RTCtransfer(id, 1) != 0) ++failures;
        if (RTCclose(id) != 0) ++failures;
      }
    });
  }
  gate.open();
  for (auto& t : openers) t.join();
  unsetenv("RT_DATA_SOCK_RCVBUF_SIZE");
  unsetenv("RT_FREE_PORT_RANGE");
  unsetenv("RT_RECV_SCHED_POLICY");
  unsetenv("RT_RECV_SCHED_PRIORITY");

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(ids.size(), size_t(kThreads * kRounds));
  EXPECT_EQ(std::set<int>(ids.begin(), ids.end()).size(), ids.size());  // no id twice
  EXPECT_EQ(CRTFerryDataPort::SockRCVBUFsize, 300000);
  EXPECT_EQ(CRTFerryDataPort::FreePortStart, 41000);
  EXPECT_EQ(CRTFerryDataPort::FreePortEnd, 42000);
  EXPECT_TRUE(CRTCdata::HasCapSysNice);
  auto asks = testScheduler().threads();
  EXPECT_EQ(asks.size(), size_t(kThreads * kRounds));
  for (const auto& a : asks) {
    EXPECT_TRUE(a.explicitSched);
    EXPECT_EQ(a.policy, SCHED_RR);
    EXPECT_EQ(a.priority, 20);
  }
}
