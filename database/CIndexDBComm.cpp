/*
 * Keeps the connection settings in shared statics and manages one database connection through a
 * single instance created on demand. Setup stores copies of the settings and closes the connection
 * when host, port, database or user changed, so that the next open picks up the new values from a
 * snapshot. A use of the connection runs from open_begin to close_end and holds mtxUse in between.
 * Locks nest in the order mtxUse, cMtxThread, mtxStatement; open() releases the settings lock
 * before it takes the statement lock.
 */
#include "CIndexDBComm.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

std::atomic<CIndexDBComm*> CIndexDBComm::pIndexComm{nullptr};
// Each setting is null until first stored, and then owns a new[] copy that is replaced under
// cMtxThread by setup.
char* CIndexDBComm::hostName = nullptr;
char* CIndexDBComm::portNo = nullptr;
char* CIndexDBComm::dbName = nullptr;
char* CIndexDBComm::userName = nullptr;
char* CIndexDBComm::passWord = nullptr;
char* CIndexDBComm::cnTimeout = nullptr;
char* CIndexDBComm::keepAlive = nullptr;
char* CIndexDBComm::keepAliveIdle = nullptr;
char* CIndexDBComm::keepAliveInterval = nullptr;
char* CIndexDBComm::keepAliveCount = nullptr;
// While true, an unforced close really closes; when false the connection stays up between uses.
std::atomic<bool> CIndexDBComm::swCloseEachTime{true};
std::mutex CIndexDBComm::cMtxThread;
std::mutex CIndexDBComm::mtxInstance;

namespace {

// Returns null when memory runs out, which lets the callers keep the old value.
char* copyText(const char* text) {
  size_t n = std::strlen(text);
  char* out = new (std::nothrow) char[n + 1];
  if (out) std::memcpy(out, text, n + 1);
  return out;
}

bool given(const char* s) { return s && *s; }

// Replaces a setting by a copy of the value; true when the stored value differed.
bool store(char*& slot, const char* value, bool ignoreCase) {
  // Null and empty both mean "leave this setting as it is" and count as no change.
  if (!given(value)) return false;
  if (slot) {
    bool same = ignoreCase ? strcasecmp(slot, value) == 0 : std::strcmp(slot, value) == 0;
    if (same) return false;
  }
  // Copied before the old text is freed, so a failed allocation leaves the setting intact.
  char* copy = copyText(value);
  if (!copy) return false;
  delete[] slot;
  slot = copy;
  return true;
}

// Unlike store, accepts an empty string as a new value and reports no change, so a new timeout or
// keep-alive value does not by itself close the connection.
void storeAlways(char*& slot, const char* value) {
  if (!value) return;
  char* copy = copyText(value);
  if (!copy) return;
  delete[] slot;
  slot = copy;
}

const char* orNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

// The settings as one open sees them; taken under the settings lock so that a setup on
// another thread cannot free them while the connection is being made.
struct Snapshot {
  std::string v[10];
  // Tells a setting that was not given (get returns null) from one stored as empty text.
  bool has[10] = {};
  const char* get(int i) const { return has[i] ? v[i].c_str() : nullptr; }
};

Snapshot takeSnapshot() {
  std::lock_guard<std::mutex> g(CIndexDBComm::cMtxThread);
  Snapshot s;
  // The order is fixed: open() picks values by index, 0 to 4 for the login and 5 to 9 for the
  // timeout and keep-alive values, and wipe() relies on 4 being the password.
  const char* src[10] = {
      CIndexDBComm::hostName,      CIndexDBComm::portNo,        CIndexDBComm::dbName,
      CIndexDBComm::userName,      CIndexDBComm::passWord,      CIndexDBComm::cnTimeout,
      CIndexDBComm::keepAlive,     CIndexDBComm::keepAliveIdle, CIndexDBComm::keepAliveInterval,
      CIndexDBComm::keepAliveCount};
  for (int i = 0; i < 10; ++i) {
    if (src[i]) {
      s.v[i] = src[i];
      s.has[i] = true;
    }
  }
  return s;
}

void wipe(Snapshot& s) {
  for (char& c : s.v[4]) c = '\0';
}

// Deletes the singleton when the library is unloaded.
struct InstanceReaper {
  ~InstanceReaper() {
    // The pointer is cleared as it is taken, so a later is_open() sees null and not a deleted
    // object.
    delete CIndexDBComm::pIndexComm.exchange(nullptr);
    char** settings[] = {&CIndexDBComm::hostName,
                         &CIndexDBComm::portNo,
                         &CIndexDBComm::dbName,
                         &CIndexDBComm::userName,
                         &CIndexDBComm::passWord,
                         &CIndexDBComm::cnTimeout,
                         &CIndexDBComm::keepAlive,
                         &CIndexDBComm::keepAliveIdle,
                         &CIndexDBComm::keepAliveInterval,
                         &CIndexDBComm::keepAliveCount};
    for (char** s : settings) {
      delete[] * s;
      *s = nullptr;
    }
  }
} reaper;

}  // namespace

