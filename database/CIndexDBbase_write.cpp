// Registration of stored shots (location, object, backup and store rows), their
// withdrawal, and the creation and deletion of sites, hosts and diagnostics.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CIndexDBbase.h"
#include "DBWrite.h"

using vdzdb::Accept;

namespace {

// The VALUES list names no columns, so the values must follow the column order of the table. If
// either part is empty the result is an empty string instead of a broken INSERT.
std::string rowInsert(const std::string& table, const std::string& values) {
  if (table.empty() || values.empty()) return std::string();
  return "INSERT INTO " + table + " VALUES( " + values + " );";
}

// Reinterprets the 16 bits as signed, so 40000 is stored as 40000 - 65536 = -25536. Code reading
// the column back must convert it to unsigned short to regain the number.
int asShort(unsigned short s) { return static_cast<short>(s); }

}  // namespace

// ---- Location and object rows. ----

int CIndexDBbase::add_index(unsigned shot, unsigned subshot, long l1, long l2, unsigned short s1,
                            unsigned short s2, long l3, int i1, int i2, int i3, int i4, int i5) {
  // The shot row holds the number pair twice, first as alias and then as real shot, because a
  // newly stored shot is its own alias. i1 and i4 go into both rows, so the object row carries the
  // same two values as the shot row.
  return vdzdb::writeStatements(
      *this,
      {rowInsert(dynTable.shot, sqlFormat("%u,%u,%u,%u,%d,%d,%d,%d,%d", shot, subshot, shot,
                                          subshot, i1, i2, i3, i4, i5)),
       rowInsert(dynTable.oodbms, sqlFormat("%u,%u,%d,%ld,%ld,%d,%ld,%d,%d", shot, subshot, i1, l1,
                                            l2, asShort(s1), l3, i4, asShort(s2)))},
      Accept::OneRow);
}

// Same two rows as add_index(), but the shot row ends with a tenth value, i6, so the table in
// dynTable.shot needs at least ten columns.
int CIndexDBbase::add_index_site(unsigned shot, unsigned subshot, long l1, long l2,
                                 unsigned short s1, unsigned short s2, long l3, int i1, int i2,
                                 int i3, int i4, int i5, int i6) {
  return vdzdb::writeStatements(
      *this,
      {rowInsert(dynTable.shot, sqlFormat("%u,%u,%u,%u,%d,%d,%d,%d,%d,%d", shot, subshot, shot,
                                          subshot, i1, i2, i3, i4, i5, i6)),
       rowInsert(dynTable.oodbms, sqlFormat("%u,%u,%d,%ld,%ld,%d,%ld,%d,%d", shot, subshot, i1, l1,
                                            l2, asShort(s1), l3, i4, asShort(s2)))},
      Accept::OneRow);
}

// The site decides just the shot table; the object row still goes to dynTable.oodbms. If
// siteShotTable() finds no table, -1 is returned before anything is written.
int CIndexDBbase::add_index_site(unsigned shot, unsigned subshot, long l1, long l2,
                                 unsigned short s1, unsigned short s2, long l3, int i1, int i2,
                                 int i3, int i4, int i5, int i6, const char* site) {
  std::string table;
  if (!siteShotTable(site, table)) return -1;
  return vdzdb::writeStatements(
      *this,
      {rowInsert(table, sqlFormat("%u,%u,%u,%u,%d,%d,%d,%d,%d,%d", shot, subshot, shot, subshot, i1,
                                  i2, i3, i4, i5, i6)),
       rowInsert(dynTable.oodbms, sqlFormat("%u,%u,%d,%ld,%ld,%d,%ld,%d,%d", shot, subshot, i1, l1,
                                            l2, asShort(s1), l3, i4, asShort(s2)))},
      Accept::OneRow);
}

// For a shot without a location: the shot row is written and no object row.
int CIndexDBbase::add_index(unsigned shot, unsigned subshot, int i1, int i2, int i3, int i4,
                            int i5) {
  return vdzdb::writeStatements(
      *this,
      {rowInsert(dynTable.shot, sqlFormat("%u,%u,%u,%u,%d,%d,%d,%d,%d", shot, subshot, shot,
                                          subshot, i1, i2, i3, i4, i5))},
      Accept::OneRow);
}

