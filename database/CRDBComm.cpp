#include "CRDBComm.h"

#include <libpq-fe.h>
#include <poll.h>
#include <strings.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "CMLogging.h"

namespace {

const char* const kKeywords[] = {"host",
                                 "port",
                                 "dbname",
                                 "user",
                                 "password",
                                 "connect_timeout",
                                 "keepalives",
                                 "keepalives_idle",
                                 "keepalives_interval",
                                 "keepalives_count"};
const char* const kDefaults[] = {"localhost", "5432", "index", "", "", "5", "1", "60", "4", "5"};

const char kRollback[] = "ROLLBACK;";

char* copyText(const char* text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text);
  char* out = new (std::nothrow) char[n + 1];
  if (out) std::memcpy(out, text, n + 1);
  return out;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Poll budget of a timed statement in 10 ms steps, computed in 64 bits and capped, so a
// caller's time-out near the limits of int neither overflows nor wraps negative.
long long pollBudget(int timeout) {
  long long budget;
  if (timeout > 0) {
    budget = 100LL * timeout;
  } else if (timeout == 0) {
    budget = INT_MAX;
  } else {
    budget = (9LL - timeout) / 10;
  }
  return budget > INT_MAX ? INT_MAX : budget;
}

bool okStatus(ExecStatusType s) { return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK; }

// Waits until the answer to the statement sent last is complete: 1, or 0 when the deadline
// passed first, or -1 when reading failed. With waitFirst the socket is waited on before
// the first read (nothing can have arrived right after a send).
int awaitAnswer(PGconn* conn, std::chrono::steady_clock::time_point deadline, bool waitFirst) {
  for (;;) {
    if (!waitFirst) {
      if (!PQconsumeInput(conn)) return -1;
      if (!PQisBusy(conn)) return 1;
    }
    waitFirst = false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return 0;
    struct pollfd p;
    p.fd = PQsocket(conn);
    p.events = POLLIN;
    p.revents = 0;
    if (p.fd < 0) {
      sleepMs(10);
    } else {
      poll(&p, 1, static_cast<int>(left < 10 ? left : 10));
    }
  }
}

// Every result of the statement; the last one is kept, the earlier ones cleared.
PGresult* takeResults(PGconn* conn) {
  PGresult* last = nullptr;
  while (PGresult* r = PQgetResult(conn)) {
    if (last) PQclear(last);
    last = r;
  }
  return last;
}

// How long a cancelled statement is given to answer.
constexpr std::chrono::milliseconds kCancelGrace{1000};

// A statement still running on the server (one waiting for a lock, say) would go on to its
// end and commit after its caller was told that it failed. Asks the server to cancel it and
// takes its answer when that comes within the grace time: the error of the cancelled
// statement, or its own result when it ended first. Null when no answer came.
PGresult* cancelRunning(PGconn* conn) {
  PGcancel* cancel = PQgetCancel(conn);
  if (!cancel) return nullptr;
  char error[256];
  int sent = PQcancel(cancel, error, sizeof error);
  PQfreeCancel(cancel);
  if (!sent) return nullptr;
  if (awaitAnswer(conn, std::chrono::steady_clock::now() + kCancelGrace, false) != 1) {
    return nullptr;
  }
  return takeResults(conn);
}

// Client encodings in which the second byte of a character may be 0x5c, the byte of a
// backslash. A literal written without the connection (doubling quotes and backslashes
// byte by byte) would have its doubled backslash read as the end of such a character plus
// an escape of the quote after it, which ends the literal early.
const char* unsafeClientEncoding(PGconn* c) {
  static const char* const kUnsafe[] = {"SJIS", "SHIFT_JIS_2004", "BIG5", "GBK",
                                        "UHC",  "GB18030",        "JOHAB"};
  const char* enc = PQparameterStatus(c, "client_encoding");
  if (!enc) return nullptr;
  for (const char* u : kUnsafe)
    if (strcasecmp(enc, u) == 0) return u;
  return nullptr;
}

}  // namespace

bool CRDBComm::TraceLog = false;
CRDBComm::NoticeProcessorFn CRDBComm::noticeProcessor = &CRDBComm::dNoticeProcessor;

void CRDBComm::dNoticeProcessor(void*, const char*) {}

