// A setup client on the fixture's setup database that records every statement it sends.
#ifndef VDZ_TESTS_RECORDING_SETUP_H
#define VDZ_TESTS_RECORDING_SETUP_H

#include <string>
#include <vector>

#include "CSetupDBComm.h"
#include "db_test_util.h"

namespace dbtest {

class RecordingSetup : public CSetupDBComm {
 public:
  pg_result* ExecSql(const char* sql) override {
    calls.push_back(sql);
    timeouts.push_back(statementTimeout);
    return CSetupDBComm::ExecSql(sql);
  }
  pg_result* ExecSql(const char* sql, int timeout) override {
    calls.push_back(sql);
    timeouts.push_back(timeout);
    return CSetupDBComm::ExecSql(sql, timeout);
  }
  int connect(const char* database = "setup") {
    std::string pw = defaultSetting("RETRIEVE_DB_PASSWORD");
    return Open(host().c_str(), port().c_str(), database, "tkv", pw.c_str());
  }
  // The statements sent since the last call, one a line.
  std::string sent() {
    std::string out;
    for (const auto& s : calls) {
      if (!out.empty()) out += '\n';
      out += s;
    }
    calls.clear();
    timeouts.clear();
    return out;
  }
  std::vector<std::string> calls;
  std::vector<int> timeouts;  // 60 (the statement time-out) for the untimed form
};

}  // namespace dbtest

#endif
