// Registration and maintenance writes of the index client on the write database.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "CIndexDBbase.h"
#include "index_w_fixture.h"
#include "session_killer.h"

namespace {

using dbtest::IndexWriteTest;
using dbtest::inTransaction;

// One write and its expected effects, seen from both ends: sql is the whole text the client sends,
// transaction statements included, and check is asked afterwards through the admin connection.
struct WriteCase {
  const char* name;
  std::function<int(CIndexDBbase&)> call;
  int want;
  std::string sql;
  const char* check;  // a count that must be 1 afterwards
};

TEST_F(IndexWriteTest, registration_writes_send_their_rows_in_one_transaction) {
  // The cases share one database and run in order, so each inserting case has a shot number of its
  // own; a repeated one could upset the counts or hit a key. In the invalid_index cases, giving a
  // host drops the regist_no=1 condition, so all registrations of that host are cleared. An update
  // that matches no row still counts as success.
  const WriteCase cases[] = {
      {"add_index with object row",
       [](CIndexDBbase& d) {
         // 40000 doesn't fit a signed 16-bit value and is stored as 40000 - 65536 = -25536, while
         // 5000000000 keeps its full width. The arguments are not in column order: 7 comes before
         // 5000000000 here but is written last, after a note_id of 1. The shot row repeats 900,2
         // because without a separate alias the alias and real numbers are the same.
         return d.add_index(900, 2, -5, 6, 40000, 7, 5000000000L, 10001, 1, 2, 1, 1);
       },
       0,
       inTransaction("INSERT INTO shot VALUES( 900,2,900,2,10001,1,2,1,1 );\n"
                     "INSERT INTO oodbms VALUES( 900,2,10001,-5,6,-25536,5000000000,1,7 );"),
       "SELECT count(*) FROM oodbms WHERE l3=5000000000 AND s1=-25536 AND note_id=1"},
      {"add_index_site with object row",
       [](CIndexDBbase& d) {
         // The site id is the last argument and becomes one more value at the end of the shot row.
         // The object row has no site and keeps its nine values.
         return d.add_index_site(901, 1, 1, 2, 3, 4, 5, 10001, 1, 2, 1, 1, 1);
       },
       0,
       inTransaction("INSERT INTO shot VALUES( 901,1,901,1,10001,1,2,1,1,1 );\n"
                     "INSERT INTO oodbms VALUES( 901,1,10001,1,2,3,5,1,4 );"),
       "SELECT count(*) FROM shot WHERE real_arcshot=901 AND site_id=1"},
      {"add_index_site into the site's table",
       [](CIndexDBbase& d) {
         // The site name is put in lower case before it becomes part of the quoted table name,
         // since a quoted identifier is case-sensitive: "shot_TKV" would be another table. Just
         // the shot row moves to the site's table; the object row stays in oodbms.
         return d.add_index_site(902, 1, 1, 2, 3, 4, 5, 10001, 1, 2, 1, 1, 1, "TKV");
       },
       0,
       inTransaction("INSERT INTO \"shot_tkv\" VALUES( 902,1,902,1,10001,1,2,1,1,1 );\n"
                     "INSERT INTO oodbms VALUES( 902,1,10001,1,2,3,5,1,4 );"),
       "SELECT count(*) FROM shot_tkv WHERE real_arcshot=902"},
      {"add_index location only",
       [](CIndexDBbase& d) { return d.add_index(4294967295u, 3, 10001, 1, 2, 1, 1); }, 0,
       inTransaction("INSERT INTO shot VALUES( 4294967295,3,4294967295,3,10001,1,2,1,1 );"),
       "SELECT count(*) FROM shot WHERE real_arcshot=4294967295"},
      {"add_index_site location only",
       [](CIndexDBbase& d) { return d.add_index_site(903, 1, 10001, 1, 2, 1, 1, 2); }, 0,
       inTransaction("INSERT INTO shot VALUES( 903,1,903,1,10001,1,2,1,1,2 );"),
       "SELECT count(*) FROM shot WHERE real_arcshot=903 AND site_id=2"},
      {"add_index_site location into the site's table",
       [](CIndexDBbase& d) { return d.add_index_site(904, 1, 10001, 1, 2, 1, 1, 1, "tkv"); }, 0,
       inTransaction("INSERT INTO \"shot_tkv\" VALUES( 904,1,904,1,10001,1,2,1,1,1 );"),
       "SELECT count(*) FROM shot_tkv WHERE real_arcshot=904"},
      {"add_index_site alias and real",
       [](CIndexDBbase& d) { return d.add_index_site(905, 1, 600, 1, 10001, 1, 2, 1, 3, 1); }, 0,
       inTransaction("INSERT INTO shot VALUES( 905,1,600,1,10001,1,2,1,3,1 );"),
       "SELECT count(*) FROM shot WHERE alias_arcshot=905 AND real_arcshot=600"},
      {"add_backup",
       [](CIndexDBbase& d) { return d.add_backup(906, 1, 10001, 8000000000L, -1, 3); }, 0,
       inTransaction("INSERT INTO backup VALUES( 906,1,10001,8000000000,-1,3 );"),
       "SELECT count(*) FROM backup WHERE file_len=8000000000 AND note_id=0"},
      {"add_backup eight values",
       [](CIndexDBbase& d) { return d.add_backup(907, 1, 10001, 1, 2, 3, 4, 5); }, 0,
       inTransaction("INSERT INTO backup VALUES( 907,1,10001,1,2,3,4,5 );"),
       "SELECT count(*) FROM backup WHERE real_arcshot=907 AND media_id=5"},
      {"add_dbstore",
       [](CIndexDBbase& d) {
         // The quote in the address must arrive doubled in the statement and single in the stored
         // row, which the check below looks up.
         char mail[] = "o'neil@example.org";
         return d.add_dbstore(908, 2, 10001, mail);
       },
       0,
       inTransaction("INSERT INTO dbstore VALUES( 908,2,908,2,10001,'o''neil@example.org',"
                     "'now'::date );"),
       "SELECT count(*) FROM dbstore WHERE mail_address='o''neil@example.org' AND "
       "create_date=current_date"},
      {"invalid_index by host", [](CIndexDBbase& d) { return d.invalid_index(600, 1, 10001, 3); },
       0,
       inTransaction("UPDATE shot SET regist_no=0 WHERE  real_arcshot=600 and real_subshot=1 and "
                     "diag_id=10001 and host_id=3 ;"),
       "SELECT count(*) / 2 FROM shot WHERE real_arcshot=600 AND regist_no=0"},
      {"invalid_index registration 1",
       [](CIndexDBbase& d) { return d.invalid_index(500, 1, 10001); }, 0,
       inTransaction("UPDATE shot SET regist_no=0 WHERE  real_arcshot=500 and real_subshot=1 and "
                     "diag_id=10001 and regist_no=1  ;"),
       "SELECT count(*) FROM shot WHERE real_arcshot=500 AND regist_no=0"},
      {"invalid_index matching nothing",
       [](CIndexDBbase& d) { return d.invalid_index(12, 1, 10001, "tkv"); }, 0,
       inTransaction("UPDATE \"shot_tkv\" SET regist_no=0 WHERE  real_arcshot=12 and "
                     "real_subshot=1 and diag_id=10001 and regist_no=1  ;"),
       "SELECT 1"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at a value that no case expects, so a call that did not run can't pass for a success.
    int rc = 1;
    // The write happens inside sent, which returns the text of what went out. The return code and
    // the stored row can therefore be looked at only after this line.
    EXPECT_EQ(sent([&] { rc = c.call(db); }), c.sql);
    EXPECT_EQ(rc, c.want) << db.getErrorMessage();
    // Asked through another session, which sees committed rows alone, so this also proves that the
    // commit took place.
    EXPECT_EQ(admin.one(c.check), "1");
  }
}

TEST_F(IndexWriteTest, failing_object_row_keeps_neither_row) {
  // The object key (600, 1, 10001) exists, so the second insert fails.
  ASSERT_EQ(admin.one("INSERT INTO oodbms VALUES (910, 1, 10001, 0, 0, 0, 0, 0, 0)"), "");
  // The shot row goes in first and succeeds; the object row then meets the key 910, 1, 10001
  // planted above. Both inserts appear in the expected text because both were sent, and the false
  // asks for the ending of a failed transaction.
  EXPECT_EQ(sent([&] { EXPECT_EQ(db.add_index(910, 1, 1, 2, 3, 4, 5, 10001, 1, 2, 1, 1), -1); }),
            inTransaction("INSERT INTO shot VALUES( 910,1,910,1,10001,1,2,1,1 );\n"
                          "INSERT INTO oodbms VALUES( 910,1,10001,1,2,3,5,1,4 );",
                          false));
  // Without the rollback the shot row would remain and point to an object that was not registered.
  EXPECT_EQ(admin.one("SELECT count(*) FROM shot WHERE real_arcshot=910"), "0");
}

TEST_F(IndexWriteTest, writes_join_an_explicit_transaction_and_a_failure_rolls_it_all_back) {
  // A static member, so it applies to the whole class and not to this client alone. It is set
  // before the transaction starts, so that start, writes and end all run under the same setting.
  CIndexDBbase::isThreads = true;
  ASSERT_EQ(db.TransactionStart(), 0);
  EXPECT_EQ(db.add_index(911, 1, 10001, 1, 2, 1, 1), 0);
  // The write reported success, yet the other session sees no row: inside an explicit transaction
  // the write leaves the commit to TransactionEnd.
  EXPECT_EQ(admin.one("SELECT count(*) FROM shot WHERE real_arcshot=911"), "0");
  // A second row with the same object key fails and takes the first write with it.
  ASSERT_EQ(admin.one("INSERT INTO oodbms VALUES (912, 1, 10001, 0, 0, 0, 0, 0, 0)"), "");
  EXPECT_EQ(db.add_index(912, 1, 1, 2, 3, 4, 5, 10001, 1, 2, 1, 1), -1);
  EXPECT_EQ(db.TransactionEnd(), 0);  // nothing open any more: COMMIT only warns
  // Row 911 is gone although its own write returned 0. After a failed write the caller has to
  // repeat the whole transaction, not just the last step, and the 0 from TransactionEnd does not
  // tell that anything was lost.
  EXPECT_EQ(admin.one("SELECT count(*) FROM shot WHERE real_arcshot IN (911, 912)"), "0");
  // The locks are free again: a write from this thread goes through.
  EXPECT_EQ(db.add_index(913, 1, 10001, 1, 2, 1, 1), 0);
}

// The session ends just before the explicit transaction is committed: the end reports it,
// nothing of the transaction is stored, and the next read runs on a new session by itself.
TEST_F(IndexWriteTest, transaction_end_lost_with_its_session_leaves_the_client_usable) {
  CIndexDBbase::isThreads = true;
  // A client with a session of its own, so ending that session leaves db and admin connected.
  dbtest::SessionKiller<dbtest::RecordingIndex> killer("index_w");
  ASSERT_EQ(killer.open(), 0) << killer.getErrorMessage();
  ASSERT_EQ(killer.TransactionStart(), 0);
  EXPECT_EQ(killer.add_index(914, 1, 10001, 1, 2, 1, 1), 0);
  // Set only now, so that the start and the write before it run undisturbed and the session is
  // lost exactly at the commit.
  killer.killBefore = "COMMIT";
  // The loss must be reported here, since the earlier 0 from add_index says nothing about whether
  // the row was kept.
  EXPECT_EQ(killer.TransactionEnd(), -7);
  // Confirms that the session really was ended, so the -7 is tied to that loss.
  EXPECT_TRUE(killer.killed);
  EXPECT_EQ(admin.one("SELECT count(*) FROM shot WHERE real_arcshot=914"), "0");
  // Clearing first makes the count below cover the read alone: one statement, so the client
  // neither sends it twice nor wraps it in a transaction when it has to connect again.
  killer.calls.clear();
  EXPECT_EQ(killer.get_site_id("tkv"), 1) << killer.getErrorMessage();
  ASSERT_EQ(killer.calls.size(), 1u);
  // The transaction locks were let go: a new write from this thread goes through.
  EXPECT_EQ(killer.add_index(915, 1, 10001, 1, 2, 1, 1), 0);
  EXPECT_EQ(admin.one("SELECT count(*) FROM shot WHERE real_arcshot=915"), "1");
}

TEST_F(IndexWriteTest, names_are_escaped_in_literals_and_site_tables) {
  // The names try to leave a literal, to end the statement and start another, to alter escapes
  // with a backslash, and to close a quoted identifier with a double quote. Literals and
  // identifiers need different escaping, so each name goes through both.
  const char* hostile[] = {"x' OR '1'='1", "a';DROP TABLE site;--", "back\\slash", "dq\"site"};
  for (const char* h : hostile) {
    SCOPED_TRACE(h);
    char mail[64];
    std::snprintf(mail, sizeof mail, "%s", h);
    EXPECT_EQ(db.add_dbstore(920, 1, 10001, mail), 0);
    // Dollar quoting takes the raw name as it is, so the check does not depend on the escaping
    // under test. It works as long as no name contains $x$ itself.
    EXPECT_EQ(
        admin.count("SELECT count(*) FROM dbstore WHERE mail_address=$x$" + std::string(h) + "$x$"),
        1);
    // A site whose shot table does not exist: the write fails and sends one rolled-back
    // statement into the quoted identifier.
    EXPECT_EQ(db.add_index_site(921, 1, 10001, 1, 2, 1, 1, 1, h), -1);
    // Deleting an unknown site gives 0, so this only shows that the name passes through the lookup
    // unharmed. The site is then created under a free id above 3 and deleted again, which leaves
    // the table as it was for the next name.
    EXPECT_EQ(db.del_site(h, nullptr), 0);
    EXPECT_EQ(db.set_site(h, 0, false) > 3, true);
    EXPECT_EQ(db.del_site(h, nullptr), 0);
  }
  // The three sites from the start are still there: no name removed the table, widened a delete to
  // other rows or left its own row behind.
  EXPECT_EQ(admin.one("SELECT count(*) FROM site"), "3");
}

TEST_F(IndexWriteTest, counts_and_plain_statements) {
  // A plain count goes out by itself, without a transaction around it.
  EXPECT_EQ(sent([&] { EXPECT_EQ(db.get_cnt_diag_at_site(1), 2); }),
            "SELECT count(*) FROM diag WHERE site_id=1;");
  EXPECT_EQ(db.query_count("diag", "site_id=3"), 0);
  // The grouping gives one row per site where a single count is expected. That has its own code,
  // -99, apart from the -9 of a statement that the server rejects. Zero is a valid count, so
  // callers must test for negative values.
  EXPECT_EQ(db.query_count("diag", "true GROUP BY site_id"), -99);
  EXPECT_EQ(db.query_count("no_such_table", "true"), -9);
  EXPECT_EQ(sent([&] { EXPECT_EQ(db.upd_dgtype(10002, 9), 0); }),
            "UPDATE diag SET dgtype_id=9 WHERE diag_id=10002");
  EXPECT_EQ(admin.one("SELECT dgtype_id FROM diag WHERE diag_id=10002"), "9");
  EXPECT_EQ(db.exec_insert("INSERT INTO etc VALUES (5, 'n5')"), 0);
  // One code, -1, covers an insert fed by a select, a repeated id 5 and a null statement, so the
  // return value alone does not tell which it was.
  EXPECT_EQ(db.exec_insert("INSERT INTO etc SELECT note_id + 10, note_name FROM etc"), -1);
  EXPECT_EQ(db.exec_insert("INSERT INTO etc VALUES (5, 'again')"), -1);
  EXPECT_EQ(db.exec_insert(nullptr), -1);
}

TEST_F(IndexWriteTest, deleting_sites_and_diagnostics_keeps_what_is_still_used) {
  int id = 0;
  // A positive result is the number of diagnostics that still use the site, and then nothing is
  // deleted. The id is filled in even when the deletion is refused.
  EXPECT_EQ(db.del_site("tkv", &id), 2);  // two diagnostics recorded there
  EXPECT_EQ(id, 1);
  EXPECT_EQ(db.del_site(1), 2);
  // Zero means that the site is gone afterwards, whether it was deleted now or did not exist, so
  // it is no proof that a row was removed.
  EXPECT_EQ(db.del_site("nowhere", &id), 0);
  // The order matters: the name is resolved to an id, the diagnostics are counted by that id, and
  // the delete follows only when the count is 0.
  EXPECT_EQ(sent([&] { EXPECT_EQ(db.del_site("empty", &id), 0); }),
            "SELECT site_id,site_name FROM site where site_name='empty';\n"
            "SELECT count(*) FROM diag WHERE site_id=3;\n"
            "DELETE FROM site WHERE site_name='empty';");
  EXPECT_EQ(id, 3);
  ASSERT_EQ(admin.one("INSERT INTO site VALUES (4, 'four')"), "");
  // With the id given, the lookup by name falls away and two statements are enough.
  EXPECT_EQ(sent([&] { EXPECT_EQ(db.del_site(4), 0); }),
            "SELECT count(*) FROM diag WHERE site_id=4;\nDELETE FROM site WHERE site_id=4;");
  // Three sites at the start, less "empty", plus and less "four", leaves two.
  EXPECT_EQ(admin.one("SELECT count(*) FROM site"), "2");

  int diag = 0;
  // The 1 is a yes and not a count: the check behind it stops at the first shot row through LIMIT
  // 1. A diagnostic is found by name and site together, as the same name may occur at another
  // site.
  EXPECT_EQ(db.del_diag("Bolometer", 1, &diag), 1);  // shot rows registered
  EXPECT_EQ(diag, 10001);
  EXPECT_EQ(db.del_diag("Nothing", 1, &diag), 0);
  EXPECT_EQ(sent([&] { EXPECT_EQ(db.del_diag("Unused", 1, &diag), 0); }),
            "SELECT diag_id,diag_name,host_id,dgtype_id,site_id FROM diag where "
            "diag_name='Unused' and site_id=1 ;\n"
            "SELECT * FROM shot WHERE diag_id=10002 LIMIT 1;\n"
            "DELETE FROM diag WHERE diag_name='Unused' and site_id=1;");
  EXPECT_EQ(diag, 10002);
  EXPECT_EQ(admin.one("SELECT count(*) FROM diag"), "2");
}

TEST_F(IndexWriteTest, creating_sites_hosts_and_diagnostics_picks_or_reuses_ids) {
  // The last argument decides what happens to a name that already exists: true returns its id,
  // false refuses with -21. Asking for id 2 under a new name fails with a code of its own, -20.
  EXPECT_EQ(db.set_site("tkv", 0, true), 1);
  EXPECT_EQ(db.set_site("tkv", 0, false), -21);
  EXPECT_EQ(db.set_site("new", 2, false), -20);
  // An id of 0 asks for the next free one, which is the highest plus one: 3 + 1 = 4.
  EXPECT_EQ(sent([&] { EXPECT_EQ(db.set_site("new", 0, false), 4); }),
            "SELECT site_id,site_name FROM site where site_name='new';\n"
            "SELECT MAX(site_id) FROM site;\n"
            "INSERT INTO site(site_id,site_name) VALUES( 4,'new')");
  EXPECT_EQ(db.set_site("given", 9, false), 9);
  // An empty table makes MAX return null, and numbering must then start at 1.
  ASSERT_EQ(admin.one("TRUNCATE site"), "");
  EXPECT_EQ(db.set_site("first", 0, false), 1);

  EXPECT_EQ(db.set_host("H3", nullptr, 0, 1, true), 3);  // letter case ignored
  EXPECT_EQ(db.set_host("h3", nullptr, 0, 1, false), -21);
  // Host ids are numbered in blocks of 10000 per site. Site 1 looks between 0 and 10000, where 7
  // is the highest, and gets 8; ids of other blocks don't count.
  EXPECT_EQ(sent([&] { EXPECT_EQ(db.set_host("n'host", "192.0.2.9", 0, 1, false), 8); }),
            "SELECT host_id,host_name FROM host WHERE lower(host_name)=lower('n''host');\n"
            "SELECT MAX(host_id) FROM host WHERE host_id>0 and host_id <10000;\n"
            "INSERT INTO host(host_id,host_name,host_address) VALUES( 8,'n''host','192.0.2.9')");
  // Without an address the client looks the name up itself and stores the result.
  EXPECT_EQ(db.set_host("localhost", nullptr, 50, 1, false), 50);
  EXPECT_EQ(admin.one("SELECT host_address FROM host WHERE host_id=50"), "127.0.0.1");
  // Names under .invalid are reserved and do not resolve. That is no failure: the host is stored
  // with an empty address, under an id from the block of site 2.
  EXPECT_EQ(db.set_host("unresolvable.invalid", nullptr, 0, 2, false), 10002);
  EXPECT_EQ(admin.one("SELECT host_address FROM host WHERE host_id=10002"), "");
  // An address that is too long is cut to 126 characters and stored; the call still succeeds.
  std::string longAddress(200, '7');
  EXPECT_EQ(db.set_host("long", longAddress.c_str(), 60, 1, false), 60);
  EXPECT_EQ(admin.one("SELECT length(host_address) FROM host WHERE host_id=60"), "126");

  EXPECT_EQ(db.set_diag("Bolometer", 0, 1, 1, 1, true), 10001);
  EXPECT_EQ(db.set_diag("Bolometer", 0, 1, 1, 1, false), -21);
  // The arguments run host 7, site 2, type 4, but the columns run host, type, site, so the values
  // end in 7,4,2. The block of site s starts after (s-1)*10000: for site 2 the highest id between
  // 10000 and 20000 is 10002, which gives 10003. The search goes by id range and not by the
  // site_id column.
  EXPECT_EQ(sent([&] { EXPECT_EQ(db.set_diag("Probe", 0, 7, 2, 4, false), 10003); }),
            "SELECT diag_id,diag_name,host_id,dgtype_id,site_id FROM diag where "
            "diag_name='Probe' and site_id=2 ;\n"
            "SELECT MAX(diag_id) FROM diag WHERE diag_id>10000 and diag_id <20000;\n"
            "INSERT INTO diag(diag_id,diag_name,host_id,dgtype_id,site_id)VALUES( "
            "10003,'Probe',7,4,2)");
  EXPECT_EQ(db.set_diag("Next", 0, 1, 3, 1, false), 20002);
  // A block without ids: the first id of the block.
  EXPECT_EQ(db.set_diag("Fresh", 0, 1, 4, 1, false), 30001);
  ASSERT_EQ(admin.one("DELETE FROM diag WHERE diag_id BETWEEN 10001 AND 19999"), "");
  // The block of site 2 has just been emptied, so numbering starts again at 10001. The clash at
  // the end relies on this row holding that id.
  EXPECT_EQ(db.set_diag("Again", 0, 1, 2, 1, false), 10001);
  // An id given by the caller is taken as it is, even outside the block of its site.
  EXPECT_EQ(db.set_diag("Given", 555, 1, 1, 1, false), 555);
  // The insert fails (an id already used): the statement's failure status.
  EXPECT_EQ(db.set_diag("Clash", 10001, 1, 1, 1, false), -9);
}

}  // namespace
