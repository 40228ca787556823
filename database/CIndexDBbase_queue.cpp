// Work queues (recall, store deletion, replication, copy, post-process), the replication
// marks of the backup table and the two counters.
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "CIndexDBbase.h"
#include "DBWrite.h"

using vdzdb::Accept;

// Returns a new object that the caller owns, or null when the allocation fails. Unlike shapedRead
// it tests neither the connection nor the shape of the answer, so callers must look at the status
// and the row count themselves.
CRDBres* CIndexDBbase::plainRead(const std::string& sql) {
  return new (std::nothrow) CRDBres(ExecSql(sql.c_str()));
}

// Without a connection nothing is sent (-1); an answer that is not at least one row of
// `columns` columns is released (-2).
CRDBres* CIndexDBbase::shapedRead(const std::string& sql, int columns, const char* table) {
  // The object is allocated before anything is checked, so null from here means only that memory
  // ran out. Other failures come back as a status in an object that the caller owns.
  CRDBres* r = new (std::nothrow) CRDBres();
  if (!r) return nullptr;
  r->setTableName(table);
  if (!IsOpen()) {
    r->status = -1;
    return r;
  }
  // An empty statement is refused before it reaches the server and gets the same -2 as a badly
  // shaped answer.
  if (sql.empty()) {
    r->status = -2;
    return r;
  }
  r->setResult(ExecSql(sql.c_str()));
  // The shape is tested only when the statement itself succeeded, so another status reaches the
  // caller unchanged. A queue with no waiting rows also ends here: zero lines give -2, which the
  // status alone cannot tell from a wrong column count.
  if (r->status == 0 && (r->GetLines() < 1 || r->GetFields() != columns)) {
    r->release();
    // Set after release() so that -2 is the last value written to the status.
    r->status = -2;
  }
  return r;
}

// The result lives only inside this call and just its status survives. Rows are not counted, so a
// caller cannot learn from this whether a delete matched anything.
int CIndexDBbase::plainStatus(const std::string& sql) {
  CRDBres r(ExecSql(sql.c_str()));
  return r.status;
}

// ---- Result sets. ----

CRDBres* CIndexDBbase::get_recall_queue() {
  // Lists the whole queue, oldest request first. The four joins are inner joins, so a request
  // whose diag, host, note or media id has no partner row is left out of the list. Columns are
  // read by position: request_date is index 8, request_code 9 and diag_name 10.
  return plainRead(
      "select s.real_arcshot ,s.real_subshot ,s.diag_id ,s.host_id ,s.media_id , s.regist_no "
      ",s.note_id ,s.site_id ,s.request_date ,s.request_code , d.diag_name ,h.host_name "
      ",m.media_name ,m.storage_level ,e.note_name  from recall_queue as s ,diag as d ,host as "
      "h ,etc as e ,media as m  where s.diag_id=d.diag_id  and s.note_id=e.note_id  and "
      "s.host_id=h.host_id  and s.media_id=m.media_id  order by s.request_date;");
}

// Builds rows much like those of get_recall_queue from the shot table named in dynTable.shot. The
// constant 1 stands where that list has request_code and 3 where it has storage_level. There is no
// request_date, so from index 8 on each column sits one place earlier: diag_name is 9 here and 10
// there. Only registered shots (regist_no not 0) on media of storage level 3 qualify.
CRDBres* CIndexDBbase::get_real_shot_for_recall(unsigned real_arcshot, unsigned real_subshot,
                                                int diag_id) {
  return plainRead(sqlFormat(
      "select s.real_arcshot ,s.real_subshot ,s.diag_id ,s.host_id ,s.media_id , s.regist_no "
      ",s.note_id ,s.site_id ,1, d.diag_name ,h.host_name ,m.media_name ,3,e.note_name  from "
      "%s as s,diag as d ,host as h ,etc as e ,media as m  where s.real_arcshot=%u and "
      "s.real_subshot=%u and s.diag_id=%d and s.regist_no<>0 and s.diag_id=d.diag_id  and "
      "s.note_id=e.note_id  and s.host_id=h.host_id  and s.media_id=m.media_id  and "
      "exists(select media_id from media where media_id=s.media_id AND storage_level=3) order "
      "by s.regist_no;",
      dynTable.shot, real_arcshot, real_subshot, diag_id));
}

