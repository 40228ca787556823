// The timing calls on V2 share one process-wide data client. Many threads calling them at
// once, also while another thread releases that client again and again, must each get the
// answer of their own request: never a crash, never another thread's answer, never an
// internal failure (-999) or a lost connection (-599) where the answer was due. A release
// ends the connection for the calls after it; a call already under way ends on the
// connection it holds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CretrieveDescriptor.h"
#include "DTSgrpcDouble.h"
#include "DTSretrieve.h"
#include "grpc_double.h"
#include "voridevedoz.h"

namespace {

constexpr int kThreads = 16;
constexpr int kCallsPerThread = 120;
constexpr int kReleases = 150;

// What one call gave, as one text (code and every output), so that a wrong or partial
// answer shows in full.
std::string linkX(short ch) {
  char kind[32] = "k", host[32] = "k", module[32] = "k", cs[32] = "k", cm[32] = "keep";
  short trig = -1, clk = -1;
  int cv = -1, smp = -1, pre = -1, iv = -1, id = -1;
  int r = retrieveGetDTSinfox("TimingDiag", 123456, 1, ch, ch, "ignored", kind, host, module, &trig,
                              &clk, &cv, &smp, cs, &pre, &iv, &id, cm);
  return std::to_string(r) + "|" + kind + "|" + host + "|" + module + "|" + std::to_string(trig) +
         "|" + std::to_string(clk) + "|" + std::to_string(cv) + "|" + std::to_string(smp) + "|" +
         cs + "|" + std::to_string(pre) + "|" + std::to_string(iv) + "|" + std::to_string(id) +
         "|" + cm;
}

std::string linkClk(short ch) {
  char t[11][32];
  for (auto& s : t) std::strcpy(s, "keep");
  int cv = -1, smp = -1;
  int r = retrieveGetDTSinfoCLK("TimingDiag", 123456, 1, ch, ch, "ignored", t[0], t[1], t[2], t[3],
                                t[4], &cv, &smp, t[5], t[6], t[7], t[8], t[9], t[10]);
  std::string out = std::to_string(r) + "|" + std::to_string(cv) + "|" + std::to_string(smp);
  for (auto& s : t) out += std::string("|") + s;
  return out;
}

// One request kind with its right answer (a call that lost its connection would give
// -599 with the outputs as preset, e.g. "-599|k|k|k|-1|-1|-1|-1|k|0|1|0|keep").
struct Request {
  const char* name;
  std::string (*call)(short);
  short channel;
  const char* answer;
};

const Request kRequests[] = {
    {"link of channel 2", linkX, 2, "0|VME|DTS1.lab|DMOD0|1|0|7|1000|External|100|1|0|keep"},
    {"no link for channel 20", linkX, 20, "-54|k|k|k|-1|-1|-1|-1|k|0|1|0|keep"},
    {"link texts of channel 3", linkClk, 3,
     "0|7|1000|VME|DTS1.lab|DMOD0|1|Dvd2|External|100|0|keep|keep|keep"},
};

class SharedClientThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    grpc.addService(&dts);
    ASSERT_NE(grpc.start(), 0);
    server = "grpc://127.0.0.1:" + std::to_string(grpc.port()) + "/tkv";
    setRetrieveProtocolV2(server.c_str());
  }
  void TearDown() override {
    retrieveRelease();
    setRetrieveProtocolV1();
    grpc.stop();
  }

  // Runs kThreads threads of kCallsPerThread calls each (every thread walks the requests
  // from its own starting row) while `beside` runs, which sees the count of calls done;
  // returns the wrong answers seen.
  std::vector<std::string> hammer(const std::function<void(const std::atomic<int>&)>& beside) {
    std::atomic<bool> go{false};
    std::atomic<int> done{0};
    std::vector<std::vector<std::string>> wrong(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < kCallsPerThread; ++i) {
          const Request& q = kRequests[(t + i) % (sizeof kRequests / sizeof kRequests[0])];
          std::string got = q.call(q.channel);
          ++done;
          if (got != q.answer) wrong[t].push_back(std::string(q.name) + ": " + got);
        }
      });
    }
    std::thread side;
    if (beside) side = std::thread([&] { beside(done); });
    go = true;
    for (auto& th : threads) th.join();
    if (side.joinable()) side.join();
    std::vector<std::string> all;
    for (auto& w : wrong) all.insert(all.end(), w.begin(), w.end());
    return all;
  }

  // The service outlives the server that answers through it (members go in reverse order).
  DtsDouble dts;
  GrpcDouble grpc;
  std::string server;
};

TEST_F(SharedClientThreads, many_threads_each_get_their_own_answer) {
  std::vector<std::string> wrong = hammer(nullptr);
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong, first: " << wrong.front();
  EXPECT_EQ(dts.calls.load(), kThreads * kCallsPerThread);
}

TEST_F(SharedClientThreads, releases_beside_the_calls_cost_no_answer) {
  std::vector<std::string> wrong = hammer([](const std::atomic<int>& done) {
    constexpr int total = kThreads * kCallsPerThread;
    for (int i = 0; i < kReleases; ++i) {
      // Spread the releases over the whole run: wait (bounded) until the calls have
      // come this far, so that releases meet calls in every phase of theirs.
      for (int spin = 0; spin < 1000000 && done.load() < i * total / kReleases; ++spin)
        std::this_thread::yield();
      // Both ways of letting the shared client go: the release call and the switch
      // that closes after each use.
      if (i % 2)
        retrieveRelease();
      else
        EXPECT_EQ(IndexNoClosing(0), 0);
      std::this_thread::yield();
    }
    // And once more after the last call (waiting for it at most two minutes).
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (done.load() < total && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    retrieveRelease();
  });
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong, first: " << wrong.front();
  EXPECT_EQ(dts.calls.load(), kThreads * kCallsPerThread);
  // The last step beside the calls was a release after them: the next call makes a new connection
  // (its site opened once) and gets its answer; the calls after it use that connection.
  const int opened = grpc.count("OpenSite");
  for (const Request& q : kRequests) EXPECT_EQ(q.call(q.channel), q.answer) << q.name;
  EXPECT_EQ(grpc.count("OpenSite"), opened + 1);
}

}  // namespace
