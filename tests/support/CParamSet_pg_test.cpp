// The array form of a parameter set is sent as one SQL string literal: a quote inside a
// value must not end it.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <memory>
#include <string>

#include "CParamSet.h"
#include "pg_fixture.h"

namespace {

struct Conn {
  Conn() : c(PQconnectdb(vdz_test::pgAdminConnInfo().c_str())) {}
  ~Conn() { PQfinish(c); }
  PGconn* c;
};

std::string scalar(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  std::string out = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1
                        ? PQgetvalue(r, 0, 0)
                        : std::string("<") + PQresultErrorMessage(r) + ">";
  PQclear(r);
  return out;
}

TEST(CParamSetPg, QuoteInAValueStaysInsideOneStatement) {
  ASSERT_FALSE(vdz_test::pgHost().empty()) << "fixture state missing";
  Conn conn;
  ASSERT_EQ(PQstatus(conn.c), CONNECTION_OK) << PQerrorMessage(conn.c);
  EXPECT_EQ(scalar(conn.c, "SHOW standard_conforming_strings"), "on");
  PQclear(PQexec(conn.c, "CREATE TEMP TABLE t (params text[])"));

  for (const char* evil : {"x';DROP TABLE t;--", "x'", "'';DROP TABLE t;--'", "\\'"}) {
    SCOPED_TRACE(evil);
    CParamSet set;
    set.AddParam("evil", evil);
    set.AddParam("n", 5);
    std::unique_ptr<char[]> literal(set.GetStringForDB());
    ASSERT_TRUE(literal);
    PGresult* r =
        PQexec(conn.c, (std::string("INSERT INTO t VALUES (") + literal.get() + ")").c_str());
    EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQresultErrorMessage(r);
    PQclear(r);
    EXPECT_EQ(scalar(conn.c, "SELECT count(*) FROM t"), "1");

    // What the database hands back reads into the same parameters (the array form has
    // no escapes, so a backslash is the database's escape, not part of the value).
    EXPECT_EQ(scalar(conn.c, "SELECT to_regclass('t') IS NOT NULL"), "t");
    if (std::string(evil).find('\\') != std::string::npos) {
      PQclear(PQexec(conn.c, "DELETE FROM t"));
      continue;
    }
    std::string stored = scalar(conn.c, "SELECT params::text FROM t");
    CParamSet back;
    ASSERT_TRUE(back.PutStringFormDB(stored.c_str())) << stored;
    char* v = nullptr;
    ASSERT_TRUE(back.GetParam("evil", &v));
    EXPECT_STREQ(v, evil);
    delete[] v;
    int n = 0;
    EXPECT_TRUE(back.GetParam("n", &n));
    EXPECT_EQ(n, 5);
    PQclear(PQexec(conn.c, "DELETE FROM t"));
  }
}

}  // namespace