CRDBComm::CRDBComm()
    : errorMessage(nullptr),
      errorSql(nullptr),
      conn(nullptr),
      resetPending(false),
      lastStatus(0),
      explicitTransaction(false),
      hasConn(false),
      connGeneration(0),
      transactionOpen(false),
      transactionGeneration(0) {
  for (int i = 0; i < 10; ++i) {
    keywords[i] = kKeywords[i];
    values[i] = copyText(kDefaults[i]);
  }
  keywords[10] = nullptr;
  values[10] = nullptr;
}

CRDBComm::~CRDBComm() {
  Close();
  for (int i = 0; i < 10; ++i) delete[] values[i];
  delete[] errorMessage;
  delete[] errorSql;
}

void CRDBComm::setConn(pg_conn* c) {
  conn = c;
  hasConn.store(c != nullptr);
  ++connGeneration;
}

void CRDBComm::resetConnection() {
  PQreset(conn);
  ++connGeneration;
}

void CRDBComm::setPQvalues(int index, const char* text) {
  if (index < 0 || index > 9 || !text) return;
  char* copy = copyText(text);
  if (!copy) return;
  delete[] values[index];
  values[index] = copy;
}

void CRDBComm::setPQvalues(int index, const int* value) {
  if (!value) return;
  char text[16];
  std::snprintf(text, sizeof text, "%d", *value);
  setPQvalues(index, text);
}

void CRDBComm::SetOpenParams(const char* connectTimeout, const char* keepalives,
                             const char* keepalivesIdle, const char* keepalivesInterval,
                             const char* keepalivesCount) {
  setPQvalues(5, connectTimeout);
  setPQvalues(6, keepalives);
  setPQvalues(7, keepalivesIdle);
  setPQvalues(8, keepalivesInterval);
  setPQvalues(9, keepalivesCount);
}

void CRDBComm::SetOpenParams(const int* connectTimeout, const int* keepalives,
                             const int* keepalivesIdle, const int* keepalivesInterval,
                             const int* keepalivesCount) {
  setPQvalues(5, connectTimeout);
  setPQvalues(6, keepalives);
  setPQvalues(7, keepalivesIdle);
  setPQvalues(8, keepalivesInterval);
  setPQvalues(9, keepalivesCount);
}

int CRDBComm::Open(const char* host, const char* port, const char* dbname, const char* user,
                   const char* password) {
  setPQvalues(0, host);
  setPQvalues(1, port);
  setPQvalues(2, dbname);
  setPQvalues(3, user);
  setPQvalues(4, password);
  Close();
  setErrorMessage(nullptr, nullptr);
  PGconn* c = PQconnectdbParams(keywords, values, 0);
  if (!c) {
    setErrorMessage("out of memory", "CRDBComm::Open");
    return -1;
  }
  if (PQstatus(c) == CONNECTION_BAD) {
    setErrorMessage(PQerrorMessage(c), "CRDBComm::Open");
    PQfinish(c);
    return -1;
  }
  if (refusedEncoding(c, "CRDBComm::Open")) {
    PQfinish(c);
    return -1;
  }
  PQsetNoticeProcessor(c, noticeProcessor, nullptr);
  PQsetErrorVerbosity(c, PQERRORS_TERSE);
  setConn(c);
  return 0;
}

void CRDBComm::Close() {
  if (conn) {
    PQfinish(conn);
    setConn(nullptr);
  }
}

bool CRDBComm::IsOpen() { return hasConn.load(); }

int CRDBComm::IsOpenWithQuery() {
  if (!conn) return 0;
  if (!PQconsumeInput(conn) && TraceLog) {
    CMLogging::errorMessage("CRDBComm::IsOpenWithQuery PQconsumeInput() : %s\n",
                            PQerrorMessage(conn));
  }
  lastStatus = PQstatus(conn);
  if (TraceLog) {
    CMLogging::printMessage("CRDBComm::IsOpenWithQuery PQstatus=%d %s\n", lastStatus,
                            lastStatus == CONNECTION_BAD ? "CONNECTION_BAD" : "");
  }
  if (lastStatus != CONNECTION_BAD) return 1;
  resetConnection();
  lastStatus = PQstatus(conn);
  if (TraceLog) {
    CMLogging::printMessage("CRDBComm::IsOpenWithQuery PQstatus after PQreset() %s %d\n",
                            lastStatus == CONNECTION_OK ? "CONNECTION OK" : "Other status",
                            lastStatus);
  }
  if (lastStatus != CONNECTION_BAD) return 1;
  PQfinish(conn);
  setConn(nullptr);
  return 0;
}

