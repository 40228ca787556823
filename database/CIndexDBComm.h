// The process-wide index database client. Each library containing it has its own.
#ifndef VDZ_CINDEXDBCOMM_H
#define VDZ_CINDEXDBCOMM_H

#include <atomic>
#include <mutex>
#include <string>

#include "CIndexDBbase.h"
#include "vdz_export.h"

// Connection settings are class-level and set by setup(); every open() connects with a
// copy of them taken at that moment, so setup() may run on any thread at any time.
//
// One use: setup(...), getInstance(), open_begin(), queries, close_end(). open_begin()
// takes the connection-use lock and close_end() releases it: no other thread closes the
// connection before the use ends. setup() and close() called outside a use of the calling
// thread wait for the use of another thread to end. Inside the library a use takes the
// lock before its settings (CIndexDBUse.h), so that its connection is made with them.
// Single queries without the lock (as the real-time callers make them) are serialised per
// statement only.
class VDZ_EXPORT CIndexDBComm : public CIndexDBbase {
 public:
  ~CIndexDBComm() override;

  // The singleton, created (and opened once, result ignored) on first use. Never null.
  static CIndexDBComm* getInstance();
  // The same; opens the new client only when `openIt` is true.
  static CIndexDBComm* getInstance2(bool openIt);

  // Null or empty values are "not given" and keep the setting. A changed host, port,
  // database (letter case ignored) or user (case counts) closes the open connection; a
  // changed password takes effect with the next connection. Outside a use of this thread
  // it waits for the use of another thread to end.
  static void setup(const char* host, const char* port, const char* dbname, const char* user,
                    const char* password);
  static void setup(const char* host, const char* port, const char* dbname, const char* user,
                    const char* password, const char* connectTimeout, const char* keepAlive,
                    const char* keepAliveIdle, const char* keepAliveInterval,
                    const char* keepAliveCount);
  static void setup(const char* host, const char* port, const char* dbname, const char* user,
                    const char* password, const int* connectTimeout, const int* keepAlive,
                    const int* keepAliveIdle, const int* keepAliveInterval,
                    const int* keepAliveCount);
  static void setup(std::string& host, std::string& port, std::string& dbname, std::string& user,
                    std::string& password);
  static void setup(std::string& host, std::string& port, std::string& dbname, std::string& user,
                    std::string& password, std::string& connectTimeout, std::string& keepAlive,
                    std::string& keepAliveIdle, std::string& keepAliveInterval,
                    std::string& keepAliveCount);
  // The settings rule without the settings lock.
  static void setup_base(const char* host, const char* port, const char* dbname, const char* user,
                         const char* password);
  static void setup_base(std::string& host, std::string& port, std::string& dbname,
                         std::string& user, std::string& password);

  // Connects with the settings unless connected; 0 or -1.
  int open() override;
  // Takes the connection-use lock (unless this thread holds it) and opens; on failure the
  // lock is released again when this call took it.
  int open_begin() override;
  // Reconnects to `host` with the other settings; 0 or -1.
  int open(const char* host) override;
  // Close when swCloseEachTime is set or forced; outside a use of this thread, once the
  // use of another thread has ended.
  void close() override;
  void close(bool force) override;
  // close() as above, then releases the connection-use lock (when this thread holds it).
  void close_end() override;
  void close_end(bool force) override;
  // True when the singleton exists and holds a connection handle.
  bool is_open() override;
  int is_open_with_query() override;

  static std::atomic<CIndexDBComm*> pIndexComm;
  static char* hostName;
  static char* portNo;
  static char* dbName;
  static char* userName;
  static char* passWord;
  static char* cnTimeout;
  static char* keepAlive;
  static char* keepAliveIdle;
  static char* keepAliveInterval;
  static char* keepAliveCount;
  // Close the connection at the end of every use (default true).
  static std::atomic<bool> swCloseEachTime;
  // Guards the settings.
  static std::mutex cMtxThread;

 private:
  // The further ends of a use (CIndexDBUse.h, inside the library only).
  friend struct CIndexDBUse;
  struct VDZ_DB_HIDDEN UseGuard;
  VDZ_DB_HIDDEN CIndexDBComm();
  VDZ_DB_HIDDEN static std::mutex mtxInstance;
};

#endif
