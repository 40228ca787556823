// The index client on the write database index_w, its rows restored before each test, and
// the statements each call sent joined by newlines.
#ifndef VDZ_TESTS_INDEX_W_FIXTURE_H
#define VDZ_TESTS_INDEX_W_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "db_test_util.h"
#include "recording_index.h"

namespace dbtest {

class IndexWriteTest : public ::testing::Test {
 protected:
  IndexWriteTest() : db("index_w") {}
  void SetUp() override {
    ASSERT_TRUE(admin.ok());
    ASSERT_NE(admin.one("SELECT reset_index_w()"), "ERROR");
    CIndexDBbase::isThreads = false;
    ASSERT_EQ(db.open(), 0) << db.getErrorMessage();
  }
  void TearDown() override { CIndexDBbase::isThreads = false; }

  // The statements sent by `call`, one a line.
  std::string sent(const std::function<void()>& call) {
    db.calls.clear();
    call();
    std::string out;
    for (const auto& c : db.calls) {
      if (!out.empty()) out += '\n';
      out += c.sql;
    }
    return out;
  }

  Admin admin{"index_w"};
  RecordingIndex db;
};

// What a transactional write sends around its statements.
inline std::string inTransaction(const std::string& body, bool commit = true) {
  return "START TRANSACTION READ WRITE;\n" + body + (commit ? "\nCOMMIT" : "\nROLLBACK;");
}

}  // namespace dbtest

#endif