// A transaction lives in one server session. Once that session is gone (reset, closed or
// reopened) the rest of the transaction would run in autocommit on the new one, so it is
// refused until the caller rolls back.
bool CRDBComm::refusedInsideTransaction(const char* sql) {
  if (!transactionOpen || transactionGeneration == connGeneration) return false;
  if (std::strcmp(sql, kRollback) == 0) return false;
  setErrorMessage("Connection reset inside a transaction.", sql);
  lastStatus = -93;
  return true;
}

// A session's encoding comes from the connection options, PGCLIENTENCODING, the role's or
// database's settings, or a SET sent later; it is checked again before every statement.
bool CRDBComm::refusedEncoding(pg_conn* c, const char* sql) {
  if (std::strcmp(sql, kRollback) == 0) return false;  // carries no text, ends what was begun
  const char* enc = unsafeClientEncoding(c);
  if (!enc) return false;
  char message[160];
  std::snprintf(message, sizeof message,
                "Client encoding %s refused: its characters may end in the byte of a backslash, "
                "which the library's SQL literals cannot allow for.",
                enc);
  setErrorMessage(message, sql);
  lastStatus = -94;
  return true;
}

void CRDBComm::noteTransactionBegun() {
  transactionOpen = true;
  transactionGeneration = connGeneration;
}

pg_result* CRDBComm::ExecSql(const char* sql, int timeout) {
  // An empty statement is what a statement builder hands over when it failed.
  if (!sql || !*sql) return nullptr;
  long long budget = pollBudget(timeout);
  int sendRetries = 10;
  bool retried = false;
  lastStatus = 0;
  while (conn) {
    if (resetPending) {
      resetPending = false;
      resetConnection();
      lastStatus = PQstatus(conn);
      if (lastStatus != CONNECTION_OK) {
        PQfinish(conn);
        setConn(nullptr);
        return nullptr;
      }
    }
    if (refusedInsideTransaction(sql) || refusedEncoding(conn, sql)) return nullptr;
    if (!PQsendQuery(conn, sql)) {
      if (sendRetries == 0) {
        setErrorMessage(PQerrorMessage(conn), "PQsendQuery");
        lastStatus = -91;
        return nullptr;
      }
      sleepMs(200);
      resetConnection();
      --sendRetries;
      continue;
    }
    // Wait on the socket rather than sleeping, so an answer is taken as soon as it
    // arrives; the budget still ends the wait after budget x 10 ms.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budget * 10);
    int answer = awaitAnswer(conn, deadline, true);
    if (answer == 0) {
      PGresult* late = cancelRunning(conn);
      if (late && okStatus(PQresultStatus(late))) {
        // It ended before the cancel reached it: it did take effect.
        lastStatus = PQresultStatus(late);
        return late;
      }
      if (late) PQclear(late);
      resetPending = true;
      lastStatus = -999;
      setErrorMessage("Timeout in ExecSql.", sql);
      return nullptr;
    }
    if (answer < 0) {
      setErrorMessage(PQerrorMessage(conn), "PQconsumeInput");
      lastStatus = -92;
      return nullptr;
    }
    PGresult* last = takeResults(conn);
    if (!last) return nullptr;
    ExecStatusType st = PQresultStatus(last);
    if (okStatus(st)) {
      lastStatus = st;
      return last;
    }
    const char* msg = PQresultErrorMessage(last);
    if (retried || std::strncmp(msg, "ERROR:", 6) == 0) {
      setErrorMessage(msg, sql);
      PQclear(last);
      lastStatus = st;
      return nullptr;
    }
    PQclear(last);
    lastStatus = st;
    resetConnection();
    budget = pollBudget(timeout);
    sendRetries = 10;
    retried = true;
  }
  setErrorMessage(" PGconn is NULL.", sql);
  lastStatus = -90;
  return nullptr;
}