// Same 14-column layout as get_real_shot_for_recall, but with the constants 2 and 2 in the request
// and level places. Rows are picked by the fixed media_id 14 instead of a storage level, so the
// level column is not read from the media table.
CRDBres* CIndexDBbase::get_real_shot_for_cancel(unsigned real_arcshot, unsigned real_subshot,
                                                int diag_id) {
  return plainRead(sqlFormat(
      "select s.real_arcshot ,s.real_subshot ,s.diag_id ,s.host_id ,s.media_id , s.regist_no "
      ",s.note_id ,s.site_id ,2, d.diag_name ,h.host_name ,m.media_name ,2,e.note_name  from "
      "%s as s,diag as d ,host as h ,etc as e ,media as m  where s.real_arcshot=%u and "
      "s.real_subshot=%u and s.diag_id=%d and s.regist_no<>0 and s.diag_id=d.diag_id  and "
      "s.note_id=e.note_id  and s.host_id=h.host_id  and s.media_id=14  and "
      "s.media_id=m.media_id  order by s.regist_no;",
      dynTable.shot, real_arcshot, real_subshot, diag_id));
}

// Ordered by stp_id, the same id that del_post_process_queue takes to remove an entry. An empty
// queue is not turned into an error here, since plainRead does not test the row count.
CRDBres* CIndexDBbase::get_post_process_queue() {
  return plainRead(
      "SELECT stp_id, real_arcshot, real_subshot, pp_id, diag_id, rhost, ruser, rtask, "
      "rtask_arglist, regist_no   FROM post_process_queue ORDER BY stp_id;");
}

// Takes only entries with del_status 0, so one that update_dbstore_del_que has set to another
// status no longer shows up. The request date arrives as seconds since the epoch. The 5 must match
// the number of selected columns, or each answer is rejected with -2.
CRDBres* CIndexDBbase::get_dbstore_del_que() {
  return shapedRead(
      "SELECT real_arcshot,real_subshot,diag_id,note_id,EXTRACT(EPOCH FROM request_date) FROM "
      "dbstore_del_que WHERE del_status=0 order by diag_id,note_id;",
      5, "dbstore_del_que");
}

CRDBres* CIndexDBbase::get_dbstore_del_que(int host_id) {
  return shapedRead(
      sqlFormat("SELECT real_arcshot,real_subshot,diag_id,note_id,EXTRACT(EPOCH FROM "
                "request_date) FROM dbstore_del_que WHERE del_status=0 AND host_id=%d order by "
                "diag_id,note_id;",
                host_id),
      5, "dbstore_del_que");
}

// Entries of one host with res_status 0, sorted by note first so that rows of the same note follow
// each other.
CRDBres* CIndexDBbase::get_replicate_queue(int host_id) {
  return shapedRead(sqlFormat("SELECT real_arcshot,real_subshot,diag_id,host_id,note_id FROM "
                              "replicate_queue WHERE res_status=0 AND host_id=%d ORDER BY "
                              "note_id,diag_id;",
                              host_id),
                    5, "replicate_queue");
}

namespace {
// Decimal ids, commas and blanks only.
bool isHostIdList(const char* text) {
  if (!text) return false;
  for (const char* p = text; *p; ++p) {
    if (!((*p >= '0' && *p <= '9') || *p == ',' || *p == ' ' || *p == '\t')) return false;
  }
  return true;
}
}  // namespace

CRDBres* CIndexDBbase::get_replicate_queue(const char* host_ids) {
  // The connection is tested first so that a closed one is still reported as -1 by shapedRead,
  // whatever the list holds. With an open connection a refused list gives -2 and no statement is
  // sent. For example, "3, 12" becomes host_id in (3, 12).
  if (IsOpen() && !isHostIdList(host_ids)) {
    CRDBres* r = new (std::nothrow) CRDBres();
    if (r) {
      r->setTableName("replicate_queue");
      r->status = -2;
    }
    return r;
  }
  // A null list can get this far only when the connection was found closed. It is replaced by an
  // empty string because a null pointer must not be formatted with %s.
  return shapedRead(sqlFormat("SELECT real_arcshot,real_subshot,diag_id,host_id,note_id FROM "
                              "replicate_queue WHERE res_status=0 AND host_id in (%s) ORDER BY "
                              "note_id,diag_id;",
                              host_ids ? host_ids : ""),
                    5, "replicate_queue");
}

