#include "DBWrite.h"

#include "CRDBComm.h"
#include "CRDBres.h"

namespace vdzdb {

bool writeStep(CRDBComm& db, const std::string& sql, Accept accept, long* rows) {
  if (sql.empty()) return false;
  CRDBres r(db.ExecSql(sql.c_str()));
  long n = r.GetEffectiveLines();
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
    ok = false;
  }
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

}  // namespace vdzdb
