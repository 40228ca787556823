// The shared PostgreSQL fixture checks passwords on TCP and is reachable as configured.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include "pg_fixture.h"

namespace {

// An accepted login is the only true result. The quotes around the password keep an empty one well
// formed in the connection string.
bool connects(const std::string& user, const std::string& password) {
  std::string info = "host=" + vdz_test::pgHost() + " port=" + vdz_test::pgPort() +
                     " dbname=postgres user=" + user + " password='" + password + "'" +
                     " connect_timeout=10";
  PGconn* c = PQconnectdb(info.c_str());
  bool ok = PQstatus(c) == CONNECTION_OK;
  // PQconnectdb hands back an object for a failed login too, so both outcomes need PQfinish.
  PQfinish(c);
  return ok;
}

TEST(PgFixture, generated_password_is_accepted_and_a_wrong_one_refused) {
  ASSERT_FALSE(vdz_test::pgHost().empty()) << "fixture state missing";
  const std::string gen = vdz_test::pgGeneratedPassword();
  ASSERT_FALSE(gen.empty());
  // The accepted login comes first: it shows the server is reachable, so the refusals below are
  // about the password.
  EXPECT_TRUE(connects("fixture_probe", gen));
  EXPECT_FALSE(connects("fixture_probe", gen + "x"));
  EXPECT_FALSE(connects("fixture_probe", ""));
}

TEST(PgFixture, superuser_cannot_log_in_over_tcp_without_password) {
  EXPECT_FALSE(connects("postgres", ""));
}

}  // namespace