// Reads the entries in status 0 and 10 together, with res_status as the last column so that the
// caller can tell them apart. An entry whose diag_id is not in the diag table is dropped by the
// join.
CRDBres* CIndexDBbase::get_replicate_for_udf() {
  return shapedRead(
      "SELECT real_arcshot,real_subshot,r.diag_id,r.host_id,r.note_id, d.diag_name,d.site_id,"
      "res_status FROM replicate_queue as r,diag as d WHERE res_status IN (0,10) and "
      "r.diag_id=d.diag_id ORDER BY note_id,real_arcshot,real_subshot;",
      8, "replicate_queue");
}

// Selects by the stored comment, whatever res_status the entry has, and leaves out diag_id 200.
// The constant 0 in the last column keeps the eight-column layout of get_replicate_for_udf, so
// each row reads as if its status were 0.
CRDBres* CIndexDBbase::get_replicate_for_recover() {
  return shapedRead(
      "SELECT real_arcshot,real_subshot,r.diag_id,r.host_id,r.note_id, d.diag_name,d.site_id,0 "
      "FROM replicate_queue as r,diag as d WHERE res_comment='BDM191001' AND "
      "r.diag_id=d.diag_id AND r.diag_id != 200 ORDER BY real_arcshot,real_subshot,r.diag_id;",
      8, "replicate_queue");
}

CRDBres* CIndexDBbase::get_replicate_from_buf(int res_status, int host_id, int site_id) {
  // The condition grows piece by piece, and each piece ends in a blank so that the next can follow
  // directly. A host or site of 0 or less adds no filter. Status 0, host 5 and site 0 give "WHERE
  // res_status=0 AND r.host_id=5 AND r.diag_id=d.diag_id ".
  std::string cond = sqlFormat("WHERE res_status=%d ", res_status);
  if (host_id > 0) cond += sqlFormat("AND r.host_id=%d ", host_id);
  if (site_id > 0) cond += sqlFormat("AND d.site_id=%d ", site_id);
  cond += "AND r.diag_id=d.diag_id ";
  return shapedRead(
      "SELECT real_arcshot,real_subshot,r.diag_id,r.host_id,r.note_id,d.diag_name,d.site_id "
      "FROM replicate_queue as r,diag as d " +
          cond + "ORDER BY note_id,real_arcshot,real_subshot;",
      7, "replicate_queue");
}

CRDBres* CIndexDBbase::get_replicate_for_del_buf(int host_id, int days) {
  // A negative age would move the limit into the future, so it is refused with a null result.
  // Callers must therefore test for null as well as for the status. An age of 0 is allowed and
  // takes entries requested at any time before now.
  if (days < 0) return nullptr;
  return shapedRead(
      sqlFormat("SELECT real_arcshot,real_subshot,r.diag_id,r.host_id,r.note_id, "
                "d.diag_name,d.site_id,res_status FROM replicate_queue as r,diag as d WHERE "
                "res_status > 9 AND r.host_id=%d AND req_time < (now()-interval '%d day') AND "
                "r.diag_id=d.diag_id ORDER BY note_id,real_arcshot,real_subshot;",
                host_id, days),
      8, "replicate_queue");
}

// Covers all hosts and returns neither host nor note. An age below 1 is raised to one day here,
// where get_replicate_for_del_buf accepts 0 and refuses negative values. Statuses above 9 include
// the 10, 11 and 12 used elsewhere in these queues. The oldest request comes first.
CRDBres* CIndexDBbase::get_replicate_for_del_LS(int days) {
  return shapedRead(
      sqlFormat("SELECT real_arcshot,real_subshot,r.diag_id, d.diag_name,d.site_id,res_status "
                "FROM replicate_queue as r,diag as d WHERE res_status > 9 AND req_time < "
                "(now()-interval '%d day') AND r.diag_id=d.diag_id ORDER BY req_time;",
                days > 0 ? days : 1),
      6, "replicate_queue");
}

