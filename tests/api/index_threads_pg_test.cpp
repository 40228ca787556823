// Calls on the index-database road from several threads at once, against the PostgreSQL
// fixture (timing shots 123456 and 123457, demo shot Bolometer 12345) and the test transfer
// server: each call keeps its connection, made with its own settings, from its first
// statement to its last, while other threads switch the closing mode or name another site.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "CretrieveDescriptor.h"
#include "DTSretrieve.h"
#include "index_path_fixture.h"
#include "voridevedoz.h"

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
      // The use lock is not fair: a thread that takes it again at once can keep the
      // workers waiting for minutes, so the side thread leaves a moment between its calls.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    EXPECT_EQ(wrong, (std::map<std::string, int>{})) << "closing mode " << mode;
    EXPECT_GT(lhdCalls.load(), 0);
    EXPECT_EQ(lhdWrong.load(), 0);
  }
}

}  // namespace
