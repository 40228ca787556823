// Timing-system and data-citation reads of the index database: channel links (dtsinfo),
// timing-module channel settings (dtstbl, retrieve_dtstbl_dmod_shot), timing hosts and the
// timing environment of a diagnostic (dtsenv), identifiers and relations of data sets.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "CDMODHostInfo.h"
#include "CIndexDBbase.h"

namespace {

// Rows of the diagnostic that records the timing system itself never describe a channel.
constexpr const char* kTimingDiag = "DTS14";

// Reads the leading decimal number of the first field, so "12 " gives 12 and text without digits
// gives 0. An empty result or an SQL null gives -1, which timingHostQuery() takes as "no host id".
int firstInt(CRDBres& r) {
  if (r.GetLines() < 1 || r.GetFields() < 1 || r.GetIsNull(0, 0)) return -1;
  return static_cast<int>(std::strtol(r.GetValue(0, 0), nullptr, 10));
}

// Cuts by bytes and terminates the text: with size 8, "ABCDEFGHIJ" has n = 10, which becomes 7,
// and out holds "ABCDEFG". An SQL null becomes "". size must be at least 1, because size - 1 would
// wrap round for 0.
void copyField(CRDBres& r, int row, int column, char* out, size_t size) {
  const char* v = r.GetIsNull(row, column) ? "" : r.GetValue(row, column);
  size_t n = v ? std::strlen(v) : 0;
  if (n >= size) n = size - 1;
  if (n) std::memcpy(out, v, n);
  out[n] = '\0';
}

}  // namespace

// Runs one read and gives the caller a heap CRDBres to delete. A null return means the allocation
// failed; other failures are in status: -1 closed connection, -9 no statement, -2 no rows or an
// unexpected column count. The order of the tests matters to callers that pass an empty sql: they
// get -1 while closed and -9 while open.
CRDBres* CIndexDBbase::timingRead(const std::string& sql, int columns, const char* table) {
  CRDBres* res = new (std::nothrow) CRDBres();
  if (!res) return nullptr;
  if (!IsOpen()) {
    res->status = -1;
    return res;
  }
  if (table) res->setTableName(table);
  if (sql.empty()) {
    res->status = -9;
    return res;
  }
  res->setResult(ExecSql(sql.c_str()));
  // A columns value of 0 switches this test off, so citationRead() can return an empty result as a
  // valid answer. With a positive count, status 0 promises at least one row and fixed field
  // positions.
  if (columns > 0 && res->status == 0 && (res->GetFields() != columns || res->GetLines() < 1)) {
    res->status = -2;
    res->release();
  }
  return res;
}

// A link must span the whole range: for firstch 3 and lastch 6, a row for channels 1 to 8 matches
// and one for 1 to 4 does not. The subshot<= test also admits links stored for earlier sub-shots,
// so several rows can come back, in no set order.
CRDBres* CIndexDBbase::get_DTS_information(int diag_id, unsigned shot, unsigned subshot,
                                           unsigned firstch, unsigned lastch) {
  return timingRead(
      sqlFormat("select dtssource, dtshostid, dtsmoduleid, triggerch, clockch, "
                "userdefineclock, clocksource, internalclock, sampling, comment from dtsinfo "
                "where diag_id=%d and arcshot=%d and subshot<=%d and startch<=%d and "
                "endch>=%d;",
                diag_id, static_cast<int>(shot), static_cast<int>(subshot),
                static_cast<int>(firstch), static_cast<int>(lastch)),
      10, "dtsinfo");
}

// Uses ch for both bounds, so it finds links whose range contains that one channel, and matches
// the sub-shot exactly. The first ten columns keep the order of get_DTS_information(); startch and
// endch follow at positions 10 and 11.
CRDBres* CIndexDBbase::get_DTSinfo(int diag_id, unsigned arcshot, unsigned subshot, int ch) {
  return timingRead(
      sqlFormat("SELECT dtssource,dtshostid,dtsmoduleid,triggerch,clockch,userdefineclock,"
                "clocksource,internalclock,sampling,comment,startch,endch FROM dtsinfo WHERE "
                "diag_id=%d AND arcshot=%u AND subshot=%u AND startch<=%d AND endch>=%d;",
                diag_id, arcshot, subshot, ch, ch),
      12, nullptr);
}

CRDBres* CIndexDBbase::get_DTS_parameters(unsigned shot, unsigned subshot, int host_id,
                                          const char* module) {
  // Leaves before get_diag_id() is called on a closed connection; the empty statement makes
  // timingRead() report -1.
  if (!IsOpen()) return timingRead(std::string(), 8, nullptr);
  int dts14 = get_diag_id(kTimingDiag);
  std::string m;
  std::string sql;
  // If the name cannot be quoted, sql stays empty and timingRead() answers -9 without sending
  // anything.
  if (quoteLiteral(module ? module : "", m))
    sql = sqlFormat(
        "select distinct delaytime,dvd_exp,dvd_mantissa,chno,delaytime_s,base_rate,"
        "mech_delay,delaylinepreset from dtstbl where shot=%d and subshot<=%d and "
        "host_id=%d and module_name=%s and trigger_select!=0 and diag_id!=%d "
        "order by chno;",
        static_cast<int>(shot), static_cast<int>(subshot), host_id, m.c_str(), dts14);
  return timingRead(sql, 8, "dtstbl");
}

