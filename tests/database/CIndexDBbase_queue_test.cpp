// Work queues and counters of the index client on the write database.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "CIndexDBbase.h"
#include "index_w_fixture.h"

namespace {

using dbtest::IndexWriteTest;
using dbtest::inTransaction;

// The first column of every row, joined by ",".
std::string firstColumn(CRDBres* r) {
  // A null result and a result without rows both give an empty string, so a caller that must tell
  // them apart has to test the pointer and the status itself.
  std::string out;
  for (int i = 0; r && i < r->GetLines(); ++i) {
    // The comma goes in front of each row but the first, so rows 600 and 601 give "600,601" with
    // no comma at either end.
    if (i) out += ',';
    out += r->GetValue(i, 0);
  }
  return out;
}

// One read and what it must yield. The test runs call on the fixture's db, compares the text sent
// with sql, then checks the returned object against status, table, columns and rows. Since rows
// keeps the order in which the rows arrived, it also checks the sorting done by the statement.
struct ReadCase {
  const char* name;
  std::function<CRDBres*(CIndexDBbase&)> call;
  // Compared as a whole, spaces included. It is empty where the call must send nothing, as for the
  // refused host list.
  std::string sql;
  // 0 when rows came back, -2 when no row matched or the host list was refused. The status sits in
  // the result object, so the method must return an object in both situations.
  int status;
  const char* table;  // label, or null
  // This is 0 for the cases with status -2: the statement for host 99 names five columns, yet its
  // empty answer must report no fields at all.
  int columns;
  std::string rows;  // first column of each row
};

// Checks the exact text of each read together with its answer. The statements are plain SELECTs,
// so the cases leave the sample rows as they were and do not depend on their order.
TEST_F(IndexWriteTest, queue_reads_send_their_statements_and_answer_the_sample_rows) {
  // Arguments shape the text. In get_replicate_from_buf a host or site of 0 drops its condition,
  // while a status of 0 is still compared: (0, 0, 0) sends only res_status=0, and (0, 7, 1) adds
  // r.host_id=7 and d.site_id=1. The days of get_replicate_for_del_buf go into the interval
  // unchanged, so 2 gives '2 day', but get_replicate_for_del_LS(0) sends '1 day'. A host list is
  // placed inside the parentheses as it was given, blank included, and one that carries more than
  // a list is refused before anything is sent.
  const ReadCase cases[] = {
      {"recall queue", [](CIndexDBbase& d) { return d.get_recall_queue(); },
       "select s.real_arcshot ,s.real_subshot ,s.diag_id ,s.host_id ,s.media_id , s.regist_no "
       ",s.note_id ,s.site_id ,s.request_date ,s.request_code , d.diag_name ,h.host_name "
       ",m.media_name ,m.storage_level ,e.note_name  from recall_queue as s ,diag as d ,host as "
       "h ,etc as e ,media as m  where s.diag_id=d.diag_id  and s.note_id=e.note_id  and "
       "s.host_id=h.host_id  and s.media_id=m.media_id  order by s.request_date;",
       0, nullptr, 15, "600"},
      {"recall candidates",
       [](CIndexDBbase& d) { return d.get_real_shot_for_recall(600, 1, 10001); },
       "select s.real_arcshot ,s.real_subshot ,s.diag_id ,s.host_id ,s.media_id , s.regist_no "
       ",s.note_id ,s.site_id ,1, d.diag_name ,h.host_name ,m.media_name ,3,e.note_name  from "
       "shot as s,diag as d ,host as h ,etc as e ,media as m  where s.real_arcshot=600 and "
       "s.real_subshot=1 and s.diag_id=10001 and s.regist_no<>0 and s.diag_id=d.diag_id  and "
       "s.note_id=e.note_id  and s.host_id=h.host_id  and s.media_id=m.media_id  and "
       "exists(select media_id from media where media_id=s.media_id AND storage_level=3) order "
       "by s.regist_no;",
       0, nullptr, 14, "600"},
      {"cancel candidates",
       [](CIndexDBbase& d) { return d.get_real_shot_for_cancel(700, 1, 10001); },
       "select s.real_arcshot ,s.real_subshot ,s.diag_id ,s.host_id ,s.media_id , s.regist_no "
       ",s.note_id ,s.site_id ,2, d.diag_name ,h.host_name ,m.media_name ,2,e.note_name  from "
       "shot as s,diag as d ,host as h ,etc as e ,media as m  where s.real_arcshot=700 and "
       "s.real_subshot=1 and s.diag_id=10001 and s.regist_no<>0 and s.diag_id=d.diag_id  and "
       "s.note_id=e.note_id  and s.host_id=h.host_id  and s.media_id=14  and "
       "s.media_id=m.media_id  order by s.regist_no;",
       0, nullptr, 14, "700"},
      {"post-process queue", [](CIndexDBbase& d) { return d.get_post_process_queue(); },
       "SELECT stp_id, real_arcshot, real_subshot, pp_id, diag_id, rhost, ruser, rtask, "
       "rtask_arglist, regist_no   FROM post_process_queue ORDER BY stp_id;",
       0, nullptr, 10, "1,2"},
      {"store deletions", [](CIndexDBbase& d) { return d.get_dbstore_del_que(); },
       "SELECT real_arcshot,real_subshot,diag_id,note_id,EXTRACT(EPOCH FROM request_date) FROM "
       "dbstore_del_que WHERE del_status=0 order by diag_id,note_id;",
       0, "dbstore_del_que", 5, "600,600"},
      {"store deletions of a host", [](CIndexDBbase& d) { return d.get_dbstore_del_que(7); },
       "SELECT real_arcshot,real_subshot,diag_id,note_id,EXTRACT(EPOCH FROM request_date) FROM "
       "dbstore_del_que WHERE del_status=0 AND host_id=7 order by diag_id,note_id;",
       0, "dbstore_del_que", 5, "600"},
      {"store deletions of no host", [](CIndexDBbase& d) { return d.get_dbstore_del_que(99); },
       "SELECT real_arcshot,real_subshot,diag_id,note_id,EXTRACT(EPOCH FROM request_date) FROM "
       "dbstore_del_que WHERE del_status=0 AND host_id=99 order by diag_id,note_id;",
       -2, "dbstore_del_que", 0, ""},
      {"replication of a host", [](CIndexDBbase& d) { return d.get_replicate_queue(3); },
       "SELECT real_arcshot,real_subshot,diag_id,host_id,note_id FROM replicate_queue WHERE "
       "res_status=0 AND host_id=3 ORDER BY note_id,diag_id;",
       0, "replicate_queue", 5, "600"},
      {"replication of a host list", [](CIndexDBbase& d) { return d.get_replicate_queue("3, 7"); },
       "SELECT real_arcshot,real_subshot,diag_id,host_id,note_id FROM replicate_queue WHERE "
       "res_status=0 AND host_id in (3, 7) ORDER BY note_id,diag_id;",
       0, "replicate_queue", 5, "600,601"},
      {"refused host list",
       [](CIndexDBbase& d) { return d.get_replicate_queue("3);DELETE FROM replicate_queue;--"); },
       "", -2, "replicate_queue", 0, ""},
      {"replication to process", [](CIndexDBbase& d) { return d.get_replicate_for_udf(); },
       "SELECT real_arcshot,real_subshot,r.diag_id,r.host_id,r.note_id, d.diag_name,d.site_id,"
       "res_status FROM replicate_queue as r,diag as d WHERE res_status IN (0,10) and "
       "r.diag_id=d.diag_id ORDER BY note_id,real_arcshot,real_subshot;",
       0, "replicate_queue", 8, "600,601,602,606"},
      {"replication to recover", [](CIndexDBbase& d) { return d.get_replicate_for_recover(); },
       "SELECT real_arcshot,real_subshot,r.diag_id,r.host_id,r.note_id, d.diag_name,d.site_id,0 "
       "FROM replicate_queue as r,diag as d WHERE res_comment='BDM191001' AND "
       "r.diag_id=d.diag_id AND r.diag_id != 200 ORDER BY real_arcshot,real_subshot,r.diag_id;",
       0, "replicate_queue", 8, "606"},
      {"replication by status", [](CIndexDBbase& d) { return d.get_replicate_from_buf(0, 0, 0); },
       "SELECT real_arcshot,real_subshot,r.diag_id,r.host_id,r.note_id,d.diag_name,d.site_id "
       "FROM replicate_queue as r,diag as d WHERE res_status=0 AND r.diag_id=d.diag_id ORDER BY "
       "note_id,real_arcshot,real_subshot;",
       0, "replicate_queue", 7, "600,601,602"},
      {"replication by status, host and site",
       [](CIndexDBbase& d) { return d.get_replicate_from_buf(0, 7, 1); },
       "SELECT real_arcshot,real_subshot,r.diag_id,r.host_id,r.note_id,d.diag_name,d.site_id "
       "FROM replicate_queue as r,diag as d WHERE res_status=0 AND r.host_id=7 AND d.site_id=1 "
       "AND r.diag_id=d.diag_id ORDER BY note_id,real_arcshot,real_subshot;",
       0, "replicate_queue", 7, "601"},
      {"replication to delete", [](CIndexDBbase& d) { return d.get_replicate_for_del_buf(3, 2); },
       "SELECT real_arcshot,real_subshot,r.diag_id,r.host_id,r.note_id, d.diag_name,d.site_id,"
       "res_status FROM replicate_queue as r,diag as d WHERE res_status > 9 AND r.host_id=3 AND "
       "req_time < (now()-interval '2 day') AND r.diag_id=d.diag_id ORDER BY "
       "note_id,real_arcshot,real_subshot;",
       0, "replicate_queue", 8, "605,606"},
      {"replication to delete, last days",
       [](CIndexDBbase& d) { return d.get_replicate_for_del_LS(0); },
       "SELECT real_arcshot,real_subshot,r.diag_id, d.diag_name,d.site_id,res_status FROM "
       "replicate_queue as r,diag as d WHERE res_status > 9 AND req_time < (now()-interval '1 "
       "day') AND r.diag_id=d.diag_id ORDER BY req_time;",
       0, "replicate_queue", 6, "605,606"},
      {"copies to process", [](CIndexDBbase& d) { return d.get_copy_for_udf(); },
       "SELECT real_arcshot,real_subshot,r.diag_id,r.host_id,r.note_id, d.diag_name,d.site_id,"
       "res_status FROM copy_queue as r,diag as d WHERE res_status IN (0,10) and "
       "r.diag_id=d.diag_id ORDER BY orderno LIMIT 50000;",
       0, "copy_queue", 8, "701"},
  };
  // The trace adds the case name to a failure message, as the assertions below are shared by the
  // whole table.
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // sent returns the text of the statements, so the result of the read has to leave the lambda
    // through this variable.
    CRDBres* raw = nullptr;
    EXPECT_EQ(sent([&] { raw = c.call(db); }), c.sql);
    // The caller owns the result. It is taken over right after the call, so it is freed even when
    // the assertion below ends the test early.
    std::unique_ptr<CRDBres> r(raw);
    // Fatal, because the lines below dereference the result. It also states a rule of these reads:
    // no rows and a refused list are told by the status, not by a null pointer.
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->status, c.status);
    if (c.table) {
      // The label is set for the failed cases too: the refused host list must still carry
      // replicate_queue although no statement went out.
      EXPECT_STREQ(r->getTableName(), c.table);
    } else {
      // The recall reads and the post-process queue carry no label, and a null must stay distinct
      // from an empty name.
      EXPECT_EQ(r->getTableName(), nullptr);
    }
    EXPECT_EQ(r->GetFields(), c.columns);
    EXPECT_EQ(firstColumn(r.get()), c.rows);
  }
  // The second argument is the number of days, as the case with (3, 2) and its '2 day' shows. A
  // negative number gives no result object at all, so callers of this method have to test for
  // null.
  EXPECT_EQ(db.get_replicate_for_del_buf(3, -1), nullptr);
}

