// Settings and singleton of the setup client (a program of its own: the settings are
// process-wide and freeze on first use).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CSetupDBComm.h"
#include "db_test_util.h"

namespace {

TEST(SetupClientTest, settings_freeze_with_the_first_server_and_the_singleton_connects) {
  CSetupDBComm lone;
  EXPECT_EQ(lone.open(), -1);  // no server yet
  EXPECT_FALSE(lone.IsOpen());
  EXPECT_EQ(lone.open(nullptr), -1);

  std::string pw = dbtest::defaultSetting("RETRIEVE_DB_PASSWORD");
  std::string none, port = dbtest::port(), database = "setup", user = "nobody", empty;
  CSetupDBComm::setupInstance(none, port, database, user, empty);
  EXPECT_EQ(CSetupDBComm::pSetupServer, nullptr);
  EXPECT_STREQ(CSetupDBComm::pSetupUser, "nobody");
  EXPECT_EQ(CSetupDBComm::pSetupPasswd, nullptr);

  // Created unconnected (no server), still handed out.
  CSetupDBComm* s = CSetupDBComm::getInstance();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s, CSetupDBComm::getInstance());
  EXPECT_FALSE(lone.is_open());

  CSetupDBComm::setupInstance(dbtest::host().c_str(), nullptr, nullptr, "tkv", pw.c_str());
  CSetupDBComm::setupInstance("other.invalid", "1", "x", "y", "z");
  EXPECT_STREQ(CSetupDBComm::pSetupServer, dbtest::host().c_str());
  EXPECT_STREQ(CSetupDBComm::pSetupPort, port.c_str());
  EXPECT_STREQ(CSetupDBComm::pSetupDatabase, "setup");
  EXPECT_STREQ(CSetupDBComm::pSetupUser, "tkv");

  ASSERT_EQ(s->open(), 0) << s->getErrorMessage();
  EXPECT_TRUE(lone.is_open());  // asks the singleton
  EXPECT_EQ(s->is_open_with_query(), 1);
  int n = 0;
  EXPECT_EQ(s->get_last_diag_history(101, &n), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(s->open("no-such-host.invalid"), -1);
  EXPECT_FALSE(s->is_open());
  EXPECT_EQ(s->open(dbtest::host().c_str()), 0);
  s->Close();
  EXPECT_FALSE(lone.is_open());
}

}  // namespace
