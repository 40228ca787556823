// The shared index client used from several threads at once: sequences of open_begin,
// queries and close_end of one site at a time, with and without closing after each use,
// beside a caller without the use lock; and the transaction locks with isThreads set. Run
// under ASan and TSan.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CIndexDBComm.h"
#include "db_test_util.h"
#include "recording_index.h"

namespace {

struct Site {
  const char* name;
  std::string password;
  int id;
};

constexpr int kUsers = 4;
constexpr int kUses = 15;

// One round of concurrent uses of one site: kUsers threads each make kUses uses as the
// retrieval engine does (setup, open_begin, one query, close_end) and, while the connection
// stays open between uses, one thread more reads without the use lock, as the timing
// functions do. Nothing closes the connection or changes the settings under another
// thread's use, so every open and every read succeeds with the site's own id.
void concurrentRound(const Site& s, bool closeEachTime) {
  const std::string host = dbtest::host();
  const std::string port = dbtest::port();
  CIndexDBComm::swCloseEachTime = closeEachTime;
  // Another site closes the shared connection: that happens before the uses start.
  CIndexDBComm::setup(host.c_str(), port.c_str(), "index", s.name, s.password.c_str());
  std::atomic<int> opened{0};
  std::atomic<int> answered{0};
  std::atomic<int> unlockedAnswered{0};
  auto user = [&] {
    for (int i = 0; i < kUses; ++i) {
      CIndexDBComm::setup(host.c_str(), port.c_str(), "index", s.name, s.password.c_str());
      CIndexDBComm* c = CIndexDBComm::getInstance();
      if (c->open_begin() != 0) continue;
      ++opened;
      if (c->get_site_id(s.name) == s.id) ++answered;
      c->close_end();
    }
  };
  auto unlocked = [&] {
    for (int i = 0; i < kUses; ++i) {
      CIndexDBComm* c = CIndexDBComm::getInstance2(false);
      if (!c->is_open()) c->open();
      if (c->get_site_id(s.name) == s.id) ++unlockedAnswered;
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kUsers; ++t) threads.emplace_back(user);
  if (!closeEachTime) threads.emplace_back(unlocked);
  for (auto& th : threads) th.join();
  EXPECT_EQ(opened.load(), kUsers * kUses);
  EXPECT_EQ(answered.load(), kUsers * kUses);
  EXPECT_EQ(unlockedAnswered.load(), closeEachTime ? 0 : kUses);
}

TEST(IndexClientThreads, sites_switching_under_concurrent_uses) {
  dbtest::useSourceDefaults();
  const std::vector<Site> sites = {
      {"tkv", dbtest::defaultSetting("RETRIEVE_DB_PASSWORD"), 1},
      {"lhd", vdz_test::pgGeneratedPassword(), 2},
  };
  // Both sites, with the connection closed after each use and kept open across uses.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    concurrentRound(sites[round % 2], round < 2);
  }
  CIndexDBComm::swCloseEachTime = true;
  const std::string host = dbtest::host();
  const std::string port = dbtest::port();
  CIndexDBComm::setup(host.c_str(), port.c_str(), "index", "tkv", sites[0].password.c_str());
  CIndexDBComm* c = CIndexDBComm::getInstance();
  ASSERT_EQ(c->open_begin(), 0);
  EXPECT_EQ(c->get_site_id("tkv"), 1);
  c->close_end();
  EXPECT_FALSE(c->is_open());
}

TEST(IndexClientThreads, close_and_settings_from_outside_a_use_wait_for_its_end) {
  dbtest::useSourceDefaults();
  const std::string host = dbtest::host();
  const std::string port = dbtest::port();
  const std::string tkv = dbtest::defaultSetting("RETRIEVE_DB_PASSWORD");
  const std::string lhd = vdz_test::pgGeneratedPassword();
  struct Case {
    const char* name;
    std::function<void()> call;  // on another thread, during the use
  } cases[] = {
      {"forced close", [] { CIndexDBComm::getInstance2(false)->close(true); }},
      {"settings of another user",
       [&] { CIndexDBComm::setup(host.c_str(), port.c_str(), "index", "lhd", lhd.c_str()); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The use's own end leaves the connection open: only the other call closes it.
    CIndexDBComm::swCloseEachTime = false;
    CIndexDBComm::setup(host.c_str(), port.c_str(), "index", "tkv", tkv.c_str());
    CIndexDBComm* c = CIndexDBComm::getInstance();
    ASSERT_EQ(c->open_begin(), 0);
    std::atomic<bool> returned{false};
    std::thread other([&] {
      k.call();
      returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned.load());
    EXPECT_EQ(c->get_site_id("tkv"), 1);
    EXPECT_TRUE(c->is_open());
    c->close_end();
    other.join();
    EXPECT_FALSE(c->is_open());
  }
  CIndexDBComm::swCloseEachTime = true;
  CIndexDBComm::setup(host.c_str(), port.c_str(), "index", "tkv", tkv.c_str());
}

// Each thread's writes follow the write pattern on one shared client.
int writeRow(CIndexDBbase& db, const std::string& tag) {
  if (db.Begin() != 0) {
    db.Rollback();
    return -1;
  }
  CRDBres r(db.ExecSql(("insert into db_test_rows values ('" + tag + "');").c_str()));
  if (r.status != 0 || r.GetEffectiveLines() != 1) {
    db.Rollback();
    return -1;
  }
  if (db.Commit() != 0) {
    db.Rollback();
    return -1;
  }
  return 0;
}

TEST(IndexClientThreads, transaction_locks_are_released_only_while_held) {
  dbtest::useSourceDefaults();
  dbtest::Admin admin;
  admin.one("DELETE FROM db_test_rows");
  CIndexDBbase::isThreads = true;
  {
    dbtest::RecordingIndex closed;
    // failed Begin releases its lock; the write pattern's Rollback then releases nothing
    EXPECT_EQ(closed.Begin(), -8);
    EXPECT_EQ(closed.Rollback(), -6);
    EXPECT_EQ(closed.TransactionStart(), -8);
    EXPECT_EQ(closed.TransactionEnd(), -7);
    EXPECT_EQ(closed.Rollback(), -6);
    EXPECT_EQ(closed.Begin(), -8);  // the lock is free: no deadlock
  }
  dbtest::RecordingIndex db;
  ASSERT_EQ(db.open(), 0);
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        if (writeRow(db, "t" + std::to_string(t)) == 0) ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 40);
  EXPECT_EQ(admin.count("SELECT count(*) FROM db_test_rows"), 40);
  // a failed write inside an explicit transaction ends it; TransactionEnd then releases
  // nothing twice
  ASSERT_EQ(db.TransactionStart(), 0);
  EXPECT_EQ(writeRow(db, "x'"), -1);
  EXPECT_EQ(db.TransactionEnd(), 0);
  ASSERT_EQ(db.TransactionStart(), 0);
  EXPECT_EQ(writeRow(db, "y"), 0);
  EXPECT_EQ(db.TransactionEnd(), 0);
  EXPECT_EQ(admin.count("SELECT count(*) FROM db_test_rows WHERE tag='y'"), 1);
  CIndexDBbase::isThreads = false;
  admin.one("DELETE FROM db_test_rows");
}

}  // namespace