// On a closed connection the reads in the list must answer with a result object of status -1 and
// send nothing. get_recall_queue follows another path and reports -9, so the two codes must not be
// merged.
TEST_F(IndexWriteTest, shape_tested_reads_send_nothing_without_a_connection) {
  db.close();
  // The list holds lambdas, not results, so each read runs inside sent in the loop below and its
  // statements can be caught. The host list given as a string yields -1 here like the others,
  // whereas the refused list on an open connection yields -2.
  std::function<CRDBres*()> reads[] = {
      [&] { return db.get_dbstore_del_que(); }, [&] { return db.get_replicate_queue(3); },
      [&] { return db.get_replicate_queue("3;"); }, [&] { return db.get_copy_for_udf(); },
      [&] { return db.get_replicate_from_buf(0, 0, 0); }};
  for (auto& read : reads) {
    // Declared outside the lambda so that the result outlives the call to sent and can be examined
    // afterwards.
    std::unique_ptr<CRDBres> r;
    EXPECT_EQ(sent([&] { r.reset(read()); }), "");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->status, -1);
  }
  std::unique_ptr<CRDBres> plain(db.get_recall_queue());
  EXPECT_EQ(plain->status, -9);
}

// The two checks are mirror images: check_index_recall accepts a shot with a registration on
// storage level 1 or 2, check_index_recall_cancel one on level 3. Shot 500 passes only the first
// and shot 600 only the second. The deletes that follow go out as bare statements, which is why
// the expected text is not wrapped by inTransaction.
TEST_F(IndexWriteTest, recall_checks_and_single_statements) {
  EXPECT_EQ(sent([&] { EXPECT_EQ(db.check_index_recall(500, 1, 10001), 0); }),
            "select * from shot WHERE real_arcshot=500 AND real_subshot=1 AND diag_id=10001 AND "
            "regist_no<>0 AND exists(select media_id from media where media_id=shot.media_id AND "
            "(storage_level=2 OR storage_level=1));");
  EXPECT_EQ(db.check_index_recall(600, 1, 10001), -2);  // only on level 3
  EXPECT_EQ(sent([&] { EXPECT_EQ(db.check_index_recall_cancel(600, 1, 10001), 0); }),
            "select * from shot WHERE real_arcshot=600 AND real_subshot=1 AND diag_id=10001 AND "
            "regist_no<>0 AND exists(select media_id from media where media_id=shot.media_id AND "
            "storage_level=3);");
  // The reverse of the case above: shot 500 has no registration on level 3, so there is nothing to
  // cancel and the answer is -2.
  EXPECT_EQ(db.check_index_recall_cancel(500, 1, 10001), -2);

  char date[] = "2026-01-01 10:00";
  // The date is part of the key, next to shot, sub-shot and diag_id, and goes into the statement
  // as the text that was passed in.
  EXPECT_EQ(sent([&] { EXPECT_EQ(db.del_recall_queue(600, 1, 10001, date), 0); }),
            "delete from recall_queue where  real_arcshot=600 AND real_subshot=1 AND "
            "diag_id=10001 AND request_date='2026-01-01 10:00';");
  // The queue is empty now, which shows that the text of the date matched the timestamp stored in
  // the sample row.
  EXPECT_EQ(admin.one("SELECT count(*) FROM recall_queue"), "0");
  char bad[] = "not a date' OR 'x'='x";
  // Text that is no date ends in -9, another code than the -2 by which the checks above report
  // that no row was found.
  EXPECT_EQ(db.del_recall_queue(600, 1, 10001, bad), -9);
  EXPECT_EQ(sent([&] { EXPECT_EQ(db.del_post_process_queue(2), 0); }),
            "DELETE FROM post_process_queue WHERE stp_id=2;");
  // The sample queue holds stp_id 1 and 2, so exactly one row may be left after 2 is deleted.
  EXPECT_EQ(admin.one("SELECT count(*) FROM post_process_queue"), "1");
}

