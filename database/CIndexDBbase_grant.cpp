// Access grants (which user may read or store which diagnostics at a site) and the users'
// public keys.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "CIndexDBbase.h"
#include "CRangeTable.h"
#include "DBWrite.h"

using vdzdb::Accept;

namespace {

// The zero at the end of the text is no blank, so the scan stops there and the result can be
// dereferenced.
const char* skipBlanks(const char* p) {
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  return p;
}

// A decimal number at p (blanks skipped) into *v; the end, or null when there is none.
const char* readNumber(const char* p, long long* v) {
  p = skipBlanks(p);
  char* end = nullptr;
  errno = 0;
  long long n = std::strtoll(p, &end, 10);
  // strtoll leaves end at p when it finds no digits; *v then keeps its old value.
  if (end == p) return nullptr;
  *v = n;
  return end;
}

}  // namespace

// Reads a list in braces into ranges: "{5, 20:10}" appends {5,5} and {10,20}. Text before the
// first "{" is ignored; null text, or text without a "}" after it, adds nothing. An exception ends
// the parse quietly, and the ranges appended so far stay in the table.
void make_range_table(const char* text, std::vector<RANGE_NO>& table) try {
  if (!text) return;
  const char* open = std::strchr(text, '{');
  if (!open || !std::strchr(open + 1, '}')) return;
  const char* p = open + 1;
  while (*p) {
    long long first = 0;
    const char* q = readNumber(p, &first);
    long long last = first;
    bool element = false;
    bool end = false;
    // Each ":number" replaces last, so "1:2:3" reads as 1 to 3. A colon without a number makes q
    // null, which ends the loop with element still false.
    while (q) {
      q = skipBlanks(q);
      if (*q == ':') {
        q = readNumber(q + 1, &last);
        continue;
      }
      if (*q == ',' || *q == '}') {
        element = true;
        end = *q == '}';
      }
      break;
    }
    if (element) {
      int a = static_cast<int>(first);
      int b = static_cast<int>(last);
      table.push_back(RANGE_NO{a < b ? a : b, a < b ? b : a});
      if (end) return;
      p = q + 1;
      continue;
    }
    // Not an element: go on after the next comma.
    const char* comma = std::strchr(q ? q : p, ',');
    // In "{x,7}" the x is passed over and 7 is still read; with no comma left the parse is over.
    if (!comma) return;
    p = comma + 1;
  }
} catch (...) {
}

// Both ends of a range count as inside. A low end of -1 admits every id, so "{-1}" grants all of
// them, while an empty table grants none.
int check_range_table(std::vector<RANGE_NO>& table, int id) {
  for (const RANGE_NO& r : table) {
    if (r.low == -1 || (r.low <= id && id <= r.high)) return 1;
  }
  return 0;
}

int check_range_array(const char* text, int id) {
  std::vector<RANGE_NO> table;
  make_range_table(text, table);
  return check_range_table(table, id);
}

// The text as a literal that ilike matches only with itself: "%", "_" and the escape
// character are escaped before the literal is quoted.
bool CIndexDBbase::quotePattern(const char* text, std::string& out) {
  if (!text) return false;
  try {
    std::string pattern;
    for (const char* p = text; *p; ++p) {
      // For example, a_b becomes a\_b. Quoting comes last, so the added backslashes are quoted
      // with the rest.
      if (*p == '%' || *p == '_' || *p == '\\') pattern += '\\';
      pattern += *p;
    }
    return quoteLiteral(pattern.c_str(), out);
  } catch (...) {
    return false;
  }
}

