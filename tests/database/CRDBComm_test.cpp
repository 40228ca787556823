// The connection class against the fixture: opening, timed and blocking statements,
// resets, transactions across a lost session, and the array and literal texts against the
// server's own reading.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CRDBComm.h"
#include "CRDBres.h"
#include "db_test_util.h"
#include "session_killer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs the connection class against a live server, with a second, administrative session that ends
// backends, switches logins and counts rows. Whether a connection was kept or replaced is read
// from the server process number before and after a statement. The transaction test runs once with
// blocking and once with timed statements, through a subclass that overrides the virtual ExecSql.
// The last tests send array and literal texts to the server and compare what it reads with what
// went in. Some tests change a role's login right or the shared rows, and put them back at the
// end.
std::string sitePassword() { return dbtest::defaultSetting("RETRIEVE_DB_PASSWORD"); }

// Turns Open's 0 for success into true, so the result can stand directly in an assertion.
bool openAs(CRDBComm& c, const std::string& user, const std::string& password,
            const char* db = "index") {
  return c.Open(dbtest::host().c_str(), dbtest::port().c_str(), db, user.c_str(),
                password.c_str()) == 0;
}

// This is itself a timed statement, so it also carries out a reset left pending by an earlier
// time-out and then reports the new session. A failure gives "none", which no process number
// equals.
std::string backendPid(CRDBComm& c) {
  CRDBres r(c.ExecSql("select pg_backend_pid();", 10));
  return r.status == 0 && r.GetLines() == 1 ? r.GetValue(0, 0) : std::string("none");
}

void terminate(dbtest::Admin& admin, const std::string& pid) {
  dbtest::terminateBackend(admin, pid);
}

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

TEST(CRDBCommOpen, wrong_password_gives_minus_one_without_the_password_in_the_error) {
  CRDBComm c;
  const std::string wrong = "not-the-password-" + vdz_test::pgGeneratedPassword();
  EXPECT_FALSE(openAs(c, "tkv", wrong));
  EXPECT_FALSE(c.IsOpen());
  EXPECT_STREQ(c.getErrorSql(), "CRDBComm::Open");
  EXPECT_NE(std::string(c.getErrorMessage()), "");
  EXPECT_EQ(std::string(c.getErrorMessage()).find(wrong), std::string::npos);
  // The same object can be opened again after a refusal, and success clears the old error message.
  EXPECT_TRUE(openAs(c, "tkv", sitePassword()));
  EXPECT_TRUE(c.IsOpen());
  EXPECT_STREQ(c.getErrorMessage(), "");
}

TEST(CRDBCommExec, statements_without_a_connection) {
  CRDBComm c;
  EXPECT_EQ(c.ExecSql("select 1;"), nullptr);
  EXPECT_STREQ(c.getErrorMessage(), " PGconn is NULL.");
  EXPECT_EQ(c.getLastStatus(), 0);  // the blocking form leaves the status
  EXPECT_EQ(c.ExecSql("select 1;", 5), nullptr);
  // The timed form does set a status, -90 for no connection, and keeps the statement text for the
  // error report.
  EXPECT_EQ(c.getLastStatus(), -90);
  EXPECT_STREQ(c.getErrorSql(), "select 1;");
  EXPECT_EQ(c.EscapeLiteral("x", 1), nullptr);
  EXPECT_EQ(c.IsOpenWithQuery(), 0);
}

TEST(CRDBCommExec, time_outs_in_milliseconds_and_seconds) {
  CRDBComm c;
  ASSERT_TRUE(openAs(c, "tkv", sitePassword()));
  // A negative time-out counts milliseconds, a positive one seconds. So 20 must outlast a sleep of
  // 0.2 s, which 20 ms would not, and -100 must end before a sleep of 0.5 s, which 100 s would
  // not.
  const struct {
    int timeout;
    const char* sql;
    bool ok;
    double maxSeconds;
  } cases[] = {
      // The outcome tells the unit of each time-out; the limits are generous, and a
      // statement far longer than them shows that a time-out ends the wait by itself.
      {-1, "select pg_sleep(0.3);", false, 10},    // one 10 ms poll
      {-100, "select pg_sleep(0.5);", false, 10},  // ten polls
      {-1, "select pg_sleep(60);", false, 10},     // given up at the time-out, not at the end
      {20, "select pg_sleep(0.2);", true, 15},
      {-20000, "select pg_sleep(0.05);", true, 15},
      {0, "select 42;", true, 15},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.timeout) + " " + k.sql);
    // Taken anew in each case: after a case that timed out, this call performs the reset, so the
    // number belongs to the session the next statement will use.
    std::string before = backendPid(c);
    auto t0 = Clock::now();
    PGresult* r = c.ExecSql(k.sql, k.timeout);
    double took = seconds(t0);
    EXPECT_LT(took, k.maxSeconds);
    if (k.ok) {
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(c.getLastStatus(), PGRES_TUPLES_OK);
      PQclear(r);
      // The same process number shows that a statement finished in time leaves the session alone.
      EXPECT_EQ(backendPid(c), before);
    } else {
      EXPECT_EQ(r, nullptr);
      EXPECT_EQ(c.getLastStatus(), -999);
      EXPECT_STREQ(c.getErrorMessage(), "Timeout in ExecSql.");
      EXPECT_STREQ(c.getErrorSql(), k.sql);
      // the next timed statement runs on a reset connection
      EXPECT_NE(backendPid(c), before);
    }
  }
}