// Copy queue counterpart of get_replicate_for_udf with the same eight columns, but in the order of
// orderno. One call returns at most 50000 entries, so a longer queue needs further calls after the
// first ones have been dealt with.
CRDBres* CIndexDBbase::get_copy_for_udf() {
  return shapedRead(
      "SELECT real_arcshot,real_subshot,r.diag_id,r.host_id,r.note_id, d.diag_name,d.site_id,"
      "res_status FROM copy_queue as r,diag as d WHERE res_status IN (0,10) and "
      "r.diag_id=d.diag_id ORDER BY orderno LIMIT 50000;",
      8, "copy_queue");
}

// ---- Checks and single statements. ----

namespace {
// Gives 0 when at least one row came back and -2 when the statement worked but found none. A
// failed statement keeps its own status.
int anyRow(CRDBres& r) {
  if (r.status != 0) return r.status;
  return r.GetLines() > 0 ? 0 : -2;
}
}  // namespace

// Answers 0 when the shot is registered and its media has storage level 3, the same level that
// get_real_shot_for_recall asks for.
int CIndexDBbase::check_index_recall_cancel(unsigned real_arcshot, unsigned real_subshot,
                                            int diag_id) {
  CRDBres r(ExecSql(sqlFormat("select * from %s WHERE real_arcshot=%u AND real_subshot=%u AND "
                              "diag_id=%d AND regist_no<>0 AND exists(select media_id from "
                              "media where media_id=shot.media_id AND storage_level=3);",
                              dynTable.shot, real_arcshot, real_subshot, diag_id)
                        .c_str()));
  return anyRow(r);
}

// Same test as check_index_recall_cancel, but for media of storage level 1 or 2.
int CIndexDBbase::check_index_recall(unsigned real_arcshot, unsigned real_subshot, int diag_id) {
  CRDBres r(ExecSql(sqlFormat("select * from %s WHERE real_arcshot=%u AND real_subshot=%u AND "
                              "diag_id=%d AND regist_no<>0 AND exists(select media_id from "
                              "media where media_id=shot.media_id AND (storage_level=2 OR "
                              "storage_level=1));",
                              dynTable.shot, real_arcshot, real_subshot, diag_id)
                        .c_str()));
  return anyRow(r);
}

// The request date is part of the key, so another request for the same shot and diag with a
// different date stays queued. Text that cannot be quoted gives -9 and nothing is sent.
int CIndexDBbase::del_recall_queue(unsigned real_arcshot, unsigned real_subshot, int diag_id,
                                   char* request_date) {
  std::string q;
  if (!quoteLiteral(request_date, q)) return -9;
  return plainStatus(
      sqlFormat("delete from recall_queue where  real_arcshot=%u AND "
                "real_subshot=%u AND diag_id=%d AND request_date=%s;",
                real_arcshot, real_subshot, diag_id, q.c_str()));
}

int CIndexDBbase::del_post_process_queue(int stp_id) {
  return plainStatus(sqlFormat("DELETE FROM post_process_queue WHERE stp_id=%d;", stp_id));
}

// ---- Transactional writes. ----

int CIndexDBbase::update_accesslog_recalled(unsigned real_arcshot, unsigned real_subshot,
                                            int diag_id, int recalled) {
  std::string sql = sqlFormat(
      "UPDATE accesslog SET recalled=%d WHERE real_arcshot=%u AND "
      "real_subshot=%u AND diag_id=%d;",
      recalled, real_arcshot, real_subshot, diag_id);
  // Stops before a transaction is started when the statement could not be built.
  if (sql.empty()) return -1;
  long rows = 0;
  // writeStep stores the number of changed rows through the pointer, for the test after the
  // transaction.
  int rc = vdzdb::writeTransaction(
      *this, [&] { return vdzdb::writeStep(*this, sql, Accept::Succeeded, &rows); });
  if (rc != 0) return rc;
  // Exactly one changed row counts as success; none or several give -2. The count is judged after
  // writeTransaction has returned, so -2 is a report to the caller and does not itself undo the
  // update.
  return rows == 1 ? 0 : -2;
}