namespace {
// At least one row of `columns` columns.
bool hasRows(CRDBres& r, int columns) { return r.GetFields() == columns && r.GetLines() >= 1; }

int atoiField(CRDBres& r, int row, int column) {
  return r.GetIsNull(row, column) ? 0 : std::atoi(r.GetValue(row, column));
}

// The copy is made with new[] and belongs to the caller. Null stands for SQL NULL and for a failed
// allocation alike.
char* copyField(CRDBres& r, int row, int column) {
  if (r.GetIsNull(row, column)) return nullptr;
  const char* v = r.GetValue(row, column);
  size_t n = std::strlen(v);
  char* out = new (std::nothrow) char[n + 1];
  if (out) std::memcpy(out, v, n + 1);
  return out;
}
}  // namespace

// Returns 0 when a valid grant row exists, -2 when none does, -1 without an open connection, -9
// when the site cannot be quoted, else the query's status. The content of read_allow is not looked
// at.
int CIndexDBbase::retrieveAuthorizedSite(int user_id, const char* site) {
  if (!IsOpen()) return -1;
  std::string q;
  if (!quotePattern(site, q)) return -9;
  CRDBres r(ExecSql(sqlFormat("SELECT read_allow FROM grant_access  WHERE user_id=%d AND "
                              "site_id=(SELECT site_id FROM site WHERE site_name ilike %s)  AND "
                              "valid is true;",
                              user_id, q.c_str())
                        .c_str()));
  if (r.status != 0) return r.status;
  return hasRows(r, 1) ? 0 : -2;
}

int CIndexDBbase::retrieveAuthorizedSiteCount(int user_id, int& count) {
  // Set first, so that a failure return leaves -1 in count and not an old number.
  count = -1;
  if (!IsOpen()) return -1;
  CRDBres r(ExecSql(sqlFormat("SELECT COUNT(*) FROM grant_access WHERE user_id=%d AND valid is "
                              "true;",
                              user_id)
                        .c_str()));
  if (r.status != 0) return r.status;
  if (!hasRows(r, 1) || r.GetIsNull(0, 0)) return -2;
  count = atoiField(r, 0, 0);
  return 0;
}

// column goes into the statement as SQL text, not as a quoted value, so it must be a fixed column
// name, as both callers pass.
int CIndexDBbase::grantData(int user_id, const char* site, const char* diag, const char* column) {
  if (!IsOpen()) return -1;
  std::string qs, qd;
  if (!quotePattern(site, qs) || !quotePattern(diag, qd)) return -9;
  CRDBres r(ExecSql(sqlFormat("SELECT %s, d.diag_id FROM grant_access as g, diag as d WHERE "
                              "g.user_id=%d AND g.site_id=(SELECT site_id FROM site WHERE "
                              "site_name ilike %s)  AND g.valid is true AND d.diag_name ilike %s;",
                              column, user_id, qs.c_str(), qd.c_str())
                        .c_str()));
  if (r.status != 0) return r.status;
  // atoiField would turn a NULL diag_id into 0 and test that against the ranges, so NULL is
  // refused first. Only row 0 decides.
  if (!hasRows(r, 2) || r.GetIsNull(0, 0) || r.GetIsNull(0, 1)) return -2;
  return check_range_array(r.GetValue(0, 0), atoiField(r, 0, 1)) ? 0 : -2;
}

int CIndexDBbase::retrieveAuthorizedData(int user_id, const char* site, const char* diag) {
  return grantData(user_id, site, diag, "read_allow");
}

// Stores nothing: it makes the same check as for reading, against the ranges in write_allow.
int CIndexDBbase::dbstoreRegistData(int user_id, const char* site, const char* diag) {
  return grantData(user_id, site, diag, "write_allow");
}

int CIndexDBbase::retrieveAuthorizedData(int user_id, int site_id, int diag_id) {
  if (!IsOpen()) return -1;
  CRDBres r(ExecSql(sqlFormat("SELECT read_allow FROM grant_access WHERE user_id=%d AND "
                              "site_id=%d AND valid is true",
                              user_id, site_id)
                        .c_str()));
  if (r.status != 0) return r.status;
  if (!hasRows(r, 1) || r.GetIsNull(0, 0)) return -2;
  return check_range_array(r.GetValue(0, 0), diag_id) ? 0 : -2;
}

