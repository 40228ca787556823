// Calls on the index-database road from several threads at once, against the PostgreSQL
// fixture (timing shots 123456 and 123457, demo shot Bolometer 12345) and the test transfer
// server: each call keeps its connection, made with its own settings, from its first
// statement to its last, while other threads switch the closing mode or name another site.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CIndexDBComm.h"
#include "CretrieveDescriptor.h"
#include "DTSretrieve.h"
#include "index_path_fixture.h"
#include "voridevedoz.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define INDEX_THREADS_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define INDEX_THREADS_SANITIZED 1
#endif

namespace {

std::string server(const char* site) { return vdz_test::pgHost() + "/" + site; }

// One call and the exact answer it gives when it runs alone; a text naming what differed,
// empty when it was right.
using Call = std::function<std::string(const std::string& server)>;

std::string linkQuery(const std::string& srv) {
  char kind[32] = "", host[32] = "", module[32] = "", clockSource[32] = "";
  short trig = -1, clk = -1;
  int clockValue = -1, sampling = -1;
  int r = retrieveGetDTSInfo("TimingDiag", 123456, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, kind, host, module, &trig, &clk,
                             &clockValue, &sampling, srv.c_str(), 2, 2, clockSource);
  if (r != 0) return "link query " + std::to_string(r);
  if (std::strcmp(module, "DMOD0") != 0) return std::string("link module ") + module;
  return "";
}

std::string parameterCount(const std::string& srv) {
  short count = 0;
  unsigned first = 1, last = 0;
  int r = retrieveGetDTSParametersCount(srv.c_str(), "dts10.lab", "DMODSS0", 123457, 1, &count,
                                        &first, &last, nullptr);
  if (r != 0) return "parameter count " + std::to_string(r);
  if (count != 41) return "parameter count gave " + std::to_string(count);
  return "";
}

std::string channelSettings(const std::string& srv) {
  DTSchSettings* a = nullptr;
  int n = 0;
  int r = retrieveGetDTSchSettings(srv.c_str(), "dts10.lab", "DMODSS0", 123457, 1, &a, &n, 1);
  cleanup_DTSchSettingsArray(a);
  if (r != 0) return "channel settings " + std::to_string(r);
  if (n != 8) return "channel settings gave " + std::to_string(n);
  return "";
}

// A descriptor open on the site of INDEXSERVERNAME (tkv): its location lookup is one use of
// the same client.
std::string descriptorOpen(const std::string&) {
  int h = retrieveOpen("Bolometer", "", 12345, 1);
  if (h <= 0) return "descriptor open " + std::to_string(h);
  int r = retrieveClose(h);
  return r == 0 ? "" : "descriptor close " + std::to_string(r);
}

const std::vector<Call>& calls() {
  static const std::vector<Call> all = {linkQuery, parameterCount, channelSettings, descriptorOpen};
  return all;
}

// Runs `rounds` rounds of every call on each of `threads` threads (all on `srv`) beside
// `other` (run in a loop on one more thread until they are done); the wrong answers, by
// text, with their counts.
std::map<std::string, int> runBeside(int threads, int rounds, const std::string& srv,
                                     const std::function<void()>& other) {
  std::atomic<bool> done{false};
  std::thread side([&] {
    while (!done) other();
  });
  std::vector<std::map<std::string, int>> wrong(static_cast<size_t>(threads));
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      for (int i = 0; i < rounds; ++i)
        for (size_t c = 0; c < calls().size(); ++c) {
          // Each thread starts at another call, so that different calls overlap.
          std::string e = calls()[(c + static_cast<size_t>(t)) % calls().size()](srv);
          if (!e.empty()) ++wrong[static_cast<size_t>(t)][e];
        }
    });
  for (auto& w : workers) w.join();
  done = true;
  side.join();
  std::map<std::string, int> all;
  for (auto& m : wrong)
    for (auto& kv : m) all[kv.first] += kv.second;
  return all;
}

// How the calls of several threads fared beside a thread that calls without a pause.
struct Turns {
  std::vector<int> calls;  // per thread; the one without a pause last
  double slowest = 0;      // seconds: the longest single call of any thread
  double meanCall = 0;     // seconds of the whole run per call made (by all threads)
  int wrong = 0;           // calls whose answer was not the one they give alone
};

// `waiters` threads alternate the parameter count and the channel settings while one more
// thread repeats the legacy link query (which has the client to itself from its settings to
// its end) without a pause; all start together and stop once one of them has made `rounds`
// calls.
Turns againstATightLoop(int waiters, int rounds, const std::string& srv) {
  using Clock = std::chrono::steady_clock;
  const size_t threads = static_cast<size_t>(waiters) + 1;
  Turns out;
  out.calls.assign(threads, 0);
  std::vector<double> slowest(threads, 0);
  std::vector<int> wrong(threads, 0);
  std::atomic<bool> stop{false};
  std::mutex m;
  std::condition_variable cv;
  bool go = false;
  auto loop = [&](size_t t) {
    {
      std::unique_lock<std::mutex> g(m);
      cv.wait(g, [&] { return go; });
    }
    for (int i = 0; !stop.load(); ++i) {
      const Clock::time_point start = Clock::now();
      const std::string e = t + 1 == threads ? linkQuery(srv)
                            : i % 2          ? channelSettings(srv)
                                             : parameterCount(srv);
      const double took = std::chrono::duration<double>(Clock::now() - start).count();
      if (!e.empty()) ++wrong[t];
      slowest[t] = std::max(slowest[t], took);
      if (++out.calls[t] >= rounds) stop = true;
    }
  };
  std::vector<std::thread> all;
  for (size_t t = 0; t < threads; ++t) all.emplace_back(loop, t);
  const Clock::time_point begin = Clock::now();
  {
    std::lock_guard<std::mutex> g(m);
    go = true;
  }
  cv.notify_all();
  for (auto& th : all) th.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
  int total = 0;
  for (size_t t = 0; t < threads; ++t) {
    total += out.calls[t];
    out.wrong += wrong[t];
    out.slowest = std::max(out.slowest, slowest[t]);
  }
  out.meanCall = elapsed / total;
  return out;
}

