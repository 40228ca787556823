// New ids and version numbers, new versioned setup rows and the shot history of the setup
// database.
#include <cstdlib>
#include <string>

#include "CSetupDBComm.h"

namespace {
// A table name placed unquoted into a statement: letters, digits, "_" and a schema dot.
bool plainIdentifier(const char* name) {
  // Refuses null and empty names. "setup.module_1" passes, while "a b" and "a;b" do not.
  // regNewSetup needs this because a table name can't be sent as a quoted literal.
  if (!name || !*name) return false;
  for (const char* p = name; *p; ++p) {
    char c = *p;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}
}  // namespace

// `insertFormat` holds one %d for the new id, the other values already written in.
int CSetupDBComm::newId(const char* table, const char* column, const std::string& insertFormat,
                        int* new_id) {
  // Checked before Begin(), so this refusal leaves no transaction open.
  if (insertFormat.empty()) return -9;
  int rc = Begin();
  if (rc != 0) return rc;
  // The steps run in a lambda so that every early return ends at the one place below that chooses
  // between Rollback and Commit. The results inside are destroyed before either of them is sent.
  rc = [&]() -> int {
    {
      // The lock keeps other clients from reading or writing the table until the transaction ends.
      // Without it, two clients could read the same maximum and insert the same id.
      CRDBres lock(ExecSql(sqlFormat("LOCK TABLE %s IN ACCESS EXCLUSIVE MODE;", table).c_str()));
      if (lock.status != 0) return lock.status;
    }
    int id;
    {
      CRDBres r(ExecSql(sqlFormat("SELECT max(%s) FROM %s;", column, table).c_str()));
      if (r.status != 0) return r.status;
      if (r.GetFields() != 1 || r.GetLines() != 1) return -2;
      // max() over an empty table still returns one row, holding NULL, so numbering starts at 1. A
      // maximum of 41 gives 42.
      id = r.GetIsNull(0, 0) ? 1 : std::atoi(r.GetValue(0, 0)) + 1;
    }
    // Written before the insert is sent, so the value counts only when the method returns 0.
    if (new_id) *new_id = id;
    std::string insert;
    try {
      // Only the first "%d" is replaced. The callers put it ahead of the quoted text, so a "%d"
      // within that text stays as it is. With id 42, "VALUES (%d,7,'x')" becomes "VALUES
      // (42,7,'x')".
      size_t at = insertFormat.find("%d");
      insert = insertFormat.substr(0, at) + std::to_string(id) + insertFormat.substr(at + 2);
    } catch (...) {
      return -9;
    }
    CRDBres ins(ExecSql(insert.c_str()));
    return ins.status;
  }();
  if (rc != 0) {
    Rollback();
    return rc;
  }
  rc = Commit();
  // A failed commit has already ended the transaction; the Rollback of the write pattern
  // only makes sure of it.
  if (rc != 0) Rollback();
  return rc;
}

int CSetupDBComm::get_dfe_new_id(char* text, int number, int* new_id) {
  std::string q;
  if (!quoteLiteral(text, q)) return -9;
  return newId("id_dfe", "dfe_id",
               "INSERT INTO id_dfe VALUES (%d," + std::to_string(number) + "," + q + ");", new_id);
}

int CSetupDBComm::get_module_new_id(char* text, int number, int* new_id) {
  std::string q;
  if (!quoteLiteral(text, q)) return -9;
  return newId("id_module", "module_id",
               "INSERT INTO id_module VALUES (%d," + std::to_string(number) + "," + q + ");",
               new_id);
}

int CSetupDBComm::get_channel_new_id(int first, int second, int* new_id) {
  // The two numbers are stored in reverse order of the parameters: the new id, then `second`, then
  // `first`. The insert has no column list, so this order decides the columns.
  return newId("id_channel", "channel_id",
               "INSERT INTO id_channel VALUES (%d," + std::to_string(second) + "," +
                   std::to_string(first) + ");",
               new_id);
}

// Runs the caller's statement, which must return a single value, and adds 1 to it: a maximum of 4
// gives 5, NULL gives 1 for the first version. The first parameter is ignored. Nothing is
// reserved; the number is taken only when a row with it is inserted.
int CSetupDBComm::get_common_new_history(int, int* n_history, char* sql) {
  if (!sql || !*sql) return -9;
  CRDBres r(ExecSql(sql));
  if (r.status != 0) return r.status;
  if (r.GetFields() != 1 || r.GetLines() != 1) return -2;
  int n = r.GetIsNull(0, 0) ? 1 : std::atoi(r.GetValue(0, 0)) + 1;
  if (n_history) *n_history = n;
  return 0;
}

namespace {
// `sql` is taken by value because get_common_new_history wants a writable char*. An empty
// statement is refused with -9 before its first character is addressed.
int commonHistory(CSetupDBComm& db, int id, int* n_history, std::string sql) {
  if (sql.empty()) return -9;
  return db.get_common_new_history(id, n_history, &sql[0]);
}
}  // namespace

int CSetupDBComm::get_diag_new_history(int diag_id, int* n_history) {
  return commonHistory(
      *this, diag_id, n_history,
      sqlFormat("SELECT max(n_history) FROM diagnostics where diag_id=%d;", diag_id));
}

int CSetupDBComm::get_dfe_new_history(int dfe_id, int* n_history) {
  return commonHistory(
      *this, dfe_id, n_history,
      sqlFormat("SELECT max(n_history) FROM digitizerfrontend where dfe_id=%d;", dfe_id));
}

int CSetupDBComm::get_module_new_history(int module_id, int* n_history) {
  return commonHistory(
      *this, module_id, n_history,
      sqlFormat("SELECT max(n_history) FROM module where module_id=%d;", module_id));
}

int CSetupDBComm::get_channel_new_history(int channel_id, int* n_history) {
  return commonHistory(
      *this, channel_id, n_history,
      sqlFormat("SELECT max(n_history) FROM channel where channel_id=%d;", channel_id));
}

// `rc` and `n` are the outcome of the version read; `table` null: the row's own table.
int CSetupDBComm::regNewSetup(int rc, int n, CInsertData* row, const char* table, int* n_history) {
  if (rc != 0) return rc;
  // The number goes out before the row is checked and inserted, so it is filled in even if this
  // method then fails.
  if (n_history) *n_history = n;
  if (!row) return -9;
  // Slots 1 and 2 of the caller's row are overwritten with the new version and "now", whatever
  // they held. This has to happen before getRowsString(), or the insert would carry the old
  // values.
  row->replaceRow(1, n);
  row->replaceRow(2, "now");
  const char* values = row->getRowsString();
  if (!table) table = row->getTableName();
  if (!values || !plainIdentifier(table)) return -9;
  CRDBres r(ExecSql(sqlFormat("INSERT INTO %s VALUES(%s);", table, values).c_str()));
  return r.status;
}

int CSetupDBComm::reg_diag_new_setup(int diag_id, CInsertData* row, int* n_history) {
  int n = 0;
  // `n` keeps its 0 if the read fails, but regNewSetup looks at `rc` first and returns without
  // using it.
  int rc = get_diag_new_history(diag_id, &n);
  return regNewSetup(rc, n, row, "diagnostics", n_history);
}

int CSetupDBComm::reg_dfe_new_setup(int dfe_id, CInsertData* row, int* n_history) {
  int n = 0;
  int rc = get_dfe_new_history(dfe_id, &n);
  // With a null table the row names its own target, unlike the diag variant, which fixes
  // "diagnostics". The version was read from digitizerfrontend, so the row should belong to that
  // table.
  return regNewSetup(rc, n, row, nullptr, n_history);
}

int CSetupDBComm::reg_module_new_setup(int module_id, CInsertData* row, int* n_history) {
  int n = 0;
  int rc = get_module_new_history(module_id, &n);
  return regNewSetup(rc, n, row, nullptr, n_history);
}

int CSetupDBComm::reg_channel_new_setup(int channel_id, CInsertData* row, int* n_history) {
  int n = 0;
  int rc = get_channel_new_history(channel_id, &n);
  return regNewSetup(rc, n, row, nullptr, n_history);
}

int CSetupDBComm::historyWrite(const std::string& sql, int timeout) {
  if (!IsOpen()) return -1;
  CRDBres r(timeout == statementTimeout ? ExecSql(sql.c_str()) : ExecSql(sql.c_str(), timeout));
  if (r.status != 0) return r.status;
  // A statement that succeeded without touching a row gives -3. For the UPDATE below, this means
  // that no entry exists for that shot, sub shot and diag.
  return r.GetEffectiveLines() == 0 ? -3 : 0;
}

int CSetupDBComm::reg_shot_diag_history_no_fix(unsigned shot_number, unsigned sub_shot, int diag_id,
                                               int n_history) {
  // The last value is 0 here and 1 in reg_shot_diag_history_fixed. This call also passes its own
  // timeout of 3 instead of the general statementTimeout.
  return historyWrite(sqlFormat("INSERT INTO %s VALUES (%u,%u,%d,%d,%d);", dynSetup.shothistory,
                                shot_number, sub_shot, diag_id, n_history, 0),
                      3);
}

int CSetupDBComm::reg_shot_diag_history_no_fix(unsigned shot_number, unsigned sub_shot,
                                               int diag_id) {
  // The newest version is picked inside the insert itself, so no separate read comes before it.
  // For a diag without diagnostics rows, max() is NULL and NULL is sent as the version.
  return historyWrite(sqlFormat("INSERT INTO %s VALUES (%u,%u,%d,(SELECT max(n_history) FROM "
                                "diagnostics WHERE diag_id=%d),%d);",
                                dynSetup.shothistory, shot_number, sub_shot, diag_id, diag_id, 0),
                      3);
}

int CSetupDBComm::reg_shot_diag_history_fixed(unsigned shot_number, unsigned sub_shot, int diag_id,
                                              int n_history) {
  return historyWrite(sqlFormat("INSERT INTO %s VALUES (%u,%u,%d,%d,%d);", dynSetup.shothistory,
                                shot_number, sub_shot, diag_id, n_history, 1),
                      statementTimeout);
}

int CSetupDBComm::upd_shot_diag_history_fixed(unsigned shot_number, unsigned sub_shot,
                                              int diag_id) {
  // Sets the fixed mark on an existing entry and leaves its version number alone.
  return historyWrite(sqlFormat("UPDATE %s SET number_fixed=%d WHERE shot_number=%u and "
                                "sub_shot=%u and diag_id=%d;",
                                dynSetup.shothistory, 1, shot_number, sub_shot, diag_id),
                      statementTimeout);
}
