// The RTC calls from several threads at once: block calls beside the owner adding channels,
// and opens on several threads, each of which writes the process-wide settings. Under
// ThreadSanitizer these are also the race checks of the channel table and the settings.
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
#include "RTFerryClient.h"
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
