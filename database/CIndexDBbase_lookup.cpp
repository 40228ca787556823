// Lookups between names and ids, existence checks on the shot table and reads of the
// parameter table.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "CIndexDBbase.h"

namespace {

// Numbers out of range are held at the int limits: 3000000000 gives 2147483647 instead of
// wrapping. Null, and text that does not start with a number, give 0.
int toInt(const char* text) {
  if (!text) return 0;
  long long v = std::strtoll(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// A field that is present (in range and not SQL NULL) read as a number.
bool fieldInt(CRDBres& r, int row, int column, int* out) {
  // On false *out is not written, and callers pass uninitialised variables, so the result must be
  // tested before the number is used. MAX over no rows yields one row holding NULL, and this test
  // is how the get_max methods notice it.
  if (r.GetIsNull(row, column)) return false;
  *out = toInt(r.GetValue(row, column));
  return true;
}

// Copies a name into a caller buffer of INDEX_DB_NAME_BUFFER_SIZE bytes; a longer or null
// name is not copied.
bool fieldName(CRDBres& r, int row, int column, char* out) {
  if (r.GetIsNull(row, column)) return false;
  const char* v = r.GetValue(row, column);
  size_t n = std::strlen(v);
  // A name of exactly the buffer size is refused too, as the ending zero would not fit.
  if (n >= INDEX_DB_NAME_BUFFER_SIZE) return false;
  if (out) std::memcpy(out, v, n + 1);
  return true;
}

// The caller owns the copy and frees it with delete[]; null means the allocation failed. text must
// not be null.
char* newCopy(const char* text) {
  size_t n = std::strlen(text);
  char* out = new (std::nothrow) char[n + 1];
  if (out) std::memcpy(out, text, n + 1);
  return out;
}

}  // namespace

// The match is exact, case included. -1 covers a name that cannot be quoted and a failed query; -2
// means there was not exactly one row with an id, so duplicates end there too.
int CIndexDBbase::get_site_id(const char* site) {
  std::string q;
  if (!quoteLiteral(site, q)) return -1;
  CRDBres r(ExecSql(
      sqlFormat("SELECT site_id,site_name FROM site where site_name=%s;", q.c_str()).c_str()));
  if (r.status != 0) return -1;
  int id;
  if (r.GetFields() == 2 && r.GetLines() == 1 && fieldInt(r, 0, 0, &id)) return id;
  return -2;
}

// Not found is 0 here, not a negative number as in get_site_id; -1 means the query failed.
int CIndexDBbase::get_site_name(int site_id, char* name) {
  CRDBres r(
      ExecSql(sqlFormat("SELECT site_id,site_name FROM site where site_id=%d;", site_id).c_str()));
  if (r.status != 0) return -1;
  int id;
  if (r.GetFields() == 2 && r.GetLines() == 1 && fieldInt(r, 0, 0, &id)) {
    // The name is tested only when the caller wants it. A NULL or too long name then counts as not
    // found, and the buffer is unchanged.
    if (name && !fieldName(r, 0, 1, name)) return 0;
    return id;
  }
  return 0;
}

// An empty table gives 0. A failed query returns its status through the same int as an id.
int CIndexDBbase::get_max_site_id() {
  CRDBres r(ExecSql("SELECT MAX(site_id) FROM site;"));
  if (r.status != 0) return r.status;
  int v;
  if (r.GetFields() == 1 && r.GetLines() == 1 && fieldInt(r, 0, 0, &v)) return v;
  return 0;
}

// status separates what a returned -1 merges: -9 for a name that cannot be quoted, the query's own
// status when it failed, and 0 when it ran but did not give exactly one row with an id.
int CIndexDBbase::get_diag_id2(const char* diag, int* status) {
  std::string q;
  if (!quoteLiteral(diag, q)) {
    if (status) *status = -9;
    return -1;
  }
  CRDBres r(ExecSql(
      sqlFormat("SELECT diag_id,diag_name FROM diag where diag_name=%s;", q.c_str()).c_str()));
  if (status) *status = r.status;
  int id;
  if (r.status == 0 && r.GetFields() == 2 && r.GetLines() == 1 && fieldInt(r, 0, 0, &id)) {
    return id;
  }
  return -1;
}

int CIndexDBbase::get_diag_id(const char* diag) { return get_diag_id2(diag, nullptr); }

int CIndexDBbase::get_diag_id2(const char* diag, int site_id, int* host_id, int* status) {
  std::string q;
  if (!quoteLiteral(diag, q)) {
    if (status) *status = -9;
    return -1;
  }
  CRDBres r(ExecSql(sqlFormat("SELECT diag_id,diag_name,host_id,dgtype_id,site_id FROM diag "
                              "where diag_name=%s and site_id=%d ;",
                              q.c_str(), site_id)
                        .c_str()));
  if (status) *status = r.status;
  int id;
  if (r.status == 0 && r.GetFields() > 2 && r.GetLines() == 1 && fieldInt(r, 0, 0, &id)) {
    int h;
    // A NULL host leaves *host_id untouched, and the lookup still succeeds.
    if (host_id && fieldInt(r, 0, 2, &h)) *host_id = h;
    return id;
  }
  return -1;
}

int CIndexDBbase::get_diag_id(const char* diag, int site_id, int* host_id) {
  return get_diag_id2(diag, site_id, host_id, nullptr);
}

// Unlike the exact lookups, this one accepts several matches and takes the first row; with no
// ORDER BY, which one that is lies with the server. stored receives the spelling held in the
// database.
int CIndexDBbase::get_diag_id_ilike(const char* diag, int site_id, int* host_id, char* stored,
                                    int* status) {
  std::string q;
  if (!quoteLiteral(diag, q)) {
    if (status) *status = -9;
    return -1;
  }
  CRDBres r(ExecSql(sqlFormat("SELECT diag_id,diag_name,host_id,dgtype_id,site_id FROM diag "
                              "where diag_name ilike %s and site_id=%d ;",
                              q.c_str(), site_id)
                        .c_str()));
  if (status) *status = r.status;
  int id;
  if (r.status != 0 || r.GetFields() < 3 || r.GetLines() < 1 || !fieldInt(r, 0, 0, &id)) {
    return -1;
  }
  if (stored) {
    char name[INDEX_DB_NAME_BUFFER_SIZE];
    // A NULL or too long name fails the whole lookup before stored or host_id is written.
    if (!fieldName(r, 0, 1, name)) return -1;
    std::memcpy(stored, name, std::strlen(name) + 1);
  }
  int h;
  if (host_id && fieldInt(r, 0, 2, &h)) *host_id = h;
  return id;
}

int CIndexDBbase::get_diag_name(int diag_id, char* name) {
  CRDBres r(
      ExecSql(sqlFormat("SELECT diag_id,diag_name FROM diag where diag_id=%d;", diag_id).c_str()));
  int id;
  if (r.status == 0 && r.GetFields() == 2 && r.GetLines() == 1 && fieldInt(r, 0, 0, &id)) {
    char copy[INDEX_DB_NAME_BUFFER_SIZE];
    // Tested even when the caller passed no buffer, where get_site_name would skip the name.
    if (!fieldName(r, 0, 1, copy)) return -1;
    if (name) std::memcpy(name, copy, std::strlen(copy) + 1);
    return id;
  }
  return -1;
}

// A name found in more than one diag row, say at two sites, gives -1, as does a NULL host.
int CIndexDBbase::get_host_id_from_diag(const char* diag) {
  std::string q;
  if (!quoteLiteral(diag, q)) return -1;
  CRDBres r(ExecSql(sqlFormat("SELECT diag_id,diag_name,host_id FROM diag where diag_name=%s "
                              "ORDER BY diag_id;",
                              q.c_str())
                        .c_str()));
  int h;
  if (r.status == 0 && r.GetFields() == 3 && r.GetLines() == 1 && fieldInt(r, 0, 2, &h)) return h;
  return -1;
}

namespace {
// Block k holds the ids above (k - 1) * 10000 and below k * 10000.
bool blockBounds(int block, int* low, int* high) {
  // Block 3 runs from 20000 to 30000 and so holds the ids 20001 to 29999. The product is formed in
  // 64 bits: block 214748 ends at 2147480000 and fits an int, 214749 would end at 2147490000 and
  // is refused.
  long long hi = static_cast<long long>(block) * 10000;
  long long lo = hi - 10000;
  if (lo < INT_MIN || hi > INT_MAX) return false;
  *low = static_cast<int>(lo);
  *high = static_cast<int>(hi);
  return true;
}
}  // namespace

// Returns the highest id in the block, or the block's lower bound when it holds none: for an empty
// block 3 that is 20000, and one more is the first id inside it. A block outside the int range
// gives 0, a failed query its status.
int CIndexDBbase::get_max_diag_id(int block) {
  int lo, hi;
  if (!blockBounds(block, &lo, &hi)) return 0;
  CRDBres r(
      ExecSql(sqlFormat("SELECT MAX(diag_id) FROM diag WHERE diag_id>%d and diag_id <%d;", lo, hi)
                  .c_str()));
  if (r.status != 0) return r.status;
  if (r.GetFields() != 1 || r.GetLines() != 1) return 0;
  int v;
  return fieldInt(r, 0, 0, &v) ? v : lo;
}

// lower() on both sides ignores case. Two hosts whose names differ only in case make two rows, and
// so -1.
int CIndexDBbase::get_host_id(const char* host) {
  std::string q;
  if (!quoteLiteral(host, q)) return -1;
  CRDBres r(ExecSql(sqlFormat("SELECT host_id,host_name FROM host WHERE "
                              "lower(host_name)=lower(%s);",
                              q.c_str())
                        .c_str()));
  int id;
  if (r.status == 0 && r.GetFields() == 2 && r.GetLines() == 1 && fieldInt(r, 0, 0, &id)) {
    return id;
  }
  return -1;
}

// Follows the same block rule and gives the same kinds of result as get_max_diag_id, on the host
// table.
int CIndexDBbase::get_max_host_id(int block) {
  int lo, hi;
  if (!blockBounds(block, &lo, &hi)) return 0;
  CRDBres r(
      ExecSql(sqlFormat("SELECT MAX(host_id) FROM host WHERE host_id>%d and host_id <%d;", lo, hi)
                  .c_str()));
  if (r.status != 0) return r.status;
  if (r.GetFields() != 1 || r.GetLines() != 1) return 0;
  int v;
  return fieldInt(r, 0, 0, &v) ? v : lo;
}

// Returns a status, not an id: 0, the query's status, or -2 when there is no single host row, its
// name is NULL or the copy fails. On 0 the caller frees *name with delete[]. DISTINCT folds
// identical rows into one, so they still pass the one-row test.
int CIndexDBbase::get_host_name(int host_id, char** name) {
  CRDBres r(
      ExecSql(sqlFormat("SELECT DISTINCT host_id,host_name FROM host WHERE host_id='%d';", host_id)
                  .c_str()));
  if (r.status != 0) return r.status;
  if (r.GetFields() != 2 || r.GetLines() != 1 || r.GetIsNull(0, 1)) return -2;
  if (name) {
    char* copy = newCopy(r.GetValue(0, 1));
    if (!copy) return -2;
    *name = copy;
  }
  return 0;
}

int CIndexDBbase::get_media_id(const char* media) {
  std::string q;
  if (!quoteLiteral(media, q)) return -1;
  CRDBres r(ExecSql(
      sqlFormat("SELECT media_id,media_name FROM media WHERE media_name=%s;", q.c_str()).c_str()));
  int id;
  if (r.status == 0 && r.GetFields() == 2 && r.GetLines() == 1 && fieldInt(r, 0, 0, &id)) {
    return id;
  }
  return -1;
}

// Notes are kept in the table named etc. -1 stands for a failed query, no match and several
// matches alike.
int CIndexDBbase::get_note_id(const char* note) {
  std::string q;
  if (!quoteLiteral(note, q)) return -1;
  CRDBres r(ExecSql(
      sqlFormat("SELECT note_id,note_name FROM etc WHERE note_name=%s;", q.c_str()).c_str()));
  int id;
  if (r.status == 0 && r.GetFields() == 2 && r.GetLines() == 1 && fieldInt(r, 0, 0, &id)) {
    return id;
  }
  return -1;
}

int CIndexDBbase::get_note_name(int note_id, char* name) {
  CRDBres r(
      ExecSql(sqlFormat("SELECT note_id,note_name FROM etc WHERE note_id=%d;", note_id).c_str()));
  int id;
  if (r.status == 0 && r.GetFields() == 2 && r.GetLines() == 1 && fieldInt(r, 0, 0, &id)) {
    char copy[INDEX_DB_NAME_BUFFER_SIZE];
    // Checked before name is written, so a failed call leaves the buffer alone.
    if (!fieldName(r, 0, 1, copy)) return -1;
    if (name) std::memcpy(name, copy, std::strlen(copy) + 1);
    return id;
  }
  return -1;
}

// Gives 0 when the shot has no row, since MAX is then NULL, and -1 when the query fails, so the
// two can be told apart.
int CIndexDBbase::get_max_regist_no(unsigned alias_arcshot, unsigned alias_subshot, int diag_id) {
  CRDBres r(ExecSql(sqlFormat("SELECT MAX(regist_no) FROM %s WHERE alias_arcshot=%u and "
                              "alias_subshot=%u and diag_id=%d;",
                              dynTable.shot, alias_arcshot, alias_subshot, diag_id)
                        .c_str()));
  if (r.status != 0 || r.GetFields() != 1 || r.GetLines() != 1) return -1;
  int v;
  return fieldInt(r, 0, 0, &v) ? v : 0;
}

// Goes from the real numbers back to the alias numbers. If several rows match, the first one
// returned is taken.
int CIndexDBbase::get_alias_shot_no(unsigned real_arcshot, unsigned real_subshot, int diag_id,
                                    int regist_no, unsigned* alias_arcshot,
                                    unsigned* alias_subshot) {
  CRDBres r(ExecSql(sqlFormat("SELECT alias_arcshot,alias_subshot FROM %s  WHERE "
                              "real_arcshot=%u AND real_subshot=%u AND diag_id=%d AND "
                              "regist_no = %d;",
                              dynTable.shot, real_arcshot, real_subshot, diag_id, regist_no)
                        .c_str()));
  if (r.status != 0) return r.status;
  // Both columns are tested before either is stored, so the caller gets both numbers or neither.
  if (r.GetFields() != 2 || r.GetLines() < 1 || r.GetIsNull(0, 0) || r.GetIsNull(0, 1)) return -2;
  if (alias_arcshot)
    *alias_arcshot = static_cast<unsigned>(std::strtoull(r.GetValue(0, 0), nullptr, 10));
  if (alias_subshot)
    *alias_subshot = static_cast<unsigned>(std::strtoull(r.GetValue(0, 1), nullptr, 10));
  return 0;
}

namespace {
// 0 means found, so the result of the check methods must not be read as a bool; -2 means no row,
// and other values are the status of a failed query.
int existence(CRDBres& r) {
  if (r.status != 0) return r.status;
  return r.GetLines() >= 1 ? 0 : -2;
}
}  // namespace

// Matches by names through joins, so a shot whose host, media or note id has no row in its table
// is not found. Rows with regist_no 0 do not count.
int CIndexDBbase::check_shot_index(unsigned alias_arcshot, unsigned alias_subshot, const char* diag,
                                   const char* host, const char* media, const char* note) {
  std::string qd, qh, qm, qn;
  if (!quoteLiteral(diag, qd) || !quoteLiteral(host, qh) || !quoteLiteral(media, qm) ||
      !quoteLiteral(note, qn)) {
    return -9;
  }
  CRDBres r(ExecSql(
      sqlFormat("SELECT DISTINCT shot.alias_arcshot FROM %s AS shot,diag,host,etc,media WHERE "
                "shot.alias_arcshot=%u AND shot.alias_subshot=%u AND shot.diag_id=diag.diag_id AND "
                "shot.host_id=host.host_id AND shot.note_id=etc.note_id AND "
                "shot.media_id=media.media_id AND diag.diag_name=%s AND host.host_name=%s AND "
                "media.media_name=%s AND etc.note_name=%s AND shot.regist_no<>0;",
                dynTable.shot, alias_arcshot, alias_subshot, qd.c_str(), qh.c_str(), qm.c_str(),
                qn.c_str())
          .c_str()));
  return existence(r);
}

// Compares the ids in the shot table alone, so no row is needed in diag, host, media or etc.
int CIndexDBbase::check_shot_index(unsigned alias_arcshot, unsigned alias_subshot, int diag_id,
                                   int host_id, int media_id, int note_id) {
  CRDBres r(ExecSql(sqlFormat("SELECT DISTINCT alias_arcshot FROM %s WHERE alias_arcshot=%u "
                              "AND alias_subshot=%u AND diag_id=%d AND host_id=%d AND "
                              "media_id=%d AND note_id=%d AND regist_no<>0;",
                              dynTable.shot, alias_arcshot, alias_subshot, diag_id, host_id,
                              media_id, note_id)
                        .c_str()));
  return existence(r);
}

int CIndexDBbase::check_shot_index(unsigned alias_arcshot, unsigned alias_subshot, int diag_id) {
  CRDBres r(ExecSql(sqlFormat("SELECT DISTINCT alias_arcshot FROM %s WHERE alias_arcshot=%u "
                              "AND alias_subshot=%u AND diag_id=%d AND regist_no<>0;",
                              dynTable.shot, alias_arcshot, alias_subshot, diag_id)
                        .c_str()));
  return existence(r);
}

// Has no condition on regist_no, so a row with 0 counts here, while the check_shot_index methods
// leave it out.
int CIndexDBbase::check_shot_index_in_host(unsigned alias_arcshot, unsigned alias_subshot,
                                           int diag_id, int host_id, int note_id) {
  CRDBres r(
      ExecSql(sqlFormat("SELECT alias_arcshot FROM %s WHERE alias_arcshot=%u AND "
                        "alias_subshot=%u AND diag_id=%d AND host_id=%d AND note_id=%d;",
                        dynTable.shot, alias_arcshot, alias_subshot, diag_id, host_id, note_id)
                  .c_str()));
  return existence(r);
}

// The number must match exactly, and 0 can be asked for.
int CIndexDBbase::check_shot_index_regist_no(unsigned alias_arcshot, unsigned alias_subshot,
                                             int diag_id, int regist_no) {
  CRDBres r(ExecSql(sqlFormat("SELECT alias_arcshot FROM %s WHERE alias_arcshot=%u AND "
                              "alias_subshot=%u AND diag_id=%d AND regist_no=%d;",
                              dynTable.shot, alias_arcshot, alias_subshot, diag_id, regist_no)
                        .c_str()));
  return existence(r);
}

int CIndexDBbase::check_real_index_regist_no(unsigned real_arcshot, unsigned real_subshot,
                                             int diag_id, int regist_no) {
  CRDBres r(ExecSql(sqlFormat("SELECT alias_arcshot FROM %s WHERE real_arcshot=%u AND "
                              "real_subshot=%u AND diag_id=%d AND regist_no=%d;",
                              dynTable.shot, real_arcshot, real_subshot, diag_id, regist_no)
                        .c_str()));
  return existence(r);
}

// Finds a row from regist_no upward: with 3, a row with 3 or 7 is found and one with 2 is not.
int CIndexDBbase::check_real_index_amt_regist_no(unsigned real_arcshot, unsigned real_subshot,
                                                 int diag_id, int regist_no) {
  CRDBres r(ExecSql(sqlFormat("SELECT alias_arcshot FROM %s WHERE real_arcshot=%u AND "
                              "real_subshot=%u AND diag_id=%d AND regist_no>=%d;",
                              dynTable.shot, real_arcshot, real_subshot, diag_id, regist_no)
                        .c_str()));
  return existence(r);
}

// The port is read from env, in the group FerrydVXPort, with the media name as param; no row or
// several give -2 and leave *port alone.
int CIndexDBbase::get_ferryd_port(const char* media, int* port) {
  std::string q;
  if (!quoteLiteral(media, q)) return -9;
  CRDBres r(ExecSql(sqlFormat("select value from env where diag_name='FerrydVXPort' and "
                              "param=%s;",
                              q.c_str())
                        .c_str()));
  if (r.status != 0) return r.status;
  int v;
  if (r.GetFields() == 1 && r.GetLines() == 1 && fieldInt(r, 0, 0, &v)) {
    if (port) *port = v;
    return 0;
  }
  return -2;
}

// Works only for a group with a single entry: two different pairs of param and value give -2,
// while identical ones are folded by DISTINCT.
int CIndexDBbase::get_env_param_value(const char* group, char** param, int* value) {
  std::string q;
  if (!quoteLiteral(group, q)) return -9;
  CRDBres r(ExecSql(sqlFormat("SELECT DISTINCT env.param, env.value FROM env WHERE "
                              "env.diag_name=%s;",
                              q.c_str())
                        .c_str()));
  if (r.status != 0) return r.status;
  int v;
  if (r.GetFields() != 2 || r.GetLines() != 1 || r.GetIsNull(0, 0) || !fieldInt(r, 0, 1, &v)) {
    return -2;
  }
  // The copy is made before either output is written, so a failed allocation leaves both as they
  // were. The caller frees *param with delete[].
  if (param) {
    char* copy = newCopy(r.GetValue(0, 0));
    if (!copy) return -2;
    *param = copy;
  }
  if (value) *value = v;
  return 0;
}

// Adds a whole group of env to items, one item for each row, where get_env_param_value accepts a
// single row. Returns -2 for a null group name and for a group without rows.
int CIndexDBbase::get_env_scondary_item_int(CSecondaryItemInt& items) {
  if (!items.groupName) return -2;
  std::string q;
  if (!quoteLiteral(items.groupName, q)) return -9;
  CRDBres r(
      ExecSql(sqlFormat("select param,value from env where diag_name=%s ;", q.c_str()).c_str()));
  if (r.status != 0) return r.status;
  if (r.GetFields() != 2 || r.GetLines() < 1) return -2;
  for (int i = 0; i < r.GetLines(); ++i) {
    // A NULL value adds an item that never matches, as a missing value text does.
    items.add(r.GetIsNull(i, 0) ? nullptr : r.GetValue(i, 0),
              r.GetIsNull(i, 1) ? nullptr : r.GetValue(i, 1));
  }
  return 0;
}