TEST(CRDBCommExec, failed_reset_after_a_time_out_drops_the_connection) {
  dbtest::Admin admin;
  ASSERT_TRUE(admin.ok());
  CRDBComm c;
  ASSERT_TRUE(openAs(c, "db_reset_probe", vdz_test::pgGeneratedPassword()));
  EXPECT_EQ(c.ExecSql("select pg_sleep(0.3);", -1), nullptr);
  EXPECT_EQ(c.getLastStatus(), -999);
  // NOLOGIN refuses new sessions but does not end those already open, so it is only the
  // reconnection that fails. It has to come after the time-out, which leaves the reset to the next
  // statement.
  admin.one("ALTER ROLE db_reset_probe NOLOGIN");
  EXPECT_EQ(c.ExecSql("select 1;", 5), nullptr);
  // The failed reset is reported once as CONNECTION_BAD and the handle is given up. From then on
  // the statement finds no connection at all and gives -90.
  EXPECT_EQ(c.getLastStatus(), CONNECTION_BAD);
  EXPECT_FALSE(c.IsOpen());
  EXPECT_EQ(c.ExecSql("select 1;", 5), nullptr);
  EXPECT_EQ(c.getLastStatus(), -90);
  // Other tests log in with this role too, so its login right must be given back.
  admin.one("ALTER ROLE db_reset_probe LOGIN");
}

TEST(CRDBCommExec, lost_server_gives_up_after_the_send_retries) {
  dbtest::Admin admin;
  ASSERT_TRUE(admin.ok());
  CRDBComm c;
  ASSERT_TRUE(openAs(c, "db_reset_probe", vdz_test::pgGeneratedPassword()));
  // The login is taken away before the session is ended. In the other order a retry could
  // reconnect and the statement would succeed.
  admin.one("ALTER ROLE db_reset_probe NOLOGIN");
  terminate(admin, backendPid(c));
  // The first statement meets the closed session (reading or sending fails); once the
  // handle is bad every send fails, each retry's reconnection is refused, and after ten
  // retries 200 ms apart the statement gives up.
  EXPECT_EQ(c.ExecSql("select 1;", 5), nullptr);
  // The status depends on when the loss is noticed: -91 means the retries were already used up,
  // otherwise a second statement is needed to reach them.
  int first = c.getLastStatus();
  if (first != -91) {
    EXPECT_TRUE(first == -92 || first == PGRES_FATAL_ERROR) << first;
    auto t0 = Clock::now();
    EXPECT_EQ(c.ExecSql("select 1;", 5), nullptr);
    EXPECT_EQ(c.getLastStatus(), -91);
    EXPECT_STREQ(c.getErrorSql(), "PQsendQuery");
    // Ten waits of 200 ms make 2.0 s; the limit of 1.9 leaves a little room for the clock.
    EXPECT_GT(seconds(t0), 1.9);
  }
  admin.one("ALTER ROLE db_reset_probe LOGIN");
  // Giving up on sending keeps the handle, so IsOpen stays true, unlike after a failed reset.
  EXPECT_TRUE(c.IsOpen());
}

TEST(CRDBCommExec, statement_errors_are_sent_once_timed_and_twice_blocking) {
  dbtest::Admin admin;
  ASSERT_TRUE(admin.ok());
  CRDBComm c;
  ASSERT_TRUE(openAs(c, "tkv", sitePassword()));
  // A sequence set with is_called false shows last_value 1 before its first use, so that state is
  // counted as 0. A sequence keeps its advance when the statement fails, which makes it fit for
  // counting failed sends.
  auto sent = [&] {
    return admin.count(
        "SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM db_test_fail_count");
  };
  admin.one("SELECT setval('db_test_fail_count', 1, false)");
  const char* sql = "select db_test_fail();";
  EXPECT_EQ(c.ExecSql(sql, 10), nullptr);
  EXPECT_EQ(sent(), 1);
  EXPECT_EQ(c.getLastStatus(), PGRES_FATAL_ERROR);
  EXPECT_EQ(std::string(c.getErrorMessage()).rfind("ERROR:", 0), 0u);
  EXPECT_STREQ(c.getErrorSql(), sql);
  EXPECT_EQ(c.ExecSql(sql), nullptr);
  // One timed send and two blocking ones make 3.
  EXPECT_EQ(sent(), 3);
  EXPECT_EQ(c.getLastStatus(), PGRES_FATAL_ERROR);
}