namespace {
// The store deletion key ("and" in lower case for the delete) and, for a host above 0,
// " AND host_id=%d".
std::string storeDeleteKey(bool lowerAnd, unsigned real_arcshot, unsigned real_subshot, int diag_id,
                           int note_id, int host_id) {
  const char* a = lowerAnd ? " and " : " AND ";
  std::string cond = "real_arcshot=" + std::to_string(real_arcshot) + a +
                     "real_subshot=" + std::to_string(real_subshot) + a +
                     "diag_id=" + std::to_string(diag_id) + a +
                     "note_id=" + std::to_string(note_id);
  if (host_id > 0) cond += " AND host_id=" + std::to_string(host_id);
  return cond;
}

// If either part is missing the result is empty, so that no fragment, such as a bare condition
// without its UPDATE head, is passed on as a statement.
std::string joinIfBuilt(const std::string& head, const std::string& cond, const char* tail) {
  if (head.empty() || cond.empty()) return std::string();
  return head + cond + tail;
}
}  // namespace

// The comment is quoted first, and a failure returns -1 before any statement is built. A host_id
// of 0 or less updates the entry on all hosts.
int CIndexDBbase::update_dbstore_del_que(unsigned real_arcshot, unsigned real_subshot, int diag_id,
                                         int note_id, int host_id, int del_status,
                                         const char* res_comment) {
  std::string q;
  if (!quoteLiteral(res_comment, q)) return -1;
  std::string cond = storeDeleteKey(false, real_arcshot, real_subshot, diag_id, note_id, host_id);
  return vdzdb::writeStatements(
      *this,
      {joinIfBuilt(sqlFormat("UPDATE dbstore_del_que SET del_status=%d,res_comment=%s WHERE ",
                             del_status, q.c_str()),
                   cond, ";")},
      Accept::Succeeded);
}

// Passes host 0, which storeDeleteKey leaves out of the condition.
int CIndexDBbase::update_dbstore_del_que(unsigned real_arcshot, unsigned real_subshot, int diag_id,
                                         int note_id, int del_status, const char* res_comment) {
  return update_dbstore_del_que(real_arcshot, real_subshot, diag_id, note_id, 0, del_status,
                                res_comment);
}

// Uses the same key rule as the update: a host_id of 0 or less removes the entry for all hosts,
// not just for a host numbered 0.
int CIndexDBbase::delete_dbstore_del_que(unsigned real_arcshot, unsigned real_subshot, int diag_id,
                                         int note_id, int host_id) {
  std::string cond = storeDeleteKey(true, real_arcshot, real_subshot, diag_id, note_id, host_id);
  return vdzdb::writeStatements(
      *this, {joinIfBuilt("DELETE FROM dbstore_del_que WHERE ", cond, " ;")}, Accept::Succeeded);
}

int CIndexDBbase::delete_dbstore_del_que(unsigned real_arcshot, unsigned real_subshot, int diag_id,
                                         int note_id) {
  return delete_dbstore_del_que(real_arcshot, real_subshot, diag_id, note_id, 0);
}

namespace {
// Key of a replication or copy queue row (note before host).
std::string queueKey(unsigned real_arcshot, unsigned real_subshot, int diag_id, int host_id,
                     int note_id) {
  return "real_arcshot=" + std::to_string(real_arcshot) +
         " AND real_subshot=" + std::to_string(real_subshot) +
         " AND diag_id=" + std::to_string(diag_id) + " AND note_id=" + std::to_string(note_id) +
         " AND host_id=" + std::to_string(host_id);
}

// Key of a backup row (host before note).
std::string backupKey(unsigned real_arcshot, unsigned real_subshot, int diag_id, int host_id,
                      int note_id) {
  return "real_arcshot=" + std::to_string(real_arcshot) +
         " AND real_subshot=" + std::to_string(real_subshot) +
         " AND diag_id=" + std::to_string(diag_id) + " AND host_id=" + std::to_string(host_id) +
         " AND note_id=" + std::to_string(note_id);
}
}  // namespace