// Passes the shot as both alias and real number; the ten arguments select the overload with four
// unsigned numbers.
int CIndexDBbase::add_index_site(unsigned shot, unsigned subshot, int i1, int i2, int i3, int i4,
                                 int i5, int i6) {
  return add_index_site(shot, subshot, shot, subshot, i1, i2, i3, i4, i5, i6);
}

int CIndexDBbase::add_index_site(unsigned shot, unsigned subshot, int i1, int i2, int i3, int i4,
                                 int i5, int i6, const char* site) {
  std::string table;
  if (!siteShotTable(site, table)) return -1;
  return vdzdb::writeStatements(
      *this,
      {rowInsert(table, sqlFormat("%u,%u,%u,%u,%d,%d,%d,%d,%d,%d", shot, subshot, shot, subshot, i1,
                                  i2, i3, i4, i5, i6))},
      Accept::OneRow);
}

// Registers a second number for stored data: alias 500,1 for real shot 480,1 gives a row starting
// 500,1,480,1. No object row is written. Since invalid_index() selects by the real numbers,
// withdrawing 480,1 also withdraws this alias.
int CIndexDBbase::add_index_site(unsigned alias_arcshot, unsigned alias_subshot,
                                 unsigned real_arcshot, unsigned real_subshot, int i1, int i2,
                                 int i3, int i4, int i5, int i6) {
  return vdzdb::writeStatements(
      *this,
      {rowInsert(dynTable.shot,
                 sqlFormat("%u,%u,%u,%u,%d,%d,%d,%d,%d,%d", alias_arcshot, alias_subshot,
                           real_arcshot, real_subshot, i1, i2, i3, i4, i5, i6))},
      Accept::OneRow);
}

// ---- Backup, store and withdrawal. ----

int CIndexDBbase::add_backup(unsigned shot, unsigned subshot, int a, long b, long c, int d) {
  return vdzdb::writeStatements(
      *this,
      {rowInsert(dynTable.backup, sqlFormat("%u,%u,%d,%ld,%ld,%d", shot, subshot, a, b, c, d))},
      Accept::OneRow);
}

// Same row as the shorter form with two more values at the end, so the backup table must have at
// least eight columns.
int CIndexDBbase::add_backup(unsigned shot, unsigned subshot, int a, long b, long c, int d, int e,
                             int f) {
  return vdzdb::writeStatements(
      *this,
      {rowInsert(dynTable.backup,
                 sqlFormat("%u,%u,%d,%ld,%ld,%d,%d,%d", shot, subshot, a, b, c, d, e, f))},
      Accept::OneRow);
}

// The mail text is quoted first, and a failure there returns -1 with nothing written. The date is
// taken from the database server's clock, not from this host.
int CIndexDBbase::add_dbstore(unsigned shot, unsigned subshot, int diag_id, char* mail) {
  std::string q;
  if (!quoteLiteral(mail, q)) return -1;
  return vdzdb::writeStatements(
      *this,
      {rowInsert(dynTable.dbstore, sqlFormat("%u,%u,%u,%u,%d,%s,'now'::date", shot, subshot, shot,
                                             subshot, diag_id, q.c_str()))},
      Accept::OneRow);
}

// Withdrawal keeps the rows and sets regist_no to 0. The condition can match several aliases or no
// row at all, hence Accept::Succeeded where the inserts use OneRow. Unlike the forms without a
// host, this one does not look at the current regist_no.
int CIndexDBbase::invalid_index(unsigned real_arcshot, unsigned real_subshot, int diag_id,
                                int host_id) {
  std::string cond =
      sqlFormat(" real_arcshot=%u and real_subshot=%u and diag_id=%d and host_id=%d ", real_arcshot,
                real_subshot, diag_id, host_id);
  return vdzdb::writeStatements(
      *this, {sqlFormat("UPDATE %s SET regist_no=0 WHERE %s;", dynTable.shot, cond.c_str())},
      Accept::Succeeded);
}