// A client whose statements all go the timed way, as the index client's do.
class TimedComm : public CRDBComm {
 public:
  // The base class sends its transaction statements through this virtual form, so they become
  // timed as well. The qualified name is needed because this override hides the two-argument form.
  PGresult* ExecSql(const char* sql) override { return CRDBComm::ExecSql(sql, 10); }
};

// Each part ends the session at a different point and counts the rows from the administrative
// session, which sees committed rows only.
template <typename Comm>
void transactionAcrossLostSession() {
  dbtest::Admin admin;
  ASSERT_TRUE(admin.ok());
  admin.one("DELETE FROM db_test_rows");
  Comm c;
  ASSERT_TRUE(openAs(c, "tkv", sitePassword()));
  ASSERT_EQ(c.TransactionStart(), 0);
  PGresult* r = c.ExecSql("insert into db_test_rows values ('A');");
  ASSERT_NE(r, nullptr);
  PQclear(r);
  terminate(admin, backendPid(c));
  // After a reset the new session has no open transaction, so B would be committed on its own
  // while A is lost. It is refused with -93 instead, and so is C, until the transaction is ended.
  EXPECT_EQ(c.ExecSql("insert into db_test_rows values ('B');"), nullptr);
  EXPECT_EQ(c.getLastStatus(), -93);
  EXPECT_STREQ(c.getErrorMessage(), "Connection reset inside a transaction.");
  EXPECT_EQ(c.ExecSql("insert into db_test_rows values ('C');"), nullptr);
  // The end reports -7, so the caller learns that nothing was committed. The server rolled back A
  // when its session ended.
  EXPECT_EQ(c.TransactionEnd(), -7);
  EXPECT_EQ(admin.count("SELECT count(*) FROM db_test_rows"), 0);
  // the failed end left the transaction: the new session is used again at once
  r = c.ExecSql("insert into db_test_rows values ('D');");
  ASSERT_NE(r, nullptr) << c.getErrorMessage();
  PQclear(r);
  EXPECT_EQ(admin.count("SELECT count(*) FROM db_test_rows WHERE tag='D'"), 1);
  // D went in outside a transaction and is already committed, so the rollback succeeds but has
  // nothing to undo.
  EXPECT_EQ(c.Rollback(), 0);
  EXPECT_EQ(admin.count("SELECT count(*) FROM db_test_rows WHERE tag='D'"), 1);
  // the same for the write pattern's own transaction, whose COMMIT fails
  ASSERT_EQ(c.Begin(), 0);
  r = c.ExecSql("insert into db_test_rows values ('F');");
  ASSERT_NE(r, nullptr);
  PQclear(r);
  terminate(admin, backendPid(c));
  // Here COMMIT is the first statement to meet the lost session. Sent again on a new session it
  // would succeed with nothing to commit, so it must fail rather than hide the loss of F.
  EXPECT_EQ(c.Commit(), -7);
  EXPECT_EQ(admin.count("SELECT count(*) FROM db_test_rows WHERE tag='F'"), 0);
  r = c.ExecSql("insert into db_test_rows values ('G');");
  ASSERT_NE(r, nullptr) << c.getErrorMessage();
  PQclear(r);
  EXPECT_EQ(admin.count("SELECT count(*) FROM db_test_rows WHERE tag='G'"), 1);
  // outside a transaction a lost session is reset and the statement sent again, once
  terminate(admin, backendPid(c));
  r = c.ExecSql("insert into db_test_rows values ('E');");
  ASSERT_NE(r, nullptr) << c.getErrorMessage();
  PQclear(r);
  EXPECT_EQ(admin.count("SELECT count(*) FROM db_test_rows WHERE tag='E'"), 1);
  admin.one("DELETE FROM db_test_rows");
}

TEST(CRDBCommTransaction, lost_session_inside_a_transaction_commits_nothing_blocking) {
  transactionAcrossLostSession<CRDBComm>();
}

TEST(CRDBCommTransaction, lost_session_inside_a_transaction_commits_nothing_timed) {
  transactionAcrossLostSession<TimedComm>();
}

// Records the statements a client sends through its blocking form.
class RecordingComm : public CRDBComm {
 public:
  std::vector<std::string> sent;
  PGresult* ExecSql(const char* sql) override {
    // Recorded before it is passed on, so a statement that fails is listed as well.
    sent.push_back(sql);
    return CRDBComm::ExecSql(sql);
  }
};

