/*
 * Runs the index client's statements one at a time on its connection, keeps its transactions apart
 * by locks, and prepares escaped text for its queries. ExecSql and the escaping share one
 * statement mutex, while Begin takes a transaction lock that Commit or Rollback releases.
 * TransactionStart and TransactionEnd bracket several writes by setting a flag that turns the
 * inner Begin and Commit into successful no-ops.
 */
#include "CIndexDBbase.h"

#include "DBText.h"

#include <libpq-fe.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

std::atomic<bool> CIndexDBbase::isThreads{false};

DYN_TABLE_SET::DYN_TABLE_SET() { unset(); }

DYN_TABLE_SET::~DYN_TABLE_SET() {}

void DYN_TABLE_SET::unset() {
  std::snprintf(shot, sizeof shot, "%s", "shot");
  std::snprintf(oodbms, sizeof oodbms, "%s", "oodbms");
  std::snprintf(backup, sizeof backup, "%s", "backup");
  std::snprintf(dbstore, sizeof dbstore, "%s", "dbstore");
}

void DYN_TABLE_SET::setSchemaName(const char* schema) {
  if (!schema) schema = "";
  // snprintf cuts each name to 31 characters and terminates it.
  std::snprintf(shot, sizeof shot, "%s.shot", schema);
  std::snprintf(oodbms, sizeof oodbms, "%s.oodbms", schema);
  std::snprintf(backup, sizeof backup, "%s.backup", schema);
  // The suffix counts towards the 31 characters: a 23-character schema just fits with ".dbstore",
  // while a 24-character one loses the final "e".
  std::snprintf(dbstore, sizeof dbstore, "%s.dbstore", schema);
}

CIndexDBbase::CIndexDBbase() : statementTimeout(60) { dynTable.unset(); }

CIndexDBbase::~CIndexDBbase() {}

pg_result* CIndexDBbase::ExecSql(const char* sql) {
  // This mutex is not recursive, so a caller already holding it would deadlock here.
  std::lock_guard<std::mutex> g(mtxStatement);
  return CRDBComm::ExecSql(sql, statementTimeout);
}

pg_result* CIndexDBbase::ExecSql(const char* sql, int timeout) {
  std::lock_guard<std::mutex> g(mtxStatement);
  return CRDBComm::ExecSql(sql, timeout);
}

// The transaction locks are released only by the thread holding them: a Rollback after a
// Begin that failed (and already released the lock), or a TransactionEnd after a failed
// write's Rollback, then releases nothing.
int CIndexDBbase::Begin() {
  if (explicitTransaction) return 0;
  if (isThreads) mtxTransaction.lock();
  int rc = CRDBComm::Begin();
  if (rc != 0) {
    mtxTransaction.unlockIfHeld();
    return -8;
  }
  return 0;
}

int CIndexDBbase::Commit() {
  if (explicitTransaction) return 0;
  int rc = CRDBComm::Commit();
  mtxTransaction.unlockIfHeld();
  return rc;
}

int CIndexDBbase::Rollback() {
  // Read before the base call, so the release below follows the state on entry.
  bool wasExplicit = explicitTransaction;
  int rc = CRDBComm::Rollback();
  mtxTransaction.unlockIfHeld();
  if (wasExplicit) mtxExplicitTransaction.unlockIfHeld();
  return rc;
}

int CIndexDBbase::TransactionStart() {
  if (isThreads) mtxExplicitTransaction.lock();
  int rc = Begin();
  if (rc != 0) {
    mtxExplicitTransaction.unlockIfHeld();
    return rc;
  }
  // Set only after Begin, which would otherwise return 0 without starting a transaction.
  explicitTransaction = true;
  return 0;
}

int CIndexDBbase::TransactionEnd() {
  // Cleared first, because Commit sends nothing while the flag is set.
  explicitTransaction = false;
  int rc = Commit();
  mtxExplicitTransaction.unlockIfHeld();
  return rc;
}

bool CIndexDBbase::quoteLiteral(const char* text, std::string& out) {
  return vdzdb::quoteOn(*this, mtxStatement, text, out);
}

bool CIndexDBbase::siteShotTable(const char* site, std::string& out) {
  if (!site) return false;
  try {
    std::string name = "shot_";
    for (const char* p = site; *p; ++p) {
      // The cast keeps bytes above 127 from reaching tolower as negative values, which is
      // undefined behaviour.
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    }
    std::lock_guard<std::mutex> g(mtxStatement);
    if (!conn) return false;
    // The result is double-quoted, so site "AbC" gives "shot_abc" including the quotes; libpq
    // allocates it, hence PQfreemem even when the copy fails.
    char* q = PQescapeIdentifier(conn, name.c_str(), name.size());
    if (!q) return false;
    bool ok = vdzdb::copyOut(q, out);
    PQfreemem(q);
    return ok;
  } catch (...) {
    return false;
  }
}

// An empty text (also when memory ran out) is never sent: ExecSql refuses it.
std::string CIndexDBbase::sqlFormat(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string s = vdzdb::vformat(format, ap);
  va_end(ap);
  return s;
}