class IndexThreads : public vdz_test::IndexPathFixture {
 protected:
  void SetUp() override {
    IndexPathFixture::SetUp();
    setRetrieveProtocolV1();
    // Every call is right alone, in both closing modes.
    for (int mode : {1, 0}) {
      IndexNoClosing(mode);
      for (const Call& c : calls()) ASSERT_EQ(c(server("TKV")), "") << "closing mode " << mode;
    }
  }
  void TearDown() override {
    IndexNoClosing(0);
    IndexPathFixture::TearDown();
  }
};

TEST_F(IndexThreads, CallsKeepTheirConnectionWhileTheClosingModeChanges) {
  struct Case {
    const char* name;
    std::vector<int> modes;  // set in turn by the switching thread
  } cases[] = {{"closing at once again and again", {0}},
               {"keeping open and closing by turns", {1, 0}}};
  for (const Case& c : cases) {
    size_t next = 0;
    auto wrong = runBeside(6, 8, server("TKV"), [&] {
      IndexNoClosing(c.modes[next++ % c.modes.size()]);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    });
    EXPECT_EQ(wrong, (std::map<std::string, int>{})) << c.name;
  }
}

TEST_F(IndexThreads, ACallOnAnotherSiteLeavesTheOthersTheirSettings) {
  // The lhd role of the fixture has another password than the library's: a call on that
  // site fails to connect, and only that call.
  const std::string lhd = server("LHD");
  ASSERT_EQ(parameterCount(lhd), "parameter count -102");
  for (int mode : {0, 1}) {
    IndexNoClosing(0);
    IndexNoClosing(mode);
    std::atomic<int> lhdCalls{0}, lhdWrong{0};
    auto wrong = runBeside(6, 8, server("TKV"), [&] {
      ++lhdCalls;
      if (parameterCount(lhd) != "parameter count -102") ++lhdWrong;
    });
    EXPECT_EQ(wrong, (std::map<std::string, int>{})) << "closing mode " << mode;
    EXPECT_GT(lhdCalls.load(), 0);
    EXPECT_EQ(lhdWrong.load(), 0);
  }
}

TEST_F(IndexThreads, EveryThreadIsServedInTurnBesideOneThatCallsWithoutAPause) {
  // The calls of all threads take the client's use lock in turn, so a call waits for the
  // calls queued before it, at most one of every other thread: about nine mean calls here,
  // a mean call being the run's time by the calls made. Told in mean calls, a wait does not
  // grow with a slow machine or a sanitizer, which make every call slower alike; that bound
  // is checked where every call connects, so that a call is long beside the moments the
  // scheduler takes from a thread of a loaded machine. Kept open, a call takes less than a
  // millisecond and one such moment is worth tens of them: there the bound is half a second,
  // in a plain build only.
#ifdef INDEX_THREADS_SANITIZED
  constexpr double kKeptOpenMaxWait = 0;  // no bound in seconds
#else
  constexpr double kKeptOpenMaxWait = 0.5;
#endif
  const struct {
    const char* name;
    int mode;               // IndexNoClosing
    double maxWaitInCalls;  // 0: not checked
    double maxWaitSeconds;  // 0: not checked
  } cases[] = {{"closed after every call", 0, 20, 0},
               {"kept open between calls", 1, 0, kKeptOpenMaxWait}};
  constexpr int kWaiters = 8, kRounds = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IndexNoClosing(0);
    IndexNoClosing(c.mode);
    // Kept open, the connection is made before the run, so that its calls are alike.
    ASSERT_EQ(linkQuery(server("TKV")), "");
    const Turns t = againstATightLoop(kWaiters, kRounds, server("TKV"));
    std::string counts;
    for (int n : t.calls) counts += std::to_string(n) + " ";
    std::printf("%s: slowest call %.2f ms = %.1f mean calls of %.3f ms; calls per thread %s\n",
                c.name, t.slowest * 1e3, t.slowest / t.meanCall, t.meanCall * 1e3, counts.c_str());
    SCOPED_TRACE("calls per thread (the one without a pause last): " + counts);
    EXPECT_EQ(t.wrong, 0);
    // A fair share: nobody made fewer than half the calls of the thread that made most.
    for (size_t i = 0; i < t.calls.size(); ++i) {
      EXPECT_GE(t.calls[i], kRounds / 2) << "thread " << i;
    }
    if (c.maxWaitInCalls > 0) {
      EXPECT_LE(t.slowest, c.maxWaitInCalls * t.meanCall)
          << "slowest call " << t.slowest << " s, mean call " << t.meanCall << " s";
    }
    if (c.maxWaitSeconds > 0) {
      EXPECT_LE(t.slowest, c.maxWaitSeconds);
    }
    // The link query leaves the connection as the closing mode asks: kept open, the next
    // call need not connect again.
    ASSERT_EQ(linkQuery(server("TKV")), "");
    EXPECT_EQ(CIndexDBComm::getInstance2(false)->is_open(), c.mode == 1);
  }
}

}  // namespace