namespace {
// cond goes in unquoted straight after WHERE, so it must be a complete, non-empty SQL condition
// built from numbers or quoted literals.
std::string invalidateRegistered(const std::string& table, const std::string& cond) {
  return "UPDATE " + table + " SET regist_no=0 WHERE " + cond + " ;";
}
}  // namespace

// Covers the diagnostic on whatever host it was stored. The regist_no=1 test limits the change to
// rows with that value; a row holding 2, for example, keeps it.
int CIndexDBbase::invalid_index(unsigned real_arcshot, unsigned real_subshot, int diag_id) {
  std::string cond =
      sqlFormat(" real_arcshot=%u and real_subshot=%u and diag_id=%d and regist_no=1 ",
                real_arcshot, real_subshot, diag_id);
  return vdzdb::writeStatements(*this, {invalidateRegistered(dynTable.shot, cond)},
                                Accept::Succeeded);
}

// Same condition as the form above, applied to the shot table of the named site; an unresolved
// site gives -1 and no update.
int CIndexDBbase::invalid_index(unsigned real_arcshot, unsigned real_subshot, int diag_id,
                                const char* site) {
  std::string table;
  if (!siteShotTable(site, table)) return -1;
  std::string cond =
      sqlFormat(" real_arcshot=%u and real_subshot=%u and diag_id=%d and regist_no=1 ",
                real_arcshot, real_subshot, diag_id);
  return vdzdb::writeStatements(*this, {invalidateRegistered(table, cond)}, Accept::Succeeded);
}

// ---- Plain statements. ----

int CIndexDBbase::exec_insert(const char* sql) {
  if (!sql || !*sql) return -1;
  CRDBres r(ExecSql(sql));
  // A statement that runs but inserts no row, such as an INSERT ... SELECT without matches, counts
  // as a failure too.
  return r.status == 0 && r.GetEffectiveLines() == 1 ? 0 : -1;
}

int CIndexDBbase::query_count(const char* table, const char* condition) {
  return vdzdb::queryCount(*this, table, condition);
}

int CIndexDBbase::get_cnt_diag_at_site(int site_id) {
  return query_count("diag", sqlFormat("site_id=%d", site_id).c_str());
}

// Returns the query status alone; the number of changed rows is not part of the result.
int CIndexDBbase::upd_dgtype(int diag_id, int dgtype_id) {
  CRDBres r(ExecSql(
      sqlFormat("UPDATE diag SET dgtype_id=%d WHERE diag_id=%d", dgtype_id, diag_id).c_str()));
  return r.status;
}

int CIndexDBbase::del_site(int site_id) {
  int n = get_cnt_diag_at_site(site_id);
  // Any non-zero count stops the deletion and is returned as it is: a site with 3 diagnostics
  // gives 3 and stays.
  if (n != 0) return n;
  CRDBres r(ExecSql(sqlFormat("DELETE FROM site WHERE site_id=%d;", site_id).c_str()));
  return r.status;
}

// When get_site_id() answers -2 the result is 0, the same as after a deletion, and *site_id is not
// set. Otherwise *site_id is filled before the diagnostics are counted, so the caller learns the
// id even when the site has to stay.
int CIndexDBbase::del_site(const char* site, int* site_id) {
  int id = get_site_id(site);
  if (id == -2) return 0;
  if (id <= 0) return id;
  if (site_id) *site_id = id;
  int n = get_cnt_diag_at_site(id);
  if (n != 0) return n;
  std::string q;
  if (!quoteLiteral(site, q)) return -9;
  CRDBres r(ExecSql(sqlFormat("DELETE FROM site WHERE site_name=%s;", q.c_str()).c_str()));
  return r.status;
}

