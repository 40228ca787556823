// The process-wide index client on the fixture: its settings rule, the closing switch, the
// first open, and the password settings. The server tells connections apart by
// pg_backend_pid(); the tests run in this order on the one singleton.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "CIndexDBComm.h"
#include "CMLogging.h"
#include "CRDBres.h"
#include "db_test_util.h"

namespace {

std::string defaultPassword() { return dbtest::defaultSetting("RETRIEVE_DB_PASSWORD"); }

void setupAs(const char* user, const std::string& password, const char* db = "index") {
  CIndexDBComm::setup(dbtest::host().c_str(), dbtest::port().c_str(), db, user, password.c_str());
}

std::string pid(CIndexDBComm* c) {
  CRDBres r(c->ExecSql("select pg_backend_pid();"));
  return r.status == 0 ? r.GetValue(0, 0) : std::string("none");
}

std::string currentUser(CIndexDBComm* c) {
  CRDBres r(c->ExecSql("select current_user;"));
  return r.status == 0 ? r.GetValue(0, 0) : std::string("none");
}

class IndexClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dbtest::useSourceDefaults();
    logDir = ::testing::TempDir();
    CMLogging::setup(logDir.c_str(), "db_client_test", nullptr);
    CRDBComm::TraceLog = true;
  }
  static std::string logText() {
    std::string all;
    for (int g = 0; g < 3; ++g) {
      char* name = CMLogging::make_file_name(logDir.c_str(), "db_client_test", nullptr, g);
      std::ifstream in(name);
      delete[] name;
      std::stringstream s;
      s << in.rdbuf();
      all += s.str();
    }
    return all;
  }
  static std::string logDir;
};
std::string IndexClient::logDir;

TEST_F(IndexClient, first_open_failing_leaves_an_unopened_client_that_is_not_retried) {
  // Nothing is set up yet: the built-in connection values reach no server of ours.
  CIndexDBComm* c = CIndexDBComm::getInstance();
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->is_open());
  EXPECT_STREQ(c->getErrorSql(), "CRDBComm::Open");
  c->setErrorMessage(nullptr, nullptr);
  EXPECT_EQ(CIndexDBComm::getInstance(), c);
  EXPECT_STREQ(c->getErrorSql(), "");  // no second attempt
  const std::string wrong = "wrong-" + vdz_test::pgGeneratedPassword();
  setupAs("tkv", wrong);
  EXPECT_EQ(CIndexDBComm::getInstance(), c);
  EXPECT_EQ(c->open_begin(), -1);  // and the use lock is free again
  EXPECT_EQ(c->open_begin(), -1);
  EXPECT_EQ(std::string(c->getErrorMessage()).find(wrong), std::string::npos);
  EXPECT_EQ(logText().find(wrong), std::string::npos);
}

TEST_F(IndexClient, password_settings_select_the_site_login) {
  CIndexDBComm* c = CIndexDBComm::getInstance();
  char pw[128];
  // the installed default connects as the site
  setupAs("tkv", CRDBComm::make_u_pass(nullptr, "tkv", pw, sizeof pw));
  c->close(true);
  ASSERT_EQ(c->open(), 0) << c->getErrorMessage();
  EXPECT_EQ(currentUser(c), "tkv");
  // the setting selects another password: the fixture's generated one for the second site
  setenv("RETRIEVE_DB_PASSWORD", vdz_test::pgGeneratedPassword().c_str(), 1);
  setupAs("lhd", CRDBComm::make_u_pass(nullptr, "lhd", pw, sizeof pw));
  EXPECT_FALSE(c->is_open());  // another user closes the connection
  ASSERT_EQ(c->open(), 0) << c->getErrorMessage();
  EXPECT_EQ(currentUser(c), "lhd");
  // a wrong one fails and is written nowhere
  const std::string wrong = "wrong-" + vdz_test::pgGeneratedPassword();
  setenv("RETRIEVE_DB_PASSWORD", wrong.c_str(), 1);
  setupAs("tkv", CRDBComm::make_u_pass(nullptr, "tkv", pw, sizeof pw));
  EXPECT_EQ(c->open(), -1);
  EXPECT_EQ(c->is_open_with_query(), 0);
  unsetenv("RETRIEVE_DB_PASSWORD");
  EXPECT_EQ(std::string(c->getErrorMessage()).find(wrong), std::string::npos);
  const std::string log = logText();
  EXPECT_EQ(log.find(wrong), std::string::npos);
  EXPECT_EQ(log.find(vdz_test::pgGeneratedPassword()), std::string::npos);
  EXPECT_EQ(log.find(defaultPassword()), std::string::npos);
}

TEST_F(IndexClient, settings_rule_keeps_or_closes_the_connection) {
  CIndexDBComm* c = CIndexDBComm::getInstance();
  CIndexDBComm::swCloseEachTime = false;
  setupAs("tkv", defaultPassword());
  c->close(true);
  ASSERT_EQ(c->open_begin(), 0) << c->getErrorMessage();
  const std::string first = pid(c);
  EXPECT_EQ(c->is_open_with_query(), 1);
  EXPECT_NE(logText().find("CRDBComm::IsOpenWithQuery PQstatus=0 \n"), std::string::npos);
  c->close_end();
  // same values, the database in other letter case: still the same connection
  setupAs("tkv", defaultPassword(), "INDEX");
  EXPECT_TRUE(c->is_open());
  ASSERT_EQ(c->open_begin(), 0);
  EXPECT_EQ(pid(c), first);
  c->close_end();
  // only a new password: stays open; the next connection uses it
  setupAs("tkv", "wrong-" + vdz_test::pgGeneratedPassword());
  EXPECT_TRUE(c->is_open());
  EXPECT_EQ(pid(c), first);
  c->close_end(true);  // closes although the switch is off
  EXPECT_FALSE(c->is_open());
  EXPECT_EQ(c->open_begin(), -1);
  setupAs("tkv", defaultPassword());
  ASSERT_EQ(c->open_begin(), 0);
  c->close_end();
  // a user differing only in letter case closes it
  setupAs("TKV", defaultPassword());
  EXPECT_FALSE(c->is_open());
  setupAs("tkv", defaultPassword());
  // with the switch on, every use closes
  CIndexDBComm::swCloseEachTime = true;
  ASSERT_EQ(c->open_begin(), 0);
  EXPECT_NE(pid(c), first);
  c->close_end();
  EXPECT_FALSE(c->is_open());
  // a close_end without open_begin releases nothing it does not hold
  c->close_end();
  ASSERT_EQ(c->open_begin(), 0);
  c->close_end();
}

TEST_F(IndexClient, connection_parameters_apply_to_the_next_open) {
  CIndexDBComm* c = CIndexDBComm::getInstance();
  int timeout = 7;
  CIndexDBComm::setup(dbtest::host().c_str(), dbtest::port().c_str(), "index", "tkv",
                      defaultPassword().c_str(), &timeout, nullptr, nullptr, nullptr, nullptr);
  c->close(true);
  ASSERT_EQ(c->open(), 0);
  EXPECT_STREQ(CIndexDBComm::cnTimeout, "7");
  EXPECT_EQ(c->get_site_id("lhd"), 2);
  c->close(true);
}

}  // namespace
