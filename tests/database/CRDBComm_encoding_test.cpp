// Client encodings in which a character may end in the byte of a backslash (0x5c). The
// library writes some literals without a connection (array texts, texts of values and
// parameter sets), doubling quotes and backslashes byte by byte; in such an encoding the
// doubled backslash pairs with the character before it, and with backslash_quote on the
// quote after it ends the literal early. Sessions in these encodings are refused.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "CRDBComm.h"
#include "CRDBres.h"
#include "db_test_util.h"

namespace {

// "表" in SJIS: lead byte 0x95, trail byte 0x5c. An array text of it and of the next
// element reads, in an SJIS session, as one element ending in an escaped quote, followed
// by a DELETE of every kept row.
std::string arrayStatement() {
  std::vector<std::string> elements = {"\x95\x5c", "]; DELETE FROM db_kept_rows; --"};
  char* arr = CRDBres::elementsToArrayString(&elements);
  std::string sql = std::string("SELECT ") + (arr ? arr : "") + ";";
  delete[] arr;
  return sql;
}

long keptRows() {
  dbtest::Admin admin;
  return admin.count("SELECT count(*) FROM db_kept_rows;");
}

void restoreKeptRows() {
  dbtest::Admin admin;
  admin.one("DELETE FROM db_kept_rows;");
  admin.one("INSERT INTO db_kept_rows VALUES ('first'), ('second'), ('third');");
}

// PGCLIENTENCODING for the life of one case.
class ClientEncodingEnv {
 public:
  explicit ClientEncodingEnv(const char* value) {
    if (value) setenv("PGCLIENTENCODING", value, 1);
  }
  ~ClientEncodingEnv() { unsetenv("PGCLIENTENCODING"); }
};

int openAs(CRDBComm& c, const std::string& user, const std::string& password) {
  return c.Open(dbtest::host().c_str(), dbtest::port().c_str(), "index", user.c_str(),
                password.c_str());
}

std::string sitePassword() { return dbtest::defaultSetting("RETRIEVE_DB_PASSWORD"); }

TEST(CRDBCommEncoding, sessions_whose_characters_may_end_in_a_backslash_byte_are_refused) {
  const std::string probe = vdz_test::pgGeneratedPassword();
  const struct {
    const char* user;
    std::string password;
    const char* env;      // PGCLIENTENCODING, or null
    const char* refused;  // the encoding named in the refusal, or null when accepted
  } cases[] = {
      {"db_sjis_probe", probe, nullptr, "SJIS"},  // the role's own setting
      {"tkv", sitePassword(), "SJIS", "SJIS"},
      {"tkv", sitePassword(), "SHIFT_JIS_2004", "SHIFT_JIS_2004"},
      {"tkv", sitePassword(), "BIG5", "BIG5"},
      {"tkv", sitePassword(), "GBK", "GBK"},
      {"tkv", sitePassword(), "UHC", "UHC"},
      {"tkv", sitePassword(), "GB18030", "GB18030"},
      {"tkv", sitePassword(), "JOHAB", "JOHAB"},
      {"tkv", sitePassword(), nullptr, nullptr},  // the database's UTF8
      {"tkv", sitePassword(), "LATIN1", nullptr},
      {"tkv", sitePassword(), "EUC_JP", nullptr},  // no trail byte below 0x80
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.user) + " " + (k.env ? k.env : "(no PGCLIENTENCODING)"));
    ClientEncodingEnv env(k.env);
    CRDBComm c;
    int rc = openAs(c, k.user, k.password);
    if (!k.refused) {
      EXPECT_EQ(rc, 0) << c.getErrorMessage();
      EXPECT_TRUE(c.IsOpen());
      continue;
    }
    EXPECT_EQ(rc, -1);
    EXPECT_FALSE(c.IsOpen());
    EXPECT_EQ(c.getLastStatus(), -94);
    EXPECT_STREQ(c.getErrorSql(), "CRDBComm::Open");
    EXPECT_EQ(std::string(c.getErrorMessage()),
              std::string("Client encoding ") + k.refused +
                  " refused: its characters may end in the byte of a backslash, which the "
                  "library's SQL literals cannot allow for.");
  }
}

TEST(CRDBCommEncoding, an_array_text_ending_in_a_backslash_trail_byte_leaves_the_rows) {
  restoreKeptRows();
  ASSERT_EQ(keptRows(), 3);
  CRDBComm c;
  if (openAs(c, "db_sjis_probe", vdz_test::pgGeneratedPassword()) == 0) {
    PQclear(c.ExecSql(arrayStatement().c_str()));
    ADD_FAILURE() << "an SJIS session was opened";
  }
  EXPECT_EQ(keptRows(), 3);
  restoreKeptRows();
}

TEST(CRDBCommEncoding, a_session_switched_to_sjis_sends_nothing_but_rollback) {
  restoreKeptRows();
  for (bool timed : {false, true}) {
    SCOPED_TRACE(timed ? "timed" : "blocking");
    CRDBComm c;
    ASSERT_EQ(openAs(c, "tkv", sitePassword()), 0) << c.getErrorMessage();
    auto exec = [&](const std::string& sql) {
      return timed ? c.ExecSql(sql.c_str(), 10) : c.ExecSql(sql.c_str());
    };
    PGresult* set = exec("SET backslash_quote = on; SET client_encoding = 'SJIS';");
    ASSERT_NE(set, nullptr) << c.getErrorMessage();
    PQclear(set);
    const std::string sql = arrayStatement();
    EXPECT_EQ(exec(sql), nullptr);
    EXPECT_EQ(c.getLastStatus(), -94);
    EXPECT_EQ(std::string(c.getErrorSql()), sql);
    EXPECT_NE(std::string(c.getErrorMessage()).find("Client encoding SJIS refused"),
              std::string::npos);
    EXPECT_EQ(keptRows(), 3);
    PGresult* rollback = exec("ROLLBACK;");
    EXPECT_NE(rollback, nullptr) << c.getErrorMessage();
    PQclear(rollback);
  }
  restoreKeptRows();
}

}  // namespace