// The select * ties 34 to the layout of dtstbl: adding or dropping a table column turns this read
// into status -2 until the number follows. Unlike get_DTS_parameters(), it takes rows of exactly
// this sub-shot.
CRDBres* CIndexDBbase::get_DTSTBL(int host_id, unsigned shot, unsigned subshot) {
  if (!IsOpen()) return timingRead(std::string(), 34, nullptr);
  int dts14 = get_diag_id(kTimingDiag);
  return timingRead(
      sqlFormat("select distinct * from dtstbl where host_id=%d and shot=%d and subshot=%d and "
                "trigger_select!=0 and diag_id!=%d order by ser_chno;",
                host_id, static_cast<int>(shot), static_cast<int>(subshot), dts14),
      34, "dtstbl");
}

CRDBres* CIndexDBbase::get_DTSTBL(int host_id, const char* module, unsigned shot,
                                  unsigned subshot) {
  if (!IsOpen()) return timingRead(std::string(), 34, nullptr);
  int dts14 = get_diag_id(kTimingDiag);
  std::string m;
  std::string sql;
  if (quoteLiteral(module ? module : "", m))
    sql = sqlFormat(
        "select distinct * from dtstbl where host_id=%d and module_name=%s and "
        "shot=%d and subshot=%d and trigger_select!=0 and diag_id!=%d order by "
        "ser_chno;",
        host_id, m.c_str(), static_cast<int>(shot), static_cast<int>(subshot), dts14);
  return timingRead(sql, 34, "dtstbl");
}

// Applies the -9 and -2 rules of timingRead() itself but has no IsOpen() test, so on a closed
// connection the status comes from the ExecSql() result. The caller owns the returned object.
CRDBres* CIndexDBbase::get_dmod_diag_shot(const char* host, const char* module, unsigned shot,
                                          unsigned subshot) {
  CRDBres* res = new (std::nothrow) CRDBres();
  if (!res) return nullptr;
  std::string h, m;
  if (!quoteLiteral(host ? host : "", h) || !quoteLiteral(module ? module : "", m)) {
    res->status = -9;
    return res;
  }
  res->setResult(ExecSql(
      sqlFormat("SELECT chno,delaytime,pulsewidth,repetitiontime,repetitioncount,trigger_select,"
                "dvd_exp,dvd_mantissa FROM retrieve_dtstbl_dmod_shot(%s, %s, %u, %u);",
                h.c_str(), m.c_str(), shot, subshot)
          .c_str()));
  // 8 is the length of the SELECT list above; the two must change together.
  if (res->status == 0 && (res->GetFields() != 8 || res->GetLines() < 1)) {
    res->status = -2;
    res->release();
  }
  return res;
}

// Data-citation rows of a diagnostic (name matched without regard to letter case) for a
// shot and sub-shot, rows without shot or sub-shot applying to all of them.
CRDBres* CIndexDBbase::citationRead(const char* table, const char* columns, const char* order,
                                    const char* diag, int shotno, int subshot) {
  std::string d, sql;
  // A closed connection or a failed quoting leaves sql empty, and timingRead() then tells the two
  // apart as -1 and -9.
  if (IsOpen() && quoteLiteral(diag ? diag : "", d))
    sql = sqlFormat(
        "SELECT %s FROM %s t JOIN diag d ON t.diag_id = d.diag_id WHERE d.diag_name "
        "ilike %s AND (t.shotno = %d OR t.shotno IS NULL) AND (t.subshot = %d OR "
        "t.subshot IS NULL) ORDER BY %s;",
        columns, table, d.c_str(), shotno, subshot, order);
  return timingRead(sql, 0, nullptr);
}

// PostgreSQL sorts nulls first in descending order, so NULLS LAST is what puts the most specific
// rows on top: for shot 100, sub-shot 1 the order is (100,1), (100,null), (null,1), (null,null).
CRDBres* CIndexDBbase::get_gpid(const char* diag, int shotno, int subshot) {
  return citationRead("gpid",
                      "t.site_id, t.diag_id, t.shotno, t.subshot, t.ver, t.id_type, t.id_ra, "
                      "t.identifier",
                      "t.shotno DESC NULLS LAST, t.subshot DESC NULLS LAST", diag, shotno, subshot);
}

// The columns need the prefix t., the alias citationRead() gives the table, since the joined diag
// table has a diag_id too.
CRDBres* CIndexDBbase::get_relation(const char* diag, int shotno, int subshot) {
  return citationRead("public.relation",
                      "t.site_id, t.diag_id, t.shotno, t.subshot, t.rel_uri, t.rel_type, "
                      "t.rel_title, t.rel_issued",
                      "t.rel_issued DESC", diag, shotno, subshot);
}