int CIndexDBbase::delete_replicate_queue(unsigned real_arcshot, unsigned real_subshot, int diag_id,
                                         int host_id, int note_id) {
  return vdzdb::writeStatements(
      *this,
      {"DELETE FROM replicate_queue WHERE " +
       queueKey(real_arcshot, real_subshot, diag_id, host_id, note_id) + " ;"},
      Accept::Succeeded);
}

// Clears the entries of one shot and diag on all hosts and notes, but only those in status 12, the
// status that commentMove gives to finished groups of status-11 rows. Entries in other statuses
// stay.
int CIndexDBbase::delete_replicate_queue_status12(unsigned real_arcshot, unsigned real_subshot,
                                                  int diag_id) {
  return vdzdb::writeStatements(
      *this,
      {sqlFormat("DELETE FROM replicate_queue WHERE real_arcshot=%u AND real_subshot=%u AND "
                 "diag_id=%d AND res_status=12;",
                 real_arcshot, real_subshot, diag_id)},
      Accept::Succeeded);
}

int CIndexDBbase::update_replicate_queue(unsigned real_arcshot, unsigned real_subshot, int diag_id,
                                         int host_id, int note_id, int res_status,
                                         const char* res_comment) {
  std::string key = queueKey(real_arcshot, real_subshot, diag_id, host_id, note_id);
  std::string sql;
  // A null comment leaves the stored res_comment as it is, while any other comment replaces it.
  // This matters because commentMove and get_replicate_for_recover select rows by that comment.
  if (res_comment) {
    std::string q;
    if (!quoteLiteral(res_comment, q)) return -1;
    sql = sqlFormat("UPDATE replicate_queue SET res_status=%d,res_comment=%s WHERE %s;", res_status,
                    q.c_str(), key.c_str());
  } else {
    sql = sqlFormat("UPDATE replicate_queue SET res_status=%d WHERE %s;", res_status, key.c_str());
  }
  return vdzdb::writeStatements(*this, {sql}, Accept::SomeRows);
}

// Changes the status only; the null comment makes the longer overload keep the stored one.
int CIndexDBbase::update_replicate_queue(unsigned real_arcshot, unsigned real_subshot, int diag_id,
                                         int host_id, int note_id, int res_status) {
  return update_replicate_queue(real_arcshot, real_subshot, diag_id, host_id, note_id, res_status,
                                nullptr);
}

// The old host and note find the row and the new ones are written into it. Both belong to the key,
// so later calls for this entry must use the new ids. The stored comment is not touched.
int CIndexDBbase::update_replicate_queue(unsigned real_arcshot, unsigned real_subshot, int diag_id,
                                         int host_id, int note_id, int new_host_id, int new_note_id,
                                         int res_status) {
  std::string key = queueKey(real_arcshot, real_subshot, diag_id, host_id, note_id);
  return vdzdb::writeStatements(
      *this,
      {sqlFormat("UPDATE replicate_queue SET host_id=%d, note_id=%d, res_status=%d WHERE %s;",
                 new_host_id, new_note_id, res_status, key.c_str())},
      Accept::SomeRows);
}

// Always writes the comment; there is no form for this queue that keeps the old one, as a null
// comment does in update_replicate_queue.
int CIndexDBbase::update_copy_queue(unsigned real_arcshot, unsigned real_subshot, int diag_id,
                                    int host_id, int note_id, int res_status,
                                    const char* res_comment) {
  std::string q;
  if (!quoteLiteral(res_comment, q)) return -1;
  std::string key = queueKey(real_arcshot, real_subshot, diag_id, host_id, note_id);
  return vdzdb::writeStatements(
      *this,
      {sqlFormat("UPDATE copy_queue SET res_status=%d,res_comment=%s WHERE %s;", res_status,
                 q.c_str(), key.c_str())},
      Accept::SomeRows);
}

// The mark is sent as the literal 'now', so no time is computed on the client side.
int CIndexDBbase::update_backup_replicated(unsigned real_arcshot, unsigned real_subshot,
                                           int diag_id, int host_id, int note_id) {
  return vdzdb::writeStatements(
      *this,
      {"UPDATE backup SET replicated='now' WHERE " +
       backupKey(real_arcshot, real_subshot, diag_id, host_id, note_id) + ";"},
      Accept::SomeRows);
}

