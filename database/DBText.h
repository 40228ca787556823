// Statement-building helpers shared by the database clients (inline, so that every copy of
// a client compiled into another library carries them).
#ifndef VDZ_DBTEXT_H
#define VDZ_DBTEXT_H

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "CRDBComm.h"

namespace vdzdb {

// printf into a string of any length; "" when it fails (an empty text is never sent).
inline std::string vformat(const char* format, va_list ap) __attribute__((format(printf, 1, 0)));
inline std::string vformat(const char* format, va_list ap) try {
  char small[512];
  va_list again;
  va_copy(again, ap);
  int n = std::vsnprintf(small, sizeof small, format, ap);
  if (n < 0) {
    va_end(again);
    return std::string();
  }
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(again);
    return std::string(small, static_cast<size_t>(n));
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(&big[0], big.size(), format, again);
  va_end(again);
  big.resize(static_cast<size_t>(n));
  return big;
} catch (...) {
  return std::string();
}

// Copies a text handed out by libpq; false when memory ran out.
inline bool copyOut(const char* text, std::string& out) {
  try {
    out = text;
    return true;
  } catch (...) {
    return false;
  }
}

// The text as a quoted literal escaped on the client's connection, taken under its
// statement lock; false without a connection or when the text is refused.
inline bool quoteOn(CRDBComm& db, std::mutex& statementLock, const char* text, std::string& out) {
  if (!text) return false;
  std::lock_guard<std::mutex> g(statementLock);
  char* q = db.EscapeLiteral(text, std::strlen(text));
  if (!q) return false;
  bool ok = copyOut(q, out);
  CRDBComm::EscapeLiteralFreeMem(q);
  return ok;
}

}  // namespace vdzdb

#endif
