// Ends of one use of the index database client beside close_end(), for the timing calls
// (inside the library only; not installed).
#ifndef VDZ_CINDEXDBUSE_H
#define VDZ_CINDEXDBUSE_H

#include <mutex>
#include <string>

#include "CIndexDBComm.h"

struct CIndexDBUse {
  // Begins a use before its settings are given: the singleton (created unopened when
  // needed) with the connection-use lock taken unless this thread holds it. setup(),
  // open_begin() and the queries that follow are then one use, ended by close_end().
  static CIndexDBComm* begin() {
    CIndexDBComm* c = CIndexDBComm::getInstance2(false);
    c->mtxUse.lockUnlessHeld();
    return c;
  }
  // Ends a use begun with open_begin() and leaves the connection as it is: releases the
  // connection-use lock (when this thread holds it) without closing.
  static void endKeepingOpen(CIndexDBComm* c) { c->mtxUse.unlockIfHeld(); }
  // close() (which closes only while swCloseEachTime is set), taken under the
  // connection-use lock so that no other use loses its connection between two statements
  // (close() itself waits for that lock outside a use of this thread).
  static void closeBetweenUses(CIndexDBComm* c) { c->close(); }
  // A copy of the connection's last error text (libpq's words on a failed connect or
  // statement), taken under the statement lock under which every connect and statement
  // writes it.
  static std::string lastError(CIndexDBComm* c) {
    std::lock_guard<std::mutex> g(c->mtxStatement);
    return c->getErrorMessage();
  }
};

#endif