// Returns 1 and deletes nothing while the shot table still has a row for the diagnostic. If no
// positive id is found, the status from get_diag_id2() is the result, and *diag_id stays unset.
int CIndexDBbase::del_diag(const char* diag, int site_id, int* diag_id) {
  int status = 0;
  int id = get_diag_id2(diag, site_id, nullptr, &status);
  if (id <= 0) return status;
  if (diag_id) *diag_id = id;
  {
    // One row is enough to prove the diagnostic is in use, so LIMIT 1 spares reading all its
    // shots. The inner block releases this result before the DELETE runs.
    CRDBres r(ExecSql(sqlFormat("SELECT * FROM shot WHERE diag_id=%d LIMIT 1;", id).c_str()));
    if (r.status != 0) return r.status;
    if (r.GetLines() > 0) return 1;
  }
  std::string q;
  if (!quoteLiteral(diag, q)) return -9;
  // The site is part of the condition because set_diag() checks names per site, so another site
  // may have a diagnostic of the same name.
  CRDBres r(
      ExecSql(sqlFormat("DELETE FROM diag WHERE diag_name=%s and site_id=%d;", q.c_str(), site_id)
                  .c_str()));
  return r.status;
}

// An existing name gives its id if reuse is set and -21 if not; an explicit site_id already taken
// gives -20. A site_id of 0 asks for the next number: with a highest id of 7 the new site gets 8.
int CIndexDBbase::set_site(const char* site, int site_id, bool reuse) {
  int found = get_site_id(site);
  if (found > 0) return reuse ? found : -21;
  if (site_id == 0) {
    int max = get_max_site_id();
    if (max < 0) return max;
    site_id = max + 1;
  } else if (get_site_name(site_id, nullptr) > 0) {
    return -20;
  }
  std::string q;
  if (!quoteLiteral(site, q)) return -9;
  return vdzdb::insertedId(
      *this, sqlFormat("INSERT INTO site(site_id,site_name) VALUES( %d,%s)", site_id, q.c_str()),
      site_id);
}

int CIndexDBbase::set_host(const char* host, const char* address, int host_id, int block,
                           bool reuse) {
  int found = get_host_id(host);
  // Here 0 counts as a found host, whereas set_site() requires an id above 0.
  if (found >= 0) return reuse ? found : -21;
  // The next number is taken within block: if get_max_host_id(block) gives 41, the host becomes
  // 42. A negative maximum is an error code and is passed on.
  if (host_id == 0) {
    int max = get_max_host_id(block);
    if (max < 0) return max;
    host_id = max + 1;
  }
  // A given address is cut to 126 characters; without one, the address is resolved from the host
  // name.
  std::string addr = address ? std::string(address).substr(0, 126) : vdzdb::resolveIPv4(host);
  std::string qh, qa;
  if (!quoteLiteral(host, qh) || !quoteLiteral(addr.c_str(), qa)) return -9;
  return vdzdb::insertedId(
      *this,
      sqlFormat("INSERT INTO host(host_id,host_name,host_address) VALUES( %d,%s,%s)", host_id,
                qh.c_str(), qa.c_str()),
      host_id);
}

// The name is looked up within site_id, and an automatic number is one above the maximum
// get_max_diag_id() reports for that site. Reuse returns the existing id and leaves that row's
// host and dgtype_id as they are.
int CIndexDBbase::set_diag(const char* diag, int diag_id, int host_id, int site_id, int dgtype_id,
                           bool reuse) {
  int found = get_diag_id2(diag, site_id, nullptr, nullptr);
  if (found >= 0) return reuse ? found : -21;
  if (diag_id == 0) {
    int max = get_max_diag_id(site_id);
    if (max < 0) return max;
    diag_id = max + 1;
  }
  std::string q;
  if (!quoteLiteral(diag, q)) return -9;
  return vdzdb::insertedId(*this,
                           sqlFormat("INSERT INTO diag(diag_id,diag_name,host_id,dgtype_id,"
                                     "site_id)VALUES( %d,%s,%d,%d,%d)",
                                     diag_id, q.c_str(), host_id, dgtype_id, site_id),
                           diag_id);
}
