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

// "SELECT count(*) FROM <table> WHERE <condition>;" with the caller's texts as they are:
// the count, -99 for another shape, the failure status (-9, also for a null text).
int queryCount(CRDBComm& db, const char* table, const char* condition);

// The outcome of an insert of one row: its failure status, -99 for another count than
// one, else `id`.
int insertedId(CRDBComm& db, const std::string& sql, int id);

// The first IPv4 address of a host name in dotted form; "" when it cannot be resolved.
std::string resolveIPv4(const char* host);

}  // namespace vdzdb

#endif
