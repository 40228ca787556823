// New ids, version numbers, new setup rows and shot-history writes of the setup client on
// the write database setup_w.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "CMiscData.h"
#include "CParamSet.h"
#include "CSetupDBComm.h"
#include "setup_w_fixture.h"

namespace {

using dbtest::RecordingSetup;

using SetupRegTest = dbtest::SetupWriteTest;
using dbtest::intValue;
using dbtest::textValue;

// The exclusive lock is taken before max() is read and held until the commit. Without it two
// clients could read the same maximum and both insert the same next id. On an empty table max()
// gives null and the first id is 1; otherwise it is the maximum plus 1.
TEST_F(SetupRegTest, new_ids_lock_the_id_table_and_insert_the_next_id) {
  int id = -5;
  char text[] = "dfe 'one'";
  EXPECT_EQ(db.get_dfe_new_id(text, 3, &id), 0);
  EXPECT_EQ(id, 1);  // empty table
  EXPECT_EQ(db.sent(),
            "START TRANSACTION READ WRITE;\n"
            "LOCK TABLE id_dfe IN ACCESS EXCLUSIVE MODE;\n"
            "SELECT max(dfe_id) FROM id_dfe;\n"
            "INSERT INTO id_dfe VALUES (1,3,'dfe ''one''');\n"
            "COMMIT");
  EXPECT_EQ(admin.one("SELECT text FROM id_dfe WHERE dfe_id=1 AND number=3"), "dfe 'one'");
  char mod[] = "mod";
  EXPECT_EQ(db.get_module_new_id(mod, 2, &id), 0);
  EXPECT_EQ(id, 42);
  EXPECT_EQ(db.sent(),
            "START TRANSACTION READ WRITE;\n"
            "LOCK TABLE id_module IN ACCESS EXCLUSIVE MODE;\n"
            "SELECT max(module_id) FROM id_module;\n"
            "INSERT INTO id_module VALUES (42,2,'mod');\n"
            "COMMIT");
  // The arguments are stored in reverse order: 11 is the first argument but goes into the last
  // column, as the read-back below confirms.
  EXPECT_EQ(db.get_channel_new_id(11, 22, &id), 0);
  EXPECT_EQ(id, 8);
  EXPECT_EQ(db.sent(),
            "START TRANSACTION READ WRITE;\n"
            "LOCK TABLE id_channel IN ACCESS EXCLUSIVE MODE;\n"
            "SELECT max(channel_id) FROM id_channel;\n"
            "INSERT INTO id_channel VALUES (8,22,11);\n"
            "COMMIT");
  EXPECT_EQ(admin.one("SELECT second || ',' || first FROM id_channel WHERE channel_id=8"), "22,11");

  // A failing insert rolls back; the id was stored before it was sent.
  ASSERT_EQ(admin.one("REVOKE INSERT ON id_channel FROM tkv"), "");
  id = -5;
  // The output already holds 9 although no row with that id exists, so only the return value tells
  // whether the id may be used.
  EXPECT_EQ(db.get_channel_new_id(1, 2, &id), -9);
  ASSERT_EQ(admin.one("GRANT INSERT ON id_channel TO tkv"), "");
  EXPECT_EQ(id, 9);
  EXPECT_EQ(db.calls.back(), "ROLLBACK;");
  db.sent();
  EXPECT_EQ(admin.one("SELECT count(*) FROM id_channel"), "2");
  // The lock is gone with the transaction: another client can take the next id.
  RecordingSetup other;
  ASSERT_EQ(other.connect("setup_w"), 0);
  EXPECT_EQ(other.get_channel_new_id(1, 2, &id), 0);
  // The rolled back id was not used up: the table still ends at 8, so the next client gets 9.
  EXPECT_EQ(id, 9);
}

TEST_F(SetupRegTest, version_numbers_follow_the_highest_one) {
  int n = -5;
  // The new version is the highest stored one plus 1, here 2 + 1 = 3, and 1 where there is none,
  // as for diagnostic 77. Nothing is locked or reserved by these calls.
  EXPECT_EQ(db.get_diag_new_history(10001, &n), 0);
  EXPECT_EQ(db.sent(), "SELECT max(n_history) FROM diagnostics where diag_id=10001;");
  EXPECT_EQ(n, 3);
  EXPECT_EQ(db.get_diag_new_history(77, &n), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(db.get_dfe_new_history(1, &n), 0);
  EXPECT_EQ(db.sent(),
            "SELECT max(n_history) FROM diagnostics where diag_id=77;\n"
            "SELECT max(n_history) FROM digitizerfrontend where dfe_id=1;");
  EXPECT_EQ(db.get_module_new_history(41, &n), 0);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(db.get_channel_new_history(7, &n), 0);
  EXPECT_EQ(db.sent(),
            "SELECT max(n_history) FROM module where module_id=41;\n"
            "SELECT max(n_history) FROM channel where channel_id=7;");
  n = -5;
  char two[] = "SELECT 1, 2";
  // The statement must answer with a single column: two columns give -2, a statement that fails
  // gives -9, and n keeps its -5 both times.
  EXPECT_EQ(db.get_common_new_history(0, &n, two), -2);
  char bad[] = "SELECT max(n_history) FROM nowhere";
  EXPECT_EQ(db.get_common_new_history(0, &n, bad), -9);
  EXPECT_EQ(n, -5);
}

TEST_F(SetupRegTest, new_setup_rows_take_the_next_version_and_now) {
  // The first value is the id. The second and third only hold places: the call replaces them with
  // the new version and 'now', so the row must contain them or the later columns would be
  // overwritten.
  CInsertData row;
  row.setTableName("module");
  row.values.push_back(intValue(41));
  row.values.push_back(intValue(0));
  row.values.push_back(intValue(0));
  row.values.push_back(textValue("it's new"));
  int n = 0;
  EXPECT_EQ(db.reg_module_new_setup(41, &row, &n), 0) << db.getErrorMessage();
  EXPECT_EQ(n, 4);
  // PostgreSQL turns the text 'now' into the current time when it stores the row, which is why the
  // check below compares with an interval and not with a fixed time.
  EXPECT_EQ(db.sent(),
            "SELECT max(n_history) FROM module where module_id=41;\n"
            "INSERT INTO module VALUES(41,4,'now','it''s new');");
  EXPECT_EQ(admin.one("SELECT count(*) FROM module WHERE n_history=4 AND module_name='it''s new' "
                      "AND update_time > now() - interval '1 hour'"),
            "1");

  // Diagnostics go into "diagnostics" whatever the row names.
  CInsertData diag;
  diag.setTableName("module");
  diag.values.push_back(intValue(10002));
  diag.values.push_back(intValue(0));
  diag.values.push_back(intValue(0));
  diag.values.push_back(intValue(1));
  EXPECT_EQ(db.reg_diag_new_setup(10002, &diag, &n), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(db.sent(),
            "SELECT max(n_history) FROM diagnostics where diag_id=10002;\n"
            "INSERT INTO diagnostics VALUES(10002,2,'now',1);");

  // The version stays in the output when the insert fails.
  CInsertData dfe;
  dfe.setTableName("digitizerfrontend");
  dfe.values.push_back(intValue(5));
  dfe.values.push_back(intValue(0));
  dfe.values.push_back(intValue(0));
  dfe.values.push_back(intValue(1));
  dfe.values.push_back(intValue(1));  // one column too many
  n = 0;
  EXPECT_EQ(db.reg_dfe_new_setup(5, &dfe, &n), -9);
  EXPECT_EQ(n, 1);

  // A table name that is not a plain identifier is never sent.
  CInsertData evil;
  evil.setTableName("channel VALUES(1,1,now(),'x'); DROP TABLE channel; --");
  evil.values.push_back(intValue(7));
  evil.values.push_back(intValue(0));
  evil.values.push_back(intValue(0));
  evil.values.push_back(textValue("x"));
  db.sent();
  // The version is still read, because that statement names its table itself; only the insert,
  // which takes the name from the row, is held back.
  EXPECT_EQ(db.reg_channel_new_setup(7, &evil, &n), -9);
  EXPECT_EQ(db.sent(), "SELECT max(n_history) FROM channel where channel_id=7;");
  EXPECT_EQ(admin.one("SELECT count(*) FROM channel"), "0");
  evil.setTableName("channel");
  EXPECT_EQ(db.reg_channel_new_setup(7, &evil, &n), 0);
  // A missing row gives -9 as well.
  EXPECT_EQ(db.reg_channel_new_setup(7, nullptr, &n), -9);
}

// A parameter set column whose value holds a backslash and a quote, on a session that
// reads backslashes in plain literals as escapes: the value is stored as given and no other
// statement runs.
TEST_F(SetupRegTest, parameter_set_values_stay_one_literal_whatever_the_string_mode) {
  // Opens the same client again as a role whose sessions have standard_conforming_strings off. The
  // query below makes sure of that, since with the setting on the test would not show what it is
  // meant to.
  ASSERT_EQ(db.Open(dbtest::host().c_str(), dbtest::port().c_str(), "setup_w", "db_backslash_quote",
                    vdz_test::pgGeneratedPassword().c_str()),
            0)
      << db.getErrorMessage();
  {
    CRDBres mode(db.ExecSql("SHOW standard_conforming_strings;"));
    ASSERT_EQ(mode.status, 0);
    ASSERT_STREQ(mode.GetValue(0, 0), "off");
  }
  CParamSet set;
  // The value starts with a backslash and a quote. If only the quote were doubled, this session
  // would read the backslash and the first quote as an escaped quote and the second quote as the
  // end of the literal, and the DELETE would run.
  set.AddParam("p", "\\');DELETE FROM site;--");
  CInsertData row;
  row.setTableName("module");
  row.values.push_back(intValue(41));
  row.values.push_back(intValue(0));
  row.values.push_back(intValue(0));
  row.values.push_back(CMiscData(&set));
  db.sent();
  int n = 0;
  EXPECT_EQ(db.reg_module_new_setup(41, &row, &n), 0) << db.getErrorMessage();
  EXPECT_EQ(n, 4);
  // Both characters are doubled and the literal has the prefix E, which makes the server read it
  // the same way in either mode. The quotes around the value belong to the array text.
  EXPECT_EQ(db.sent(),
            "SELECT max(n_history) FROM module where module_id=41;\n"
            "INSERT INTO module VALUES(41,4,'now', E'{{p,\"\\\\'');DELETE FROM site;--\",1}}');");
  EXPECT_EQ(admin.one("SELECT count(*) FROM site"), "4");
  EXPECT_EQ(admin.one("SELECT module_name FROM module WHERE n_history=4"),
            "{{p,\"\\');DELETE FROM site;--\",1}}");
}

TEST_F(SetupRegTest, shot_history_writes_with_their_time_outs) {
  // Provisional rows are written with a time-out of 3 s and a last column of 0, fixed ones with 60
  // s and 1.
  EXPECT_EQ(db.reg_shot_diag_history_no_fix(2001, 1, 10001, 2), 0);
  EXPECT_EQ(db.timeouts, std::vector<int>{3});
  EXPECT_EQ(db.sent(), "INSERT INTO shothistory VALUES (2001,1,10001,2,0);");
  // Without a version argument the server picks the highest one inside the insert itself, so no
  // separate query is sent; for 10001 that is 2.
  EXPECT_EQ(db.reg_shot_diag_history_no_fix(2002, 1, 10001), 0);
  EXPECT_EQ(db.timeouts, std::vector<int>{3});
  EXPECT_EQ(db.sent(),
            "INSERT INTO shothistory VALUES (2002,1,10001,(SELECT max(n_history) FROM "
            "diagnostics WHERE diag_id=10001),0);");
  EXPECT_EQ(admin.one("SELECT n_history FROM shothistory WHERE shot_number=2002"), "2");
  EXPECT_EQ(db.reg_shot_diag_history_fixed(2003, 2, 10001, 1), 0);
  EXPECT_EQ(db.timeouts, std::vector<int>{60});
  EXPECT_EQ(db.sent(), "INSERT INTO shothistory VALUES (2003,2,10001,1,1);");
  EXPECT_EQ(db.upd_shot_diag_history_fixed(2000, 1, 10001), 0);
  EXPECT_EQ(db.timeouts, std::vector<int>{60});
  EXPECT_EQ(db.sent(),
            "UPDATE shothistory SET number_fixed=1 WHERE shot_number=2000 and sub_shot=1 and "
            "diag_id=10001;");
  EXPECT_EQ(admin.one("SELECT number_fixed FROM shothistory WHERE shot_number=2000"), "1");
  // The update runs without an error but fits no row, which is reported as -3.
  EXPECT_EQ(db.upd_shot_diag_history_fixed(2999, 1, 10001), -3);

  // A locked table: the provisional write gives up after about 3 s.
  dbtest::Admin locker("setup_w");
  // The open transaction of a second session keeps the lock until its ROLLBACK, so the insert
  // below can only wait.
  ASSERT_EQ(locker.one("BEGIN; LOCK TABLE shothistory IN ACCESS EXCLUSIVE MODE;"), "");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(db.reg_shot_diag_history_no_fix(2004, 1, 10001, 1), -9);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The lower bound leaves some room below the 3 s for clock differences; the upper one is loose
  // for slow machines but far below 60 s, so the time-out of the fixed writes would not pass.
  EXPECT_GE(s, 2.5);
  EXPECT_LT(s, 15.0);
  EXPECT_STREQ(db.getErrorMessage(), "Timeout in ExecSql.");
  ASSERT_EQ(locker.one("ROLLBACK"), "");
  // The write that reported failure is not left waiting for the lock: taking the lock
  // again queues behind anything that still waits, and no row has come.
  ASSERT_EQ(locker.one("BEGIN; LOCK TABLE shothistory IN ACCESS EXCLUSIVE MODE;"), "");
  EXPECT_EQ(locker.one("SELECT count(*) FROM shothistory WHERE shot_number=2004"), "0");
  ASSERT_EQ(locker.one("ROLLBACK"), "");

  db.Close();
  db.sent();
  // Closed, both writes give -1 and send nothing.
  EXPECT_EQ(db.reg_shot_diag_history_fixed(2005, 1, 10001, 1), -1);
  EXPECT_EQ(db.upd_shot_diag_history_fixed(2000, 1, 10001), -1);
  EXPECT_EQ(db.sent(), "");
}

}  // namespace
