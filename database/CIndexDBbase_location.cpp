// Where a shot's data lie: the server-side location functions and the shot-table selects.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "CIndexDBbase.h"

namespace {

// The statement waits one second longer than the server function is asked to, computed
// in 64 bits.
long long waitTimeout(int wait) { return static_cast<long long>(wait) + 1; }

const char* field(CRDBres& r, int row, int column) {
  return r.GetIsNull(row, column) ? nullptr : r.GetValue(row, column);
}

// Cuts the text to fit and ends it with a zero: with size 5, "ShotData" becomes "Shot". Null text
// gives an empty string; with a null buffer or a size below 1 nothing is written.
void copyCut(const char* text, char* out, int size) {
  if (!out || size <= 0) return;
  if (!text) text = "";
  size_t n = std::strlen(text);
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

}  // namespace

// Runs one location statement and turns its rows into an array. columns is both the expected width
// and the choice of layout: 6 has no retrieve timeout, 7 has it in the last column, 8 has the
// timeout and then the row's own alias sub-shot. Returns 0, the status of a failed query, -99 for
// another width, -2 for no rows, or -9 when the array cannot be allocated; list and count are set
// only on 0.
int CIndexDBbase::fetchLocations(const std::string& sql, bool timed, long long timeout, int columns,
                                 unsigned alias_subshot, Calias_arc_shot_data** list, int* count) {
  pg_result* raw;
  if (timed) {
    // A wait of 2147483647 arrives here as 2147483648 and is held at 2147483647 instead of
    // wrapping to a negative timeout.
    int t = static_cast<int>(timeout > INT_MAX ? INT_MAX : (timeout < INT_MIN ? INT_MIN : timeout));
    raw = ExecSql(sql.c_str(), t);
  } else {
    raw = ExecSql(sql.c_str());
  }
  CRDBres r(raw);
  if (r.status != 0) return r.status;
  // Checked before a field is read, since the loop below addresses columns by position.
  if (r.GetFields() != columns) return -99;
  int rows = r.GetLines();
  if (rows <= 0) return -2;
  Calias_arc_shot_data* out = new (std::nothrow) Calias_arc_shot_data[rows];
  if (!out) return -9;
  for (int i = 0; i < rows; ++i) {
    Calias_arc_shot_data& d = out[i];
    // Here each row names its own sub-shot, so the alias_subshot argument is not used.
    if (columns == 8) {
      d.set(field(r, i, 7), field(r, i, 0), field(r, i, 1), field(r, i, 2), field(r, i, 3),
            field(r, i, 4), field(r, i, 5), field(r, i, 6));
      // set was given a null pointer for a NULL timeout; the default goes in afterwards, so that
      // set cannot overwrite it.
      if (r.GetIsNull(i, 6)) d.retrieve_timeout = Calias_arc_shot_data::defaultRetrieveTimeout;
    } else {
      d.set(alias_subshot, field(r, i, 0), field(r, i, 1), field(r, i, 2), field(r, i, 3),
            field(r, i, 4), field(r, i, 5));
      // Has to follow set too. A NULL leaves the timeout as set left it; the default is put in
      // only for the 8-column layout.
      if (columns == 7 && !r.GetIsNull(i, 6)) {
        d.retrieve_timeout = static_cast<int>(std::strtol(field(r, i, 6), nullptr, 10));
      }
    }
  }
  // The caller takes over the array and frees it with delete[]. Without list only the row count is
  // of use.
  if (list)
    *list = out;
  else
    delete[] out;
  if (count) *count = rows;
  return 0;
}

// The limit is used twice: the server function gets wait itself and the statement wait + 1. With
// 30, the function can give up after 30 seconds and still answer before the statement's 31 are
// over. A site that cannot be quoted gives -9 and nothing is sent.
int CIndexDBbase::get_retrieve_to_wait(unsigned shot, unsigned subshot, int diag_id,
                                       Calias_arc_shot_data** list, int* count, const char* site,
                                       int alogOff, int wait) {
  std::string q;
  if (!quoteLiteral(site, q)) return -9;
  return fetchLocations(sqlFormat("select * from retrieve_to_wait(%u,%u,%d,%s,%d,%d);", shot,
                                  subshot, diag_id, q.c_str(), alogOff, wait),
                        true, waitTimeout(wait), 7, subshot, list, count);
}

// Differs from get_retrieve_to_wait in the server function, which takes two numbers, a and b, in
// the place of alogOff.
int CIndexDBbase::get_wretrieve_to_wait(unsigned shot, unsigned subshot, int diag_id,
                                        Calias_arc_shot_data** list, int* count, const char* site,
                                        int a, int b, int wait) {
  std::string q;
  if (!quoteLiteral(site, q)) return -9;
  return fetchLocations(sqlFormat("select * from wretrieve_to_wait(%u,%u,%d,%s,%d,%d,%d);", shot,
                                  subshot, diag_id, q.c_str(), a, b, wait),
                        true, waitTimeout(wait), 7, subshot, list, count);
}

int CIndexDBbase::get_retrieve_to_wait_1st(unsigned shot, unsigned subshot, int diag_id,
                                           Calias_arc_shot_data** list, int* count,
                                           const char* site, int a, int b, int wait) {
  std::string q;
  if (!quoteLiteral(site, q)) return -9;
  return fetchLocations(sqlFormat("select * from retrieve_to_wait_1st(%u,%u,%d,%s,%d,%d,%d);", shot,
                                  subshot, diag_id, q.c_str(), a, b, wait),
                        true, waitTimeout(wait), 7, subshot, list, count);
}

// Passes one number more than the 1st form: c goes between b and wait, and wait stays last.
int CIndexDBbase::get_retrieve_to_wait_2nd(unsigned shot, unsigned subshot, int diag_id,
                                           Calias_arc_shot_data** list, int* count,
                                           const char* site, int a, int b, int c, int wait) {
  std::string q;
  if (!quoteLiteral(site, q)) return -9;
  return fetchLocations(sqlFormat("select * from retrieve_to_wait_2nd(%u,%u,%d,%s,%d,%d,%d,%d);",
                                  shot, subshot, diag_id, q.c_str(), a, b, c, wait),
                        true, waitTimeout(wait), 7, subshot, list, count);
}

// Sent without a timeout of its own: timed is false, so the 0 after it is not used.
int CIndexDBbase::get_retrieve_to(unsigned shot, unsigned subshot, int diag_id,
                                  Calias_arc_shot_data** list, int* count, const char* site,
                                  int mode) {
  std::string q;
  if (!quoteLiteral(site, q)) return -9;
  return fetchLocations(sqlFormat("select * from retrieve_to(%u,%u,%d,%s,%d); ", shot, subshot,
                                  diag_id, q.c_str(), mode),
                        false, 0, 7, subshot, list, count);
}

// retrieve gives 6 columns, one fewer than retrieve_to, so retrieve_timeout stays as set leaves
// it. get_retrieve_2 sends the same statement but picks a single row.
int CIndexDBbase::get_retrieve(unsigned shot, unsigned subshot, int diag_id,
                               Calias_arc_shot_data** list, int* count, const char* site,
                               int mode) {
  std::string q;
  if (!quoteLiteral(site, q)) return -9;
  return fetchLocations(sqlFormat("select * from retrieve(%u,%u,%d,%s,%d); ", shot, subshot,
                                  diag_id, q.c_str(), mode),
                        false, 0, 6, subshot, list, count);
}

// Shared by the two methods below, which differ in the table put in for %s. The joins drop a shot
// whose host, note or media id has no row of its own. regist_no has to stay in the select list,
// since PostgreSQL orders a SELECT DISTINCT only by selected columns.
#define VDZ_ALIAS_SHOT_SELECT                                                               \
  "select distinct s.real_arcshot ,s.real_subshot ,h.host_name ,m.media_name ,e.note_name " \
  ",s.regist_no  from %s as s,host as h ,etc as e ,media as m  where s.alias_arcshot=%u "   \
  "and s.alias_subshot=%u and s.diag_id=%d and s.regist_no<>0  and s.note_id=e.note_id  "   \
  "and s.host_id=h.host_id  and s.media_id=m.media_id  order by s.regist_no;"

int CIndexDBbase::get_alias_shot(unsigned alias_arcshot, unsigned alias_subshot, int diag_id,
                                 Calias_arc_shot_data** list, int* count) {
  return fetchLocations(
      sqlFormat(VDZ_ALIAS_SHOT_SELECT, dynTable.shot, alias_arcshot, alias_subshot, diag_id), false,
      0, 6, alias_subshot, list, count);
}

// The table comes from siteShotTable instead of dynTable.shot; when that fails for the site, -9 is
// returned before a query is sent.
int CIndexDBbase::get_alias_shot_view(unsigned alias_arcshot, unsigned alias_subshot, int diag_id,
                                      Calias_arc_shot_data** list, int* count, const char* site) {
  std::string table;
  if (!siteShotTable(site, table)) return -9;
  return fetchLocations(
      sqlFormat(VDZ_ALIAS_SHOT_SELECT, table.c_str(), alias_arcshot, alias_subshot, diag_id), false,
      0, 6, alias_subshot, list, count);
}

namespace {

// The all-sub-shot select; `range` adds the alias sub-shot bounds, `storage_level` other
// than 0 limits the media.
std::string allSubshotSelect(const std::string& table, unsigned alias_arcshot, int diag_id,
                             bool range, int first, int last, int storage_level) try {
  // Holds short fixed text with one number of at most 11 characters, so no piece is cut. The table
  // name, whose length is not bounded here, is added to the string directly.
  char buf[128];
  // The timeout and the sub-shot must stay at positions 6 and 7, where the 8-column branch of
  // fetchLocations reads them.
  std::string s =
      "SELECT DISTINCT s.real_arcshot,s.real_subshot,h.host_name ,m.media_name,e.note_name, "
      "s.regist_no,m.retrieve_timeout,s.alias_subshot  FROM ";
  s += table;
  s += " AS s,host AS h ,etc AS e ,media AS m  WHERE";
  std::snprintf(buf, sizeof buf, " s.alias_arcshot=%u", alias_arcshot);
  s += buf;
  if (range) {
    std::snprintf(buf, sizeof buf, " AND s.alias_subshot>=%d", first);
    s += buf;
    // A negative last leaves the range open: 3 and -1 select the sub-shots from 3 upward, 3 and 5
    // select 3, 4 and 5.
    if (last >= 0) {
      std::snprintf(buf, sizeof buf, " AND s.alias_subshot<=%d", last);
      s += buf;
    }
  }
  std::snprintf(buf, sizeof buf, " AND s.diag_id=%d", diag_id);
  s += buf;
  s += " AND s.regist_no<>0 AND s.note_id=e.note_id  AND s.host_id=h.host_id AND "
       "s.media_id=m.media_id";
  if (storage_level != 0) {
    std::snprintf(buf, sizeof buf, " AND m.storage_level=%d", storage_level);
    s += buf;
  }
  s += " ORDER BY s.alias_subshot, s.regist_no;";
  return s;
} catch (...) {
  return std::string();  // never sent
}

}  // namespace

int CIndexDBbase::get_retrieve_all_subshot(unsigned alias_arcshot, int diag_id,
                                           Calias_arc_shot_data** list, int* count,
                                           const char* site) {
  return get_retrieve_all_subshot(alias_arcshot, diag_id, list, count, site, 0);
}

int CIndexDBbase::get_retrieve_all_subshot(unsigned alias_arcshot, int diag_id,
                                           Calias_arc_shot_data** list, int* count,
                                           const char* site, int storage_level) {
  std::string table;
  if (!siteShotTable(site, table)) return -9;
  // With range false the bounds 0 and -1 are ignored, and so is the sub-shot 0 given to
  // fetchLocations, because the rows bring their own.
  return fetchLocations(
      allSubshotSelect(table, alias_arcshot, diag_id, false, 0, -1, storage_level), false, 0, 8, 0,
      list, count);
}

int CIndexDBbase::get_retrieve_all_subshot_lvl(unsigned alias_arcshot, int diag_id,
                                               Calias_arc_shot_data** list, int* count,
                                               const char* site, int storage_level) {
  return get_retrieve_all_subshot(alias_arcshot, diag_id, list, count, site, storage_level);
}

int CIndexDBbase::get_retrieve_range_subshot(unsigned alias_arcshot, int diag_id,
                                             Calias_arc_shot_data** list, int* count,
                                             const char* site, int first, int last) {
  return get_retrieve_range_subshot(alias_arcshot, diag_id, list, count, site, first, last, 0);
}

int CIndexDBbase::get_retrieve_range_subshot(unsigned alias_arcshot, int diag_id,
                                             Calias_arc_shot_data** list, int* count,
                                             const char* site, int first, int last,
                                             int storage_level) {
  std::string table;
  if (!siteShotTable(site, table)) return -9;
  return fetchLocations(
      allSubshotSelect(table, alias_arcshot, diag_id, true, first, last, storage_level), false, 0,
      8, 0, list, count);
}

int CIndexDBbase::get_retrieve_range_subshot_lvl(unsigned alias_arcshot, int diag_id,
                                                 Calias_arc_shot_data** list, int* count,
                                                 const char* site, int first, int last,
                                                 int storage_level) {
  return get_retrieve_range_subshot(alias_arcshot, diag_id, list, count, site, first, last,
                                    storage_level);
}

// Takes the row with the lowest positive regist_no on media 4 whose note is not ShotData, and
// hands back its real numbers and its diag and note names. It reads the table named shot, not
// dynTable.shot. Returns 0, -9 for a name that cannot be quoted, -99 for a wrong column count, -2
// for no row, else the query's status.
int CIndexDBbase::get_base_path_for_shot(const char* site, const char* diag, unsigned alias_arcshot,
                                         unsigned alias_subshot, unsigned* real_arcshot,
                                         unsigned* real_subshot, char* diagOut, int diagSize,
                                         char* noteOut, int noteSize) {
  std::string qd, qs;
  if (!quoteLiteral(diag, qd) || !quoteLiteral(site, qs)) return -9;
  CRDBres r(ExecSql(
      sqlFormat(
          "SELECT real_arcshot,real_subshot,note_name,diag_name FROM shot, etc, diag WHERE "
          "shot.note_id=etc.note_id AND etc.note_name <> 'ShotData' AND alias_arcshot=%u AND "
          "alias_subshot=%u AND shot.diag_id=diag.diag_id AND diag.diag_name ilike %s AND "
          "shot.site_id=(SELECT site_id FROM site WHERE site_name ilike %s) AND media_id=4 AND "
          "regist_no>0 ORDER BY regist_no;",
          alias_arcshot, alias_subshot, qd.c_str(), qs.c_str())
          .c_str()));
  if (r.status != 0) return r.status;
  if (r.GetFields() != 4) return -99;
  if (r.GetLines() < 1) return -2;
  const char* v;
  // A NULL column leaves the caller's number as it was.
  if (real_arcshot && (v = field(r, 0, 0)))
    *real_arcshot = static_cast<unsigned>(std::strtoull(v, nullptr, 10));
  if (real_subshot && (v = field(r, 0, 1)))
    *real_subshot = static_cast<unsigned>(std::strtoull(v, nullptr, 10));
  // Unlike the numbers, the names are written even for NULL, as empty strings. The note comes
  // before the diag in the select list but after it in the parameters.
  copyCut(field(r, 0, 2), noteOut, noteSize);
  copyCut(field(r, 0, 3), diagOut, diagSize);
  return 0;
}

int CIndexDBbase::get_retrieve_2(unsigned shot, unsigned subshot, int diag_id, const char* site,
                                 int mode, unsigned* real_arcshot, int* real_subshot, char* note,
                                 int noteSize) {
  std::string q;
  if (!quoteLiteral(site, q)) return -9;
  CRDBres r(ExecSql(
      sqlFormat("select * from retrieve(%u,%u,%d,%s,%d); ", shot, subshot, diag_id, q.c_str(), mode)
          .c_str()));
  if (r.status != 0) return r.status;
  if (r.GetFields() != 6) return -99;
  for (int i = 0; i < r.GetLines(); ++i) {
    const char* reg = field(r, i, 5);
    // The first row with a regist_no above 2 is used: of 1, 2 and 5 it is the one with 5. NULL, or
    // text that is no number, counts as too low.
    if (!reg || std::strtol(reg, nullptr, 10) <= 2) continue;
    const char* v;
    if (real_arcshot && (v = field(r, i, 0)))
      *real_arcshot = static_cast<unsigned>(std::strtoull(v, nullptr, 10));
    if (real_subshot && (v = field(r, i, 1)))
      *real_subshot = static_cast<int>(std::strtol(v, nullptr, 10));
    copyCut(field(r, i, 4), note, noteSize);
    return 0;
  }
  // No row qualified; the caller's outputs are unchanged.
  return -2;
}
