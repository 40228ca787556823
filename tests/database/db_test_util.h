// Helpers shared by the database client tests: the fixture's address, an admin connection
// for arranging and checking rows, and the default settings file of the source tree.
#ifndef VDZ_TESTS_DB_TEST_UTIL_H
#define VDZ_TESTS_DB_TEST_UTIL_H

#include <libpq-fe.h>

#include <fstream>
#include <string>

#include "CClientEnvironment.h"
#include "DefaultSettingsPath.h"
#include "pg_fixture.h"

namespace dbtest {

// A value of the default settings file of the source tree (tests never spell a default
// password themselves).
inline std::string defaultSetting(const std::string& key) {
  std::ifstream in(std::string(VDZ_SOURCE_DIR) + "/etc/client.ini");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return std::string();
}

// Makes the library read its default settings from the source tree's file.
inline void useSourceDefaults() { vdz::setDefaultIniPath(VDZ_SOURCE_DIR "/etc/client.ini"); }

inline std::string host() { return vdz_test::pgHost(); }
inline std::string port() { return vdz_test::pgPort(); }

// Superuser connection over the fixture's socket.
class Admin {
 public:
  explicit Admin(const std::string& db = "index")
      : c(PQconnectdb(vdz_test::pgAdminConnInfo(db).c_str())) {}
  ~Admin() { PQfinish(c); }
  bool ok() const { return PQstatus(c) == CONNECTION_OK; }
  // Runs a statement; the first field of the first row, or "" (and "ERROR" on failure).
  std::string one(const std::string& sql) {
    PGresult* r = PQexec(c, sql.c_str());
    std::string out;
    ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
      out = "ERROR";
    } else if (PQntuples(r) > 0 && PQnfields(r) > 0) {
      out = PQgetvalue(r, 0, 0);
    }
    PQclear(r);
    return out;
  }
  long count(const std::string& sql) { return std::stol("0" + one(sql)); }

 private:
  PGconn* c;
};

}  // namespace dbtest

#endif