// The connection-use lock for the length of a settings change or a close, unless this
// thread holds it (inside its own use); taken before the settings lock, as a use takes
// them.
struct CIndexDBComm::UseGuard {
  CIndexDBComm* c;
  bool took;
  // took is false when this thread is already inside its own use; the destructor then leaves the
  // lock to that outer use.
  explicit UseGuard(CIndexDBComm* client) : c(client), took(c->mtxUse.lockUnlessHeld()) {}
  ~UseGuard() {
    if (took) c->mtxUse.unlockIfHeld();
  }
  UseGuard(const UseGuard&) = delete;
  UseGuard& operator=(const UseGuard&) = delete;
};

CIndexDBComm::CIndexDBComm() {}

CIndexDBComm::~CIndexDBComm() {
  std::lock_guard<std::mutex> g(mtxStatement);
  Close();
}

CIndexDBComm* CIndexDBComm::getInstance() { return getInstance2(true); }

// Only the call that creates the instance can open it; later calls return the existing one
// whatever openIt says.
CIndexDBComm* CIndexDBComm::getInstance2(bool openIt) {
  CIndexDBComm* created = nullptr;
  {
    std::lock_guard<std::mutex> g(mtxInstance);
    CIndexDBComm* p = pIndexComm.load();
    if (p) return p;
    created = new CIndexDBComm();
    pIndexComm.store(created);
  }
  // Opened outside the instance lock: open() takes the settings lock, which setup holds
  // while it takes the instance lock.
  if (openIt) created->open();
  return created;
}

void CIndexDBComm::setup_base(const char* host, const char* port, const char* dbname,
                              const char* user, const char* password) {
  // With |= every store runs even after a change was found. The password is left out of the test,
  // so changing it alone keeps the current connection.
  bool changed = false;
  changed |= store(hostName, host, true);
  changed |= store(portNo, port, true);
  changed |= store(dbName, dbname, true);
  changed |= store(userName, user, false);
  store(passWord, password, false);
  if (changed) {
    // Must not open here: setup already holds cMtxThread, which open() would try to lock again on
    // the same thread.
    CIndexDBComm* p = getInstance2(false);
    std::lock_guard<std::mutex> g(p->mtxStatement);
    p->Close();
  }
}

void CIndexDBComm::setup_base(std::string& host, std::string& port, std::string& dbname,
                              std::string& user, std::string& password) {
  setup_base(orNull(host), orNull(port), orNull(dbname), orNull(user), orNull(password));
}

void CIndexDBComm::setup(const char* host, const char* port, const char* dbname, const char* user,
                         const char* password) {
  // Waits for another thread's use to end, so its connection is not closed between open_begin and
  // close_end.
  UseGuard use(getInstance2(false));
  std::lock_guard<std::mutex> g(cMtxThread);
  setup_base(host, port, dbname, user, password);
}

void CIndexDBComm::setup(const char* host, const char* port, const char* dbname, const char* user,
                         const char* password, const char* connectTimeout, const char* keepAliveV,
                         const char* keepAliveIdleV, const char* keepAliveIntervalV,
                         const char* keepAliveCountV) {
  UseGuard use(getInstance2(false));
  std::lock_guard<std::mutex> g(cMtxThread);
  // Stored ahead of setup_base; they reach the connection through SetOpenParams at the next
  // open().
  storeAlways(cnTimeout, connectTimeout);
  storeAlways(keepAlive, keepAliveV);
  storeAlways(keepAliveIdle, keepAliveIdleV);
  storeAlways(keepAliveInterval, keepAliveIntervalV);
  storeAlways(keepAliveCount, keepAliveCountV);
  setup_base(host, port, dbname, user, password);
}

