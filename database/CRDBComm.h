// One PostgreSQL client connection (libpq): connection parameters, opening and closing,
// blocking and timed statements, transactions, the last error, escaping helpers, and the
// rule that turns a user and a site into a database user name and password.
#ifndef VDZ_CRDBCOMM_H
#define VDZ_CRDBCOMM_H

#include <atomic>
#include <cstddef>
#include <string>

#include "CRDBres.h"
#include "vdz_export.h"

#ifndef VDZ_DB_HIDDEN
// Members of exported classes that stay inside the library.
#define VDZ_DB_HIDDEN __attribute__((visibility("hidden")))
#endif

struct pg_conn;
struct pg_result;

// Not thread-safe by itself: derived clients serialise their statements.
//
// Statements return a new libpq result that the caller owns (wrap it in a CRDBres), or
// null on failure; the last status and error then tell why. Last status codes of our own:
//   -90  timed statement without a connection          (" PGconn is NULL.", the SQL)
//   -91  PQsendQuery still failing after 10 retries     (libpq's text, "PQsendQuery")
//   -92  PQconsumeInput failed while waiting            (libpq's text, "PQconsumeInput")
//   -93  the connection was reset, closed or reopened while a transaction was open: the
//        statement was not sent, and nothing but "ROLLBACK;" is sent until Rollback() or
//        Commit() ends the transaction ("Connection reset inside a transaction.", the SQL)
//   -94  the session's client encoding is one whose multibyte characters may end in the
//        byte of a backslash (SJIS, SHIFT_JIS_2004, BIG5, GBK, UHC, GB18030, JOHAB): Open
//        refuses such a session (and returns -1), and no statement is sent in one (the
//        message names the encoding; the SQL, or "CRDBComm::Open"). The library writes
//        some literals without a connection, doubling quotes and backslashes byte by byte,
//        which only holds where no character ends in that byte.
//   -999 the poll budget ran out; the statement was cancelled on the server (one that
//        ended before the cancel reached it is returned as a success instead), and the
//        next timed statement resets the connection first
class VDZ_EXPORT CRDBComm {
 public:
  typedef void (*NoticeProcessorFn)(void* arg, const char* message);

  CRDBComm();
  virtual ~CRDBComm();
  CRDBComm(const CRDBComm&) = delete;
  CRDBComm& operator=(const CRDBComm&) = delete;

  // 0, or -8 when "START TRANSACTION READ WRITE;" failed; nothing is sent inside an
  // explicit transaction.
  virtual int Begin();
  // 0, or -7 when "COMMIT" failed; nothing is sent inside an explicit transaction. A
  // failed commit ends the transaction as a Rollback would.
  virtual int Commit();
  // Ends any explicit transaction and sends "ROLLBACK;"; 0 or -6.
  virtual int Rollback();
  // Blocking statement; a failing statement is tried twice.
  virtual pg_result* ExecSql(const char* sql);
  // Timed statement: timeout > 0 seconds, 0 unlimited, < 0 milliseconds (rounded up to
  // 10 ms steps).
  virtual pg_result* ExecSql(const char* sql, int timeout);

  // Connection values 0..9: host, port, dbname, user, password, connect_timeout,
  // keepalives, keepalives_idle, keepalives_interval, keepalives_count. Null keeps the
  // current value.
  void setPQvalues(int index, const char* text);
  void setPQvalues(int index, const int* value);
  void SetOpenParams(const char* connectTimeout, const char* keepalives, const char* keepalivesIdle,
                     const char* keepalivesInterval, const char* keepalivesCount);
  void SetOpenParams(const int* connectTimeout, const int* keepalives, const int* keepalivesIdle,
                     const int* keepalivesInterval, const int* keepalivesCount);

  // Connects (dropping any earlier connection); null arguments keep the values held.
  // 0, or -1 with libpq's message and "CRDBComm::Open" as the last error (last status -94
  // when the session's client encoding is refused, see above).
  int Open(const char* host, const char* port, const char* dbname, const char* user,
           const char* password);
  void Close();
  // True while a connection handle is held; the server is not asked. Safe to call from
  // any thread.
  bool IsOpen();
  // 1 when the connection is usable (after a reset if needed), 0 when there is none.
  int IsOpenWithQuery();

  int TransactionStart();
  int TransactionEnd();

  // Last error message and statement; "" when none.
  const char* getErrorMessage();
  const char* getErrorSql();
  void setErrorMessage(const char* message, const char* sql);
  int getLastStatus() const { return lastStatus; }

  // The text as a quoted SQL literal escaped for this connection (new, free with
  // EscapeLiteralFreeMem); null without a connection or when libpq refuses the text.
  char* EscapeLiteral(const char* text, size_t length);
  static void EscapeLiteralFreeMem(char* text);
  // Connection-less escaping for use inside a quoted literal; `out` holds 2*length+1 bytes.
  static size_t escapeString(char* out, const char* in, size_t length, int* error);
  // New text (delete[]) with every backslash doubled; null for null.
  static char* add_escape(const char* text);
  // Decodes lower-case hexadecimal (two characters a byte) into a new text (delete[]);
  // null for null, an odd length or a length below 2.
  static char* encode_hex2string(const char* text, size_t length);
  // 1 when the text holds a double quote, a single quote, a semicolon or a backslash.
  static int includeExceptChar(const char* text);

  // Database user name for a user at a site: the site when there is no user; "pg_diag" and
  // "pg_setup" as they are; the user when there is no site; else site "_" user.
  // Written into `buffer` (cut to size - 1 characters and terminated) when one is given,
  // else into a new array the caller deletes.
  static const char* make_u_name(const char* user, const char* site, char* buffer, size_t size);
  static const char* make_u_name(const char* user, const char* site);
  // Database password for a user at a site. Fixed passwords are the settings
  // RETRIEVE_DB_PASSWORD (no user, or no site), RETRIEVE_DB_DIAG_PASSWORD ("pg_diag"),
  // RETRIEVE_DB_SETUP_PASSWORD ("pg_setup") and RETRIEVE_DB_PG_PASSWORD (other "pg_" users
  // without a site); with a site the password is derived from user and site. Buffer rules as
  // make_u_name. The text is a secret: never log it.
  static const char* make_u_pass(const char* user, const char* site, char* buffer, size_t size);
  static const char* make_u_pass(const char* user, const char* site);

  static bool TraceLog;
  static NoticeProcessorFn noticeProcessor;
  static void dNoticeProcessor(void* arg, const char* message);

 protected:
  const char* keywords[11];
  char* values[11];
  char* errorMessage;
  char* errorSql;
  pg_conn* conn;
  bool resetPending;
  int lastStatus;
  bool explicitTransaction;

 private:
  VDZ_DB_HIDDEN void setConn(pg_conn* c);
  VDZ_DB_HIDDEN void resetConnection();
  VDZ_DB_HIDDEN bool refusedInsideTransaction(const char* sql);
  VDZ_DB_HIDDEN bool refusedEncoding(pg_conn* c, const char* sql);
  VDZ_DB_HIDDEN void noteTransactionBegun();

  std::atomic<bool> hasConn;
  // Counts every new, reset or closed connection, so a transaction knows whether it still
  // runs on the session it was started on.
  unsigned long connGeneration;
  bool transactionOpen;
  unsigned long transactionGeneration;
};

#endif