// Descending order puts the highest endch in the first row, the one that is read. A closed
// connection, a failed query, no link and a null all give 0.
int CIndexDBbase::get_DTS_Last_Channel(int diag_id, unsigned arcshot, unsigned subshot) {
  if (!IsOpen()) return 0;
  CRDBres r(ExecSql(sqlFormat("select endch from dtsinfo where diag_id=%d and arcshot=%d and "
                              "subshot=%d order by endch desc;",
                              diag_id, static_cast<int>(arcshot), static_cast<int>(subshot))
                        .c_str()));
  if (r.status != 0 || r.GetFields() != 1 || r.GetLines() < 1 || r.GetIsNull(0, 0)) return 0;
  return static_cast<int>(std::strtol(r.GetValue(0, 0), nullptr, 10));
}

// Wraps the lookup in its own transaction and returns the id of the first row. No row, a null, a
// failed query and a failed commit all end in a rollback and -1; an id of 0 is accepted as found.
int CIndexDBbase::timingHostQuery(const std::string& sql) {
  if (sql.empty() || Begin() != 0) {
    Rollback();
    return -1;
  }
  CRDBres r(ExecSql(sql.c_str()));
  int id = r.status == 0 ? firstInt(r) : -1;
  if (id < 0 || Commit() != 0) {
    Rollback();
    return -1;
  }
  return id;
}

// The form of the text picks the search: a leading digit means an address compared exactly, so a
// host name starting with a digit is not searched as a name. "alpha.lab" becomes the pattern
// "alpha.lab%", while "alpha" becomes "alpha.%", which finds alpha.lab but not alpha2.lab. If
// several hosts match, the first row returned wins.
int CIndexDBbase::get_DTS_HostID(const char* host) {
  if (!host) return -1;
  std::string q, sql;
  if (host[0] >= '0' && host[0] <= '9') {
    // An address.
    if (quoteLiteral(host, q))
      sql = sqlFormat("select host_id from host where host_address = %s;", q.c_str());
  } else if (std::strchr(host, '.')) {
    // A host-name prefix.
    if (quoteLiteral((std::string(host) + "%").c_str(), q))
      sql = sqlFormat("select host_id from host where lower(host_name) like lower(%s);", q.c_str());
  } else if (quoteLiteral((std::string(host) + ".%").c_str(), q)) {
    // A short name: host names that continue with a dot after it.
    sql = sqlFormat("select host_id from host where lower(host_name) like lower(%s);", q.c_str());
  }
  return timingHostQuery(sql);
}

// A null diag leaves sql empty, which timingHostQuery() turns into -1.
int CIndexDBbase::get_DTS_CAMACID(const char* diag) {
  std::string q, sql;
  if (diag && quoteLiteral(diag, q))
    sql = sqlFormat("select host_id from diag where diag_name = %s;", q.c_str());
  return timingHostQuery(sql);
}

// On success *list receives an array the caller must release with delete[]. On failure *list is
// left untouched and *count is 0, so the return value has to be checked before the list is used.
int CIndexDBbase::get_dtsenv(const char* diag, CDMODHostInfo** list, int* count) {
  if (count) *count = 0;
  std::string q;
  if (!quoteLiteral(diag ? diag : "", q)) return -9;
  CRDBres r(ExecSql(
      sqlFormat("SELECT  hostname,password,modulename,ch1diagname,ch2diagname,ch3diagname,"
                "ch4diagname,ch5diagname,ch6diagname,ch7diagname,ch8diagname,dvd1diagname,"
                "dvd2diagname,dvd3diagname,dvd4diagname,dvd5diagname,dvd6diagname,diag_name "
                "FROM dtsenv WHERE diag_name=%s ORDER BY ch_order;",
                q.c_str())
          .c_str()));
  if (r.status != 0) return r.status;
  int rows = r.GetLines();
  if (rows < 1) return -2;
  // The copies below read columns 0 to 16, hence at least 17; the selected diag_name at position
  // 17 is not copied.
  if (r.GetFields() < 17) return -2;
  CDMODHostInfo* out = new (std::nothrow) CDMODHostInfo[rows]();
  if (!out) return -9;
  const size_t n = CDMODHostInfo::kTextSize;
  for (int i = 0; i < rows; ++i) {
    copyField(r, i, 0, out[i].hostname, n);
    copyField(r, i, 1, out[i].password, n);
    copyField(r, i, 2, out[i].modulename, n);
    // Channels 1 to 8 sit in columns 3 to 10 and the six dvd names in columns 11 to 16, so a
    // change to the SELECT list shifts these offsets.
    for (int c = 0; c < 8; ++c) copyField(r, i, 3 + c, out[i].chdiagname[c], n);
    for (int c = 0; c < 6; ++c) copyField(r, i, 11 + c, out[i].dvddiagname[c], n);
  }
  // Without a list pointer the call serves to count the rows, and the array is freed here.
  if (list)
    *list = out;
  else
    delete[] out;
  if (count) *count = rows;
  return 0;
}
