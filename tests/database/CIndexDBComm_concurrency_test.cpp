// The shared index client used from several threads at once: sequences of open_begin,
// queries and close_end while other threads switch sites and open or close without the
// use lock; and the transaction locks with isThreads set. Run under ASan and TSan.
#include <gtest/gtest.h>

#include <atomic>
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

TEST(IndexClientThreads, sites_switching_under_concurrent_uses) {
  dbtest::useSourceDefaults();
  const std::vector<Site> sites = {
      {"tkv", dbtest::defaultSetting("RETRIEVE_DB_PASSWORD"), 1},
      {"lhd", vdz_test::pgGeneratedPassword(), 2},
  };
  const std::string host = dbtest::host();
  const std::string port = dbtest::port();
  std::atomic<int> good{0};
  std::atomic<int> wrong{0};
  auto user = [&](int t) {
    for (int i = 0; i < 15; ++i) {
      const Site& s = sites[(t + i) % 2];
      CIndexDBComm::setup(host.c_str(), port.c_str(), "index", s.name, s.password.c_str());
      CIndexDBComm* c = CIndexDBComm::getInstance();
      if (c->open_begin() != 0) continue;
      int id = c->get_site_id(s.name);
      // Another thread's setup may close the connection under us: a failure, never a
      // wrong answer.
      if (id == s.id) ++good;
      else if (id != -1) ++wrong;
      c->close_end(i % 5 == 0);
    }
  };
  // Callers without the use lock, as the timing functions are.
  auto loose = [&] {
    for (int i = 0; i < 20; ++i) {
      CIndexDBComm* c = CIndexDBComm::getInstance2(false);
      if (!c->is_open()) c->open();
      int id = c->get_site_id("tkv");
      if (id != 1 && id != -1 && id != -2) ++wrong;
      CIndexDBComm::swCloseEachTime = (i % 3 != 0);
      c->close();
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(user, t);
  threads.emplace_back(loose);
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(good.load(), 0);
  CIndexDBComm::swCloseEachTime = true;
  CIndexDBComm::setup(host.c_str(), port.c_str(), "index", "tkv", sites[0].password.c_str());
  CIndexDBComm* c = CIndexDBComm::getInstance();
  ASSERT_EQ(c->open_begin(), 0);
  EXPECT_EQ(c->get_site_id("tkv"), 1);
  c->close_end();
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