pg_result* CRDBComm::ExecSql(const char* sql) {
  if (!sql || !*sql) return nullptr;
  if (!conn) {
    setErrorMessage(" PGconn is NULL.", sql);
    return nullptr;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!conn) break;
    if (refusedInsideTransaction(sql) || refusedEncoding(conn, sql)) return nullptr;
    PGresult* r = PQexec(conn, sql);
    ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (r && okStatus(st)) {
      lastStatus = st;
      return r;
    }
    if (attempt == 0) {
      setErrorMessage(r ? PQresultErrorMessage(r) : PQerrorMessage(conn), sql);
      lastStatus = st;
    }
    if (r) PQclear(r);
    if (st == PGRES_BAD_RESPONSE || PQstatus(conn) == CONNECTION_BAD) {
      sleepMs(1000);
      resetConnection();
    }
  }
  return nullptr;
}

int CRDBComm::Begin() {
  if (explicitTransaction) return 0;
  PGresult* r = ExecSql("START TRANSACTION READ WRITE;");
  if (!r) return -8;
  PQclear(r);
  noteTransactionBegun();
  return 0;
}

int CRDBComm::Commit() {
  if (explicitTransaction) return 0;
  PGresult* r = ExecSql("COMMIT");
  // The transaction is over either way: a COMMIT that fails on the server ends it there,
  // and one that could not be sent lost it with its session. Later statements run on
  // whatever session the client holds now, without waiting for a Rollback.
  transactionOpen = false;
  if (!r) return -7;
  PQclear(r);
  return 0;
}

int CRDBComm::Rollback() {
  explicitTransaction = false;
  PGresult* r = ExecSql(kRollback);
  transactionOpen = false;
  if (!r) return -6;
  PQclear(r);
  return 0;
}

int CRDBComm::TransactionStart() {
  int rc = Begin();
  if (rc == 0) explicitTransaction = true;
  return rc;
}

int CRDBComm::TransactionEnd() {
  explicitTransaction = false;
  return Commit();
}

const char* CRDBComm::getErrorMessage() { return errorMessage ? errorMessage : ""; }

const char* CRDBComm::getErrorSql() { return errorSql ? errorSql : ""; }

void CRDBComm::setErrorMessage(const char* message, const char* sql) {
  delete[] errorMessage;
  delete[] errorSql;
  errorMessage = copyText(message);
  errorSql = copyText(sql);
}

char* CRDBComm::EscapeLiteral(const char* text, size_t length) {
  if (!conn || !text) return nullptr;
  return PQescapeLiteral(conn, text, length);
}

void CRDBComm::EscapeLiteralFreeMem(char* text) {
  if (text) PQfreemem(text);
}

size_t CRDBComm::escapeString(char* out, const char* in, size_t length, int* error) {
  if (error) *error = 0;
  if (!out || !in) return 0;
  return PQescapeString(out, in, length);
}

char* CRDBComm::add_escape(const char* text) {
  if (!text) return nullptr;
  size_t n = 0;
  for (const char* p = text; *p; ++p) n += (*p == '\\') ? 2 : 1;
  char* out = new (std::nothrow) char[n + 1];
  if (!out) return nullptr;
  char* w = out;
  for (const char* p = text; *p; ++p) {
    *w++ = *p;
    if (*p == '\\') *w++ = '\\';
  }
  *w = '\0';
  return out;
}

char* CRDBComm::encode_hex2string(const char* text, size_t length) {
  if (!text || length < 2 || length % 2 != 0) return nullptr;
  size_t n = length / 2;
  char* out = new (std::nothrow) char[n + 1];
  if (!out) return nullptr;
  auto digit = [](unsigned char c) -> int { return c > '`' ? c - 87 : c - 48; };
  for (size_t i = 0; i < n; ++i) {
    int hi = digit(static_cast<unsigned char>(text[2 * i]));
    int lo = digit(static_cast<unsigned char>(text[2 * i + 1]));
    out[i] = static_cast<char>(static_cast<unsigned>(hi * 16 + lo) & 0xffu);
  }
  out[n] = '\0';
  return out;
}

int CRDBComm::includeExceptChar(const char* text) {
  if (!text) return 0;
  return std::strpbrk(text, "\"';\\") ? 1 : 0;
}
