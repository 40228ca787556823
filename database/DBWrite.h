// The write pattern of the database clients: statements inside Begin ... Commit, each
// accepted by a rule, and Rollback on any failure. Internal to the library.
#ifndef VDZ_DBWRITE_H
#define VDZ_DBWRITE_H

#include <functional>
#include <string>
#include <vector>

class CRDBComm;

namespace vdzdb {

enum class Accept {
  OneRow,     // succeeded with exactly one affected row
  Succeeded,  // succeeded, whatever the count
  SomeRows,   // succeeded with at least one affected row
};

// Runs one statement through the client's ExecSql(const char*); true when `accept` holds.
// The affected-row count goes to *rows when given. An empty text is never sent (false).
bool writeStep(CRDBComm& db, const std::string& sql, Accept accept, long* rows = nullptr);

// Begin; `body` (false: failed); Commit. 0, or -1 after Rollback when Begin, the body or
// Commit failed. Inside an explicit transaction Begin and Commit send nothing.
int writeTransaction(CRDBComm& db, const std::function<bool()>& body);

// The statements in order in one transaction, each accepted by `accept`. A statement text
// that could not be built (empty) gives -1 before anything is sent.
int writeStatements(CRDBComm& db, const std::vector<std::string>& sqls, Accept accept);

}  // namespace vdzdb

#endif