// One write and what it must leave behind. The test compares the text sent with sql wrapped in a
// transaction, then the return code with want, and last runs check through admin to see what the
// tables really hold.
struct WriteCase {
  const char* name;
  std::function<int(CIndexDBbase&)> call;
  // The code for an unexpected number of rows differs by method: no row is -1 for the replication
  // and backup updates but 0 for the store deletion update, and two rows are -2 for the access
  // log.
  int want;
  std::string sql;  // the statement inside the transaction
  // Tells whether the transaction must end in a commit. It is independent of want: the access log
  // update that hits two rows returns -2 and is committed all the same.
  bool commit;
  const char* check;  // must give "1" afterwards
};

// Each method wraps its single statement in a transaction and decides by the number of rows hit
// what to return and how to end it. The cases share one set of tables and build on each other, so
// their order matters.
TEST_F(IndexWriteTest, queue_writes_accept_by_their_rules) {
  // Some checks count on earlier cases. Two store deletions start with del_status 0; the first
  // update moves the one of host 7 to status 2, so the update of shot 999 must still find one with
  // status 0. Deleting shot 600 then leaves one row in the table, that of shot 601, and the next
  // case removes it, so 1 - count(*) is 1. Likewise the backup row is found by host 3 and note 1
  // until the migration gives it host 7 and note 2, so that case has to follow the other backup
  // updates.
  const WriteCase cases[] = {
      {"recalled, one row",
       [](CIndexDBbase& d) { return d.update_accesslog_recalled(600, 1, 10001, 3); }, 0,
       "UPDATE accesslog SET recalled=3 WHERE real_arcshot=600 AND real_subshot=1 AND diag_id=10001;",
       true, "SELECT count(*) FROM accesslog WHERE recalled=3"},
      {"recalled, two rows committed",
       [](CIndexDBbase& d) { return d.update_accesslog_recalled(800, 1, 10001, 4); }, -2,
       "UPDATE accesslog SET recalled=4 WHERE real_arcshot=800 AND real_subshot=1 AND diag_id=10001;",
       true, "SELECT count(*) / 2 FROM accesslog WHERE recalled=4"},
      {"store deletion status of a host",
       [](CIndexDBbase& d) {
         // With a host the call has seven arguments and the host comes before the status; without
         // one the overload has six, and the condition on host_id is left out. The apostrophe in
         // the comment must be doubled, as 'it''s done', or it would end the literal.
         return d.update_dbstore_del_que(600, 1, 10001, 1, 7, 2, "it's done");
       },
       0,
       "UPDATE dbstore_del_que SET del_status=2,res_comment='it''s done' WHERE real_arcshot=600 AND "
       "real_subshot=1 AND diag_id=10001 AND note_id=1 AND host_id=7;",
       true, "SELECT count(*) FROM dbstore_del_que WHERE del_status=2 AND host_id=7"},
      {"store deletion status, no such row",
       [](CIndexDBbase& d) { return d.update_dbstore_del_que(999, 1, 10001, 1, 2, "x"); }, 0,
       "UPDATE dbstore_del_que SET del_status=2,res_comment='x' WHERE real_arcshot=999 AND "
       "real_subshot=1 AND diag_id=10001 AND note_id=1;",
       true, "SELECT count(*) FROM dbstore_del_que WHERE del_status=0"},
      {"store deletion of every host",
       [](CIndexDBbase& d) { return d.delete_dbstore_del_que(600, 1, 10001, 1); }, 0,
       "DELETE FROM dbstore_del_que WHERE real_arcshot=600 and real_subshot=1 and diag_id=10001 "
       "and note_id=1 ;",
       true, "SELECT count(*) FROM dbstore_del_que"},
      {"store deletion of one host",
       [](CIndexDBbase& d) { return d.delete_dbstore_del_que(601, 1, 10001, 2, 7); }, 0,
       "DELETE FROM dbstore_del_que WHERE real_arcshot=601 and real_subshot=1 and diag_id=10001 "
       "and note_id=2 AND host_id=7 ;",
       true, "SELECT 1 - count(*) FROM dbstore_del_que"},
      {"replication row deleted",
       [](CIndexDBbase& d) { return d.delete_replicate_queue(601, 1, 10001, 7, 1); }, 0,
       "DELETE FROM replicate_queue WHERE real_arcshot=601 AND real_subshot=1 AND diag_id=10001 "
       "AND note_id=1 AND host_id=7 ;",
       true, "SELECT 1 - count(*) FROM replicate_queue WHERE real_arcshot=601"},
      {"status 12 deleted",
       [](CIndexDBbase& d) { return d.delete_replicate_queue_status12(605, 1, 10001); }, 0,
       "DELETE FROM replicate_queue WHERE real_arcshot=605 AND real_subshot=1 AND diag_id=10001 "
       "AND res_status=12;",
       true, "SELECT 1 - count(*) FROM replicate_queue WHERE real_arcshot=605"},
      {"replication status and comment",
       [](CIndexDBbase& d) { return d.update_replicate_queue(600, 1, 10001, 3, 1, 10, "C2"); }, 0,
       "UPDATE replicate_queue SET res_status=10,res_comment='C2' WHERE real_arcshot=600 AND "
       "real_subshot=1 AND diag_id=10001 AND note_id=1 AND host_id=3;",
       true, "SELECT count(*) FROM replicate_queue WHERE res_comment='C2'"},
      {"replication status, null comment",
       [](CIndexDBbase& d) { return d.update_replicate_queue(600, 1, 10001, 3, 1, 11, nullptr); },
       0,
       "UPDATE replicate_queue SET res_status=11 WHERE real_arcshot=600 AND real_subshot=1 AND "
       "diag_id=10001 AND note_id=1 AND host_id=3;",
       true, "SELECT count(*) FROM replicate_queue WHERE real_arcshot=600 AND res_status=11"},
      {"replication status of no row",
       [](CIndexDBbase& d) { return d.update_replicate_queue(999, 1, 10001, 3, 1, 11); }, -1,
       "UPDATE replicate_queue SET res_status=11 WHERE real_arcshot=999 AND real_subshot=1 AND "
       "diag_id=10001 AND note_id=1 AND host_id=3;",
       false, "SELECT (count(*) = 0)::int FROM replicate_queue WHERE real_arcshot=999"},
      {"replication moved",
       [](CIndexDBbase& d) { return d.update_replicate_queue(602, 1, 20001, 1, 1, 3, 2, 10); }, 0,
       "UPDATE replicate_queue SET host_id=3, note_id=2, res_status=10 WHERE real_arcshot=602 AND "
       "real_subshot=1 AND diag_id=20001 AND note_id=1 AND host_id=1;",
       true, "SELECT count(*) FROM replicate_queue WHERE real_arcshot=602 AND host_id=3"},
      {"copy status",
       [](CIndexDBbase& d) { return d.update_copy_queue(701, 1, 10001, 3, 1, 10, "c"); }, 0,
       "UPDATE copy_queue SET res_status=10,res_comment='c' WHERE real_arcshot=701 AND "
       "real_subshot=1 AND diag_id=10001 AND note_id=1 AND host_id=3;",
       true, "SELECT count(*) FROM copy_queue WHERE res_status=10"},
      {"backup replicated",
       [](CIndexDBbase& d) { return d.update_backup_replicated(600, 1, 10001, 3, 1); }, 0,
       "UPDATE backup SET replicated='now' WHERE real_arcshot=600 AND real_subshot=1 AND "
       "diag_id=10001 AND host_id=3 AND note_id=1;",
       true, "SELECT count(*) FROM backup WHERE replicated IS NOT NULL"},
      {"backup length",
       [](CIndexDBbase& d) { return d.update_backup_file_len(600, 1, 10001, 3, 1, 9000000000L); },
       0,
       "UPDATE backup SET file_len=9000000000 WHERE real_arcshot=600 AND real_subshot=1 AND "
       "diag_id=10001 AND host_id=3 AND note_id=1;",
       true, "SELECT count(*) FROM backup WHERE file_len=9000000000"},
      {"backup of no row",
       [](CIndexDBbase& d) { return d.update_backup_file_len(600, 1, 10001, 1, 3, 5); }, -1,
       "UPDATE backup SET file_len=5 WHERE real_arcshot=600 AND real_subshot=1 AND "
       "diag_id=10001 AND host_id=1 AND note_id=3;",
       false, "SELECT (count(*) = 0)::int FROM backup WHERE file_len=5"},
      {"backup migrated",
       [](CIndexDBbase& d) { return d.update_backup_migrate(600, 1, 10001, 3, 1, 7, 2); }, 0,
       "UPDATE backup SET host_id=7, note_id=2 WHERE real_arcshot=600 AND real_subshot=1 AND "
       "diag_id=10001 AND host_id=3 AND note_id=1;",
       true, "SELECT count(*) FROM backup WHERE host_id=7 AND note_id=2"},
      {"bdm counter", [](CIndexDBbase& d) { return d.update_last_bdm_no(43); }, 0,
       "UPDATE last_bdm_no SET bdm_no=43,update_time='now' ;", true,
       "SELECT count(*) FROM last_bdm_no WHERE bdm_no=43 AND update_time > '2026-01-01'"},
      {"empty copy counter", [](CIndexDBbase& d) { return d.update_last_copy_no(43); }, -1,
       "UPDATE last_copy_no SET bdm_no=43,update_time='now' ;", false,
       "SELECT 1 - count(*) FROM last_copy_no"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // 1 is a result that no case wants, so a call that never assigned rc would show up as a
    // failure.
    int rc = 1;
    // The second argument picks the expected ending of the transaction, so a method that returns
    // the right code but ends it the wrong way fails here.
    EXPECT_EQ(sent([&] { rc = c.call(db); }), inTransaction(c.sql, c.commit));
    EXPECT_EQ(rc, c.want) << db.getErrorMessage();
    // The queries are written so that success comes out as 1: two rows give 2 / 2, an empty table
    // gives 1 - 0, and a comparison is cast to int.
    EXPECT_EQ(admin.one(c.check), "1");
  }
}

// Both methods delete the rows with status 1 and the given comment, then set status 11 to 12 in
// replicate_queue for the same comment. They differ in the table of the DELETE: copy_queue for
// one, replicate_queue for the other.
TEST_F(IndexWriteTest, comment_moves_delete_and_update_in_one_transaction) {
  // Both statements are expected as one text inside a single transaction, with a line feed between
  // them.
  EXPECT_EQ(sent([&] { EXPECT_EQ(db.delete_update_copy_queue("C1"), 0); }),
            inTransaction("DELETE FROM copy_queue WHERE res_status=1 AND res_comment='C1' ;\n"
                          "UPDATE replicate_queue SET res_status=12 WHERE res_status=11 AND "
                          "res_comment='C1';"));
  EXPECT_EQ(admin.one("SELECT string_agg(real_arcshot::text, ',' ORDER BY real_arcshot) FROM "
                      "copy_queue"),
            "701,702");
  // Shot 604 had status 11 with the comment C1, so the second statement raised it to 12. By the
  // same rule the second call below finds nothing left to raise for it.
  EXPECT_EQ(admin.one("SELECT res_status FROM replicate_queue WHERE real_arcshot=604"), "12");
  // The replication queue's own move also deletes its status-1 row.
  EXPECT_EQ(sent([&] { EXPECT_EQ(db.delete_update_replicate_queue("C1"), 0); }),
            inTransaction("DELETE FROM replicate_queue WHERE res_status=1 AND res_comment='C1' ;\n"
                          "UPDATE replicate_queue SET res_status=12 WHERE res_status=11 AND "
                          "res_comment='C1';"));
  // Shot 603 was the status-1 row with the comment C1. The first call could not remove it, since
  // its DELETE works on copy_queue only.
  EXPECT_EQ(admin.one("SELECT count(*) FROM replicate_queue WHERE real_arcshot=603"), "0");

  // A failing second statement keeps the first one from taking effect.
  ASSERT_EQ(admin.one("REVOKE UPDATE ON replicate_queue FROM tkv"), "");
  // Only the UPDATE right is withdrawn, so the DELETE is accepted and the UPDATE after it is what
  // fails. The call reports -1 for the pair.
  EXPECT_EQ(db.delete_update_copy_queue("other"), -1);
  // The right has to be given back, or later updates of replicate_queue by this role would fail as
  // well.
  ASSERT_EQ(admin.one("GRANT UPDATE ON replicate_queue TO tkv"), "");
  EXPECT_EQ(admin.one("SELECT count(*) FROM copy_queue WHERE res_comment='other'"), "1");
}

// A counter table must hold exactly one row. No row, two rows and a closed connection all return
// -1, and the output variable is then left as it was.
TEST_F(IndexWriteTest, counters_read_one_value_or_fail) {
  // -5 differs from the stored 42 and 44, so a write to n can be told from no write.
  int n = -5;
  EXPECT_EQ(sent([&] { EXPECT_EQ(db.get_last_bdm_no(&n), 0); }), "SELECT bdm_no FROM last_bdm_no;");
  EXPECT_EQ(n, 42);
  n = -5;
  EXPECT_EQ(sent([&] { EXPECT_EQ(db.get_last_copy_no(&n), -1); }),
            "SELECT bdm_no FROM last_copy_no;");
  EXPECT_EQ(n, -5);
  // With 42 and 44 both in the table there is no single value to report. The call must fail
  // instead of picking one, and n keeps the -5 set above.
  ASSERT_EQ(admin.one("INSERT INTO last_bdm_no VALUES (44, now())"), "");
  EXPECT_EQ(db.get_last_bdm_no(&n), -1);
  EXPECT_EQ(n, -5);
  db.close();
  EXPECT_EQ(db.get_last_bdm_no(&n), -1);
}

}  // namespace