void CIndexDBComm::setup(const char* host, const char* port, const char* dbname, const char* user,
                         const char* password, const int* connectTimeout, const int* keepAliveV,
                         const int* keepAliveIdleV, const int* keepAliveIntervalV,
                         const int* keepAliveCountV) {
  // Sixteen characters hold any 32-bit int: "-2147483648" takes 11 and a NUL.
  char t[5][16];
  const int* in[5] = {connectTimeout, keepAliveV, keepAliveIdleV, keepAliveIntervalV,
                      keepAliveCountV};
  const char* txt[5];
  for (int i = 0; i < 5; ++i) {
    txt[i] = nullptr;
    // A null pointer stays null and keeps the stored setting, while a pointer to 30 passes "30".
    if (in[i]) {
      std::snprintf(t[i], sizeof t[i], "%d", *in[i]);
      txt[i] = t[i];
    }
  }
  setup(host, port, dbname, user, password, txt[0], txt[1], txt[2], txt[3], txt[4]);
}

void CIndexDBComm::setup(std::string& host, std::string& port, std::string& dbname,
                         std::string& user, std::string& password) {
  setup(orNull(host), orNull(port), orNull(dbname), orNull(user), orNull(password));
}

void CIndexDBComm::setup(std::string& host, std::string& port, std::string& dbname,
                         std::string& user, std::string& password, std::string& connectTimeout,
                         std::string& keepAliveV, std::string& keepAliveIdleV,
                         std::string& keepAliveIntervalV, std::string& keepAliveCountV) {
  // The pointers stay valid for the whole call because the caller's strings outlive it; an empty
  // string becomes null and keeps the setting.
  setup(orNull(host), orNull(port), orNull(dbname), orNull(user), orNull(password),
        orNull(connectTimeout), orNull(keepAliveV), orNull(keepAliveIdleV),
        orNull(keepAliveIntervalV), orNull(keepAliveCountV));
}

// Returns 0 if the connection is already open, and -1 if anything throws, such as a failed string
// copy. The snapshot comes before mtxStatement because setup_base takes that lock while the
// settings lock is held; nesting them the other way round could deadlock.
int CIndexDBComm::open() try {
  Snapshot s = takeSnapshot();
  int rc = 0;
  {
    std::lock_guard<std::mutex> g(mtxStatement);
    SetOpenParams(s.get(5), s.get(6), s.get(7), s.get(8), s.get(9));
    if (!IsOpen()) rc = Open(s.get(0), s.get(1), s.get(2), s.get(3), s.get(4));
  }
  wipe(s);
  return rc;
} catch (...) {
  return -1;
}

// Uses the given host for this connection without storing it; the other login values come from the
// settings.
int CIndexDBComm::open(const char* host) try {
  Snapshot s = takeSnapshot();
  int rc;
  {
    std::lock_guard<std::mutex> g(mtxStatement);
    rc = Open(host, s.get(1), s.get(2), s.get(3), s.get(4));
  }
  wipe(s);
  return rc;
} catch (...) {
  return -1;
}

// On success the use lock stays held until close_end. On failure it is released only if this call
// took it, so a nested call does not end the outer use.
int CIndexDBComm::open_begin() {
  const bool took = mtxUse.lockUnlessHeld();
  if (is_open()) return 0;
  int rc = open();
  if (rc != 0 && took) mtxUse.unlockIfHeld();
  return rc;
}

// Within this thread's own use the guard takes nothing; from outside it waits for the current use
// to finish.
void CIndexDBComm::close(bool force) {
  if (!swCloseEachTime && !force) return;
  UseGuard use(this);
  std::lock_guard<std::mutex> g(mtxStatement);
  Close();
}

void CIndexDBComm::close() { close(false); }

void CIndexDBComm::close_end(bool force) {
  // Closed before the use lock is released, so that another thread cannot begin a use on a
  // connection about to go away.
  if (swCloseEachTime || force) close(force);
  mtxUse.unlockIfHeld();
}

void CIndexDBComm::close_end() { close_end(false); }

// Asks the shared instance, not this object, and gives false without creating one when none
// exists.
bool CIndexDBComm::is_open() {
  CIndexDBComm* p = pIndexComm.load();
  return p && p->IsOpen();
}

int CIndexDBComm::is_open_with_query() {
  // Serialised with opening and closing, which hold the same lock.
  std::lock_guard<std::mutex> g(mtxStatement);
  return IsOpenWithQuery();
}