int CIndexDBbase::update_backup_file_len(unsigned real_arcshot, unsigned real_subshot, int diag_id,
                                         int host_id, int note_id, long file_len) {
  std::string key = backupKey(real_arcshot, real_subshot, diag_id, host_id, note_id);
  return vdzdb::writeStatements(
      *this, {sqlFormat("UPDATE backup SET file_len=%ld WHERE %s;", file_len, key.c_str())},
      Accept::SomeRows);
}

// Moves a backup row to another host and note. As these are part of backupKey, the row can be
// found only under the new ids afterwards. The replication queue is not changed here.
int CIndexDBbase::update_backup_migrate(unsigned real_arcshot, unsigned real_subshot, int diag_id,
                                        int host_id, int note_id, int new_host_id,
                                        int new_note_id) {
  std::string key = backupKey(real_arcshot, real_subshot, diag_id, host_id, note_id);
  return vdzdb::writeStatements(*this,
                                {sqlFormat("UPDATE backup SET host_id=%d, note_id=%d WHERE %s;",
                                           new_host_id, new_note_id, key.c_str())},
                                Accept::SomeRows);
}

// There is no WHERE because the counter table is meant to hold a single row, which readCounter
// insists on. The statement only updates, so an empty table stays empty.
int CIndexDBbase::update_last_bdm_no(int bdm_no) {
  return vdzdb::writeStatements(
      *this, {sqlFormat("UPDATE last_bdm_no SET bdm_no=%d,update_time='now' ;", bdm_no)},
      Accept::SomeRows);
}

int CIndexDBbase::update_last_copy_no(int bdm_no) {
  return vdzdb::writeStatements(
      *this, {sqlFormat("UPDATE last_copy_no SET bdm_no=%d,update_time='now' ;", bdm_no)},
      Accept::SomeRows);
}

namespace {
// Deletes the status-1 rows of `queue` with the comment and moves the replication queue's
// status-11 rows with it to 12. `comment` is the quoted literal.
std::vector<std::string> commentMove(const char* queue, const std::string& comment) {
  return {
      std::string("DELETE FROM ") + queue + " WHERE res_status=1 AND res_comment=" + comment + " ;",
      "UPDATE replicate_queue SET res_status=12 WHERE res_status=11 AND res_comment=" + comment +
          ";"};
}
}  // namespace

// Both statements work on the replication queue. They touch different statuses, 1 and 11, so
// neither changes the rows that the other one selects.
int CIndexDBbase::delete_update_replicate_queue(const char* res_comment) {
  std::string q;
  if (!quoteLiteral(res_comment, q)) return -1;
  return vdzdb::writeStatements(*this, commentMove("replicate_queue", q), Accept::Succeeded);
}

// Only the delete goes to the copy queue; the change from 11 to 12 is still made in the
// replication queue.
int CIndexDBbase::delete_update_copy_queue(const char* res_comment) {
  std::string q;
  if (!quoteLiteral(res_comment, q)) return -1;
  return vdzdb::writeStatements(*this, commentMove("copy_queue", q), Accept::Succeeded);
}

// ---- Counters. ----

namespace {
// Accepts exactly one row with one non-null column; anything else, including a failed statement,
// gives -1 and leaves *out unchanged. The status is tested first, so the value is read only from a
// good result. A null out is allowed and turns the call into a mere check that the counter can be
// read.
int readCounter(CRDBres& r, int* out) {
  if (r.status != 0 || r.GetFields() != 1 || r.GetLines() != 1 || r.GetIsNull(0, 0)) return -1;
  if (out) *out = std::atoi(r.GetValue(0, 0));
  return 0;
}
}  // namespace

// Only reads the counter and does not advance it; the new number has to be stored with
// update_last_bdm_no.
int CIndexDBbase::get_last_bdm_no(int* bdm_no) {
  CRDBres r(ExecSql("SELECT bdm_no FROM last_bdm_no;"));
  return readCounter(r, bdm_no);
}

int CIndexDBbase::get_last_copy_no(int* bdm_no) {
  CRDBres r(ExecSql("SELECT bdm_no FROM last_copy_no;"));
  return readCounter(r, bdm_no);
}
