// The setup client on the write database setup_w, its rows restored before each test.
#ifndef VDZ_TESTS_SETUP_W_FIXTURE_H
#define VDZ_TESTS_SETUP_W_FIXTURE_H

#include <gtest/gtest.h>

#include "misc_values.h"
#include "recording_setup.h"

namespace dbtest {

class SetupWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(admin.ok());
    ASSERT_NE(admin.one("SELECT reset_setup_w()"), "ERROR");
    ASSERT_EQ(db.connect("setup_w"), 0) << db.getErrorMessage();
  }
  Admin admin{"setup_w"};
  RecordingSetup db;
};

}  // namespace dbtest

#endif
