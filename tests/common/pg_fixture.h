// Access to the shared PostgreSQL test cluster started by tests/pg/pg_fixture.sh.
#ifndef VDZ_TESTS_PG_FIXTURE_H
#define VDZ_TESTS_PG_FIXTURE_H

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace vdz_test {

// The fixture's state file as KEY=VALUE pairs (DIR, HOST, PORT, SOCKET, GEN_PASSWORD);
// empty when the test runs without the fixture.
inline std::map<std::string, std::string> pgState() {
  std::map<std::string, std::string> out;
  const char* path = std::getenv("VDZ_PG_STATE");
  if (!path) return out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

inline std::string pgHost() { return pgState()["HOST"]; }
inline std::string pgPort() { return pgState()["PORT"]; }
inline std::string pgGeneratedPassword() { return pgState()["GEN_PASSWORD"]; }

// A libpq connection string for the admin socket (trust, superuser "postgres").
inline std::string pgAdminConnInfo(const std::string& db = "postgres") {
  auto s = pgState();
  return "host=" + s["SOCKET"] + " port=" + s["PORT"] + " user=postgres dbname=" + db;
}

}  // namespace vdz_test

#endif
