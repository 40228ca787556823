// An index client on the fixture that records every statement it sends and the time-out it
// sends it with (60 for the statement time-out of the untimed form).
#ifndef VDZ_TESTS_RECORDING_INDEX_H
#define VDZ_TESTS_RECORDING_INDEX_H

#include <string>
#include <vector>

#include "CIndexDBbase.h"
#include "db_test_util.h"

namespace dbtest {

class RecordingIndex : public CIndexDBbase {
 public:
  struct Call {
    std::string sql;
    int timeout;
  };
  explicit RecordingIndex(std::string database = "index", std::string user = "tkv")
      : db(std::move(database)), who(std::move(user)) {}

  pg_result* ExecSql(const char* sql) override {
    calls.push_back({sql, statementTimeout});
    return CIndexDBbase::ExecSql(sql);
  }
  pg_result* ExecSql(const char* sql, int timeout) override {
    calls.push_back({sql, timeout});
    return CIndexDBbase::ExecSql(sql, timeout);
  }
  int open() override {
    std::string pw = defaultSetting("RETRIEVE_DB_PASSWORD");
    return Open(host().c_str(), port().c_str(), db.c_str(), who.c_str(), pw.c_str());
  }
  int open_begin() override { return open(); }
  int open(const char*) override { return open(); }
  void close() override { Close(); }
  void close_end() override { Close(); }
  void close(bool) override { Close(); }
  void close_end(bool) override { Close(); }
  bool is_open() override { return IsOpen(); }
  int is_open_with_query() override { return IsOpenWithQuery(); }

  std::vector<Call> calls;

 private:
  std::string db;
  std::string who;
};

}  // namespace dbtest

#endif