// With any set, users whose valid flag is false or NULL are found too. On 0 *key can still be
// null, for a user without a stored key; on failure it is untouched.
int CIndexDBbase::getPubkey(const char* mail, char** key, bool any) {
  if (!IsOpen()) return -1;
  std::string q;
  if (!quotePattern(mail, q)) return -9;
  CRDBres r(ExecSql(
      (any ? sqlFormat("SELECT pubkey FROM grant_user WHERE mail ilike %s;", q.c_str())
           : sqlFormat("SELECT pubkey FROM grant_user WHERE mail ilike %s AND valid is true;",
                       q.c_str()))
          .c_str()));
  if (r.status != 0) return r.status;
  if (!hasRows(r, 1)) return -2;
  if (key) *key = copyField(r, 0, 0);
  return 0;
}

int CIndexDBbase::getPubkey(const char* mail, char** key, char** updated, int* user_id,
                            int* valid) {
  if (!IsOpen()) return -1;
  std::string q;
  if (!quotePattern(mail, q)) return -9;
  CRDBres r(
      ExecSql(sqlFormat("SELECT pubkey,updated,user_id,valid FROM grant_user WHERE mail ilike %s;",
                        q.c_str())
                  .c_str()));
  if (r.status != 0) return r.status;
  if (!hasRows(r, 4)) return -2;
  if (key) *key = copyField(r, 0, 0);
  if (updated) *updated = copyField(r, 0, 1);
  if (user_id && !r.GetIsNull(0, 2)) *user_id = atoiField(r, 0, 2);
  if (valid) {
    // PostgreSQL writes a boolean as t or f; NULL ends as -1, so the caller can tell unknown from
    // false.
    const char* v = r.GetIsNull(0, 3) ? "" : r.GetValue(0, 3);
    *valid = std::strcmp(v, "t") == 0 ? 1 : std::strcmp(v, "f") == 0 ? 0 : -1;
  }
  return 0;
}

int CIndexDBbase::add_user_pubkey(const char* mail, const char* principal, const char* comment,
                                  const char* key) {
  std::string qm, pm, qp, qk, qc;
  // The mail is needed in two forms: pm, with its pattern characters escaped, finds the row, and
  // qm is what a new row stores. With pm in the INSERT the backslashes would be saved as part of
  // the address.
  if (!quotePattern(mail, pm) || !quoteLiteral(mail, qm) || !quoteLiteral(principal, qp) ||
      !quoteLiteral(key, qk)) {
    return -1;
  }
  // Only a new user's row takes the comment: without one a known user's key is still
  // updated, and a new user is refused (after the update found nobody).
  if (comment && !quoteLiteral(comment, qc)) return -1;
  std::string update = sqlFormat(
      "UPDATE grant_user SET \"eduPersonPrincipalName\"=%s, "
      "pubkey=%s, updated=now() WHERE mail ilike %s;",
      qp.c_str(), qk.c_str(), pm.c_str());
  std::string insert;
  if (comment) {
    insert = sqlFormat(
        "INSERT INTO grant_user( mail, \"eduPersonPrincipalName\", pubkey, "
        "comment) VALUES (%s, %s, %s, %s)",
        qm.c_str(), qp.c_str(), qk.c_str(), qc.c_str());
    // Inside the transaction an empty insert stands for a missing comment, so a statement that
    // could not be formed is turned away here, before anything is sent.
    if (insert.empty()) return -1;
  }
  if (update.empty()) return -1;
  return vdzdb::writeTransaction(*this, [&] {
    long rows = 0;
    if (!vdzdb::writeStep(*this, update, Accept::Succeeded, &rows)) return false;
    // The insert runs only when the update touched no row, and must then add exactly one.
    return rows != 0 || vdzdb::writeStep(*this, insert, Accept::OneRow);
  });
}