TEST(CRDBCommTransaction, explicit_transaction_swallows_begin_and_commit) {
  RecordingComm c;
  ASSERT_TRUE(openAs(c, "tkv", sitePassword()));
  ASSERT_EQ(c.TransactionStart(), 0);
  EXPECT_EQ(c.Begin(), 0);
  EXPECT_EQ(c.Commit(), 0);
  EXPECT_EQ(c.TransactionEnd(), 0);
  EXPECT_EQ(c.Rollback(), 0);
  // Five calls give three statements: Begin and Commit inside the explicit transaction return 0
  // without sending anything. Rollback is sent even though the transaction has already ended.
  std::vector<std::string> want = {"START TRANSACTION READ WRITE;", "COMMIT", "ROLLBACK;"};
  EXPECT_EQ(c.sent, want);
}

TEST(CRDBCommOracle, server_printed_arrays_read_back) {
  CRDBComm c;
  ASSERT_TRUE(openAs(c, "tkv", sitePassword()));
  CRDBres r(
      c.ExecSql("select ARRAY[1,-2,30]::int[]::text, ARRAY['a','b c','']::text[]::text, "
                "'{}'::int[]::text;"));
  ASSERT_EQ(r.status, 0);
  std::vector<int> ints;
  EXPECT_EQ(CRDBres::arrayElementToInt(r.GetValue(0, 0), &ints), 3);
  EXPECT_EQ(ints, (std::vector<int>{1, -2, 30}));
  std::vector<std::string> texts;
  EXPECT_EQ(CRDBres::arrayElementToString(r.GetValue(0, 1), &texts), 3);
  // The elements keep the quotes the server prints: b c comes back as "b c" with its quotes, and
  // the empty text as two quote characters.
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "\"b c\"", "\"\""}));
  ints.clear();
  EXPECT_EQ(CRDBres::arrayElementToInt(r.GetValue(0, 2), &ints), 0);
}

TEST(CRDBCommOracle, array_constructor_reads_back_whatever_the_string_mode) {
  CRDBComm c;
  ASSERT_TRUE(openAs(c, "tkv", sitePassword()));
  std::vector<std::string> elements = {
      "plain",   "O'Brien", "x' OR '1'='1", "a';DROP TABLE site;--", "back\\slash", "\"",
      "two\\\\", "",        "end'"};
  char* arr = CRDBres::elementsToArrayString(&elements);
  // In a plain literal a backslash is an ordinary character with the mode on and an escape with it
  // off. One array text, built once, has to give the same elements in both.
  for (const char* mode : {"on", "off"}) {
    SCOPED_TRACE(mode);
    PQclear(c.ExecSql((std::string("SET standard_conforming_strings = ") + mode + ";").c_str()));
    // The ordinality column keeps the element order, without which the comparison by index would
    // not be valid.
    std::string sql = std::string("select x from unnest((") + arr +
                      ")::text[]) with ordinality "
                      "as t(x, n) order by n;";
    CRDBres r(c.ExecSql(sql.c_str()));
    ASSERT_EQ(r.status, 0) << c.getErrorMessage();
    ASSERT_EQ(r.GetLines(), static_cast<int>(elements.size()));
    for (int i = 0; i < r.GetLines(); ++i) EXPECT_EQ(r.GetValue(i, 0), elements[i]);
  }
  delete[] arr;
  // One element contains a DROP TABLE for site, so the table must still answer after both passes.
  CRDBres t(c.ExecSql("select count(*) from site;"));
  EXPECT_EQ(t.status, 0);
}

TEST(CRDBCommOracle, escaped_literal_reads_back) {
  CRDBComm c;
  ASSERT_TRUE(openAs(c, "tkv", sitePassword()));
  const char* texts[] = {"plain", "O'Brien", "a\\b", "a';DROP TABLE site;--"};
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    // The result already includes the surrounding quotes, so the statement adds none. It is
    // released with the class's own function, not with delete[].
    char* q = c.EscapeLiteral(t, std::strlen(t));
    ASSERT_NE(q, nullptr);
    CRDBres r(c.ExecSql((std::string("select ") + q + ";").c_str()));
    CRDBComm::EscapeLiteralFreeMem(q);
    ASSERT_EQ(r.status, 0);
    EXPECT_STREQ(r.GetValue(0, 0), t);
  }
}

TEST(CRDBCommOpen, is_open_with_query_reconnects_a_lost_session) {
  dbtest::Admin admin;
  CRDBComm c;
  ASSERT_TRUE(openAs(c, "tkv", sitePassword()));
  std::string pid = backendPid(c);
  terminate(admin, pid);
  // The loss shows once libpq has read the server's farewell and the end of the stream.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c.IsOpenWithQuery(), 1);
  EXPECT_TRUE(c.IsOpen());
  // A new process number proves a real reconnection, not just a handle that still looks open.
  EXPECT_NE(backendPid(c), pid);
}

}  // namespace
