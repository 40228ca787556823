// Database user names and passwords for a user at a site.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "CClientEnvironment.h"
#include "CRDBComm.h"

namespace {

// The site whose passwords are built as site, separator, user; and the characters of the
// built passwords. These must match the passwords the database servers hold.
const char kSpecialSite[] = "archive";
const char kSpecialSeparator = '/';
const char kUserSeparator = '@';
const char kClosing = '%';

bool empty(const char* s) { return !s || !*s; }

// Fixed passwords are settings; their defaults live in the installed default settings
// file, never in the code.
std::string setting(const char* name) {
  const char* v = CClientEnvironment::getEnv(name);
  return v ? std::string(v) : std::string();
}

std::string userName(const char* user, const char* site) {
  if (empty(user)) return site ? site : "";
  if (std::strcmp(user, "pg_diag") == 0 || std::strcmp(user, "pg_setup") == 0) return user;
  if (empty(site)) return user;
  return std::string(site) + "_" + user;
}

std::string password(const char* user, const char* site) {
  if (empty(user)) return setting("RETRIEVE_DB_PASSWORD");
  if (std::strcmp(user, "pg_diag") == 0) return setting("RETRIEVE_DB_DIAG_PASSWORD");
  if (std::strcmp(user, "pg_setup") == 0) return setting("RETRIEVE_DB_SETUP_PASSWORD");
  if (empty(site)) {
    if (std::strncmp(user, "pg_", 3) == 0) return setting("RETRIEVE_DB_PG_PASSWORD");
    return setting("RETRIEVE_DB_PASSWORD");
  }
  std::string out;
  if (std::strcmp(site, kSpecialSite) == 0) {
    out = site;
    out += kSpecialSeparator;
    out += user;
    return out;
  }
  out = user;
  out += kUserSeparator;
  for (const char* p = site; *p; ++p) {
    // Each byte as a signed character: bytes of 0x80 and above give "ff".
    int b = static_cast<signed char>(*p);
    char hex[3];
    if (b < 0) {
      hex[0] = 'f';
      hex[1] = 'f';
    } else {
      std::snprintf(hex, sizeof hex, "%02x", b);
    }
    out.append(hex, 2);
  }
  out += kClosing;
  return out;
}

const char* deliver(std::string text, char* buffer, size_t size) {
  if (buffer) {
    if (size == 0) return buffer;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    // Do not leave a copy of a password in freed memory longer than needed.
    std::fill(text.begin(), text.end(), '\0');
    return buffer;
  }
  char* out = new (std::nothrow) char[text.size() + 1];
  if (out) std::memcpy(out, text.c_str(), text.size() + 1);
  std::fill(text.begin(), text.end(), '\0');
  return out;
}

}  // namespace

// Out of memory gives null, or an empty text in the caller's buffer.
const char* CRDBComm::make_u_name(const char* user, const char* site, char* buffer,
                                  size_t size) try {
  return deliver(userName(user, site), buffer, size);
} catch (...) {
  return deliver(std::string(), buffer, size);
}

const char* CRDBComm::make_u_name(const char* user, const char* site) try {
  return deliver(userName(user, site), nullptr, 0);
} catch (...) {
  return nullptr;
}

const char* CRDBComm::make_u_pass(const char* user, const char* site, char* buffer,
                                  size_t size) try {
  return deliver(password(user, site), buffer, size);
} catch (...) {
  return deliver(std::string(), buffer, size);
}

const char* CRDBComm::make_u_pass(const char* user, const char* site) try {
  return deliver(password(user, site), nullptr, 0);
} catch (...) {
  return nullptr;
}
