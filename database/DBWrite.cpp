/*
 * Runs SQL through a client connection and reduces each outcome to a bool or an int.
 * writeStatements builds on writeTransaction for the bracket and on writeStep for each statement,
 * so one refused step rolls back the batch. The count and insert helpers open no transaction of
 * their own, and the address lookup uses no database.
 */
#include "DBWrite.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

#include "CRDBComm.h"
#include "CRDBres.h"

namespace vdzdb {

bool writeStep(CRDBComm& db, const std::string& sql, Accept accept, long* rows) {
  if (sql.empty()) return false;
  CRDBres r(db.ExecSql(sql.c_str()));
  long n = r.GetEffectiveLines();
  // Stored before the status check, so the caller gets a count even when the statement failed.
  if (rows) *rows = n;
  if (r.status != 0) return false;
  switch (accept) {
    case Accept::OneRow: return n == 1;
    case Accept::SomeRows: return n != 0;
    case Accept::Succeeded: return true;
  }
  return false;
}

int writeTransaction(CRDBComm& db, const std::function<bool()>& body) {
  if (db.Begin() != 0) {
    db.Rollback();
    return -1;
  }
  bool ok = false;
  try {
    ok = body();
  } catch (...) {
    // An exception from the body counts as a failure, so the rollback below still runs.
    ok = false;
  }
  // Commit is tried only after the body succeeded, and a failed Commit is rolled back too.
  if (!ok || db.Commit() != 0) {
    db.Rollback();
    return -1;
  }
  return 0;
}

int writeStatements(CRDBComm& db, const std::vector<std::string>& sqls, Accept accept) {
  for (const std::string& s : sqls) {
    if (s.empty()) return -1;
  }
  return writeTransaction(db, [&] {
    for (const std::string& s : sqls) {
      if (!writeStep(db, s, accept)) return false;
    }
    return true;
  });
}

int queryCount(CRDBComm& db, const char* table, const char* condition) {
  if (!table || !condition) return -9;
  std::string sql;
  try {
    sql = std::string("SELECT count(*) FROM ") + table + " WHERE " + condition + ";";
  } catch (...) {
    return -9;
  }
  CRDBres r(db.ExecSql(sql.c_str()));
  if (r.status != 0) return r.status;
  if (r.GetFields() != 1 || r.GetLines() != 1 || r.GetIsNull(0, 0)) return -99;
  return std::atoi(r.GetValue(0, 0));
}

int insertedId(CRDBComm& db, const std::string& sql, int id) {
  CRDBres r(db.ExecSql(sql.c_str()));
  if (r.status != 0) return r.status;
  // The id is the caller's own, returned unchanged and not read back from the database.
  return r.GetEffectiveLines() == 1 ? id : -99;
}

std::string resolveIPv4(const char* host) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (!host || getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return std::string();
  std::string out;
  for (addrinfo* p = res; p; p = p->ai_next) {
    if (p->ai_family != AF_INET) continue;
    const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(p->ai_addr);
    char buf[INET_ADDRSTRLEN] = "";
    if (inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) out = buf;
    // Leaves at the first IPv4 entry even if its conversion failed, in which case the result stays
    // empty.
    break;
  }
  freeaddrinfo(res);
  return out;
}

}  // namespace vdzdb
