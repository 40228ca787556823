// Ending a client's server session from outside, as a server restart or an administrator
// does: at once, or just before the client sends a chosen statement.
#ifndef VDZ_TESTS_SESSION_KILLER_H
#define VDZ_TESTS_SESSION_KILLER_H

#include <libpq-fe.h>

#include <chrono>
#include <string>
#include <thread>

#include "db_test_util.h"

namespace dbtest {

// Ends the server session `pid` and waits until the server has let it go (for up to 30 s, a
// hang guard).
inline void terminateBackend(Admin& admin, const std::string& pid) {
  admin.one("SELECT pg_terminate_backend(" + pid + ")");
  for (int i = 0; i < 1500; ++i) {
    if (admin.count("SELECT count(*) FROM pg_stat_activity WHERE pid=" + pid) == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A client whose session is ended just before it sends `killBefore` through its
// ExecSql(const char*), once; `killed` tells whether that happened.
template <typename Client>
class SessionKiller : public Client {
 public:
  using Client::Client;
  pg_result* ExecSql(const char* sql) override {
    if (!killBefore.empty() && killBefore == sql && this->conn) {
      killBefore.clear();
      terminateBackend(admin, std::to_string(PQbackendPID(this->conn)));
      killed = true;
    }
    return Client::ExecSql(sql);
  }
  std::string killBefore;
  bool killed = false;
  Admin admin;
};

}  // namespace dbtest

#endif
