/*
 * Keeps one libpq result and gives range-checked access to it, and converts between PostgreSQL
 * array texts and C++ values. A result enters through setResult(), which sets the status, and
 * leaves through release() or the destructor; texts returned by the accessors point into it and
 * end with it. The array helpers are static and touch no held result: the integer readers share
 * walkNumbers(), and the writers share appendLiteral(), which CSetupDBComm also uses.
 */
#include "CRDBres.h"

#include "DBLiteral.h"

#include <libpq-fe.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

CRDBres::CRDBres() : status(-999999999), tableName(nullptr), result(nullptr) {}

// Delegating first makes result null, so the release() inside setResult() finds nothing to clear.
CRDBres::CRDBres(pg_result* r) : CRDBres() { setResult(r); }

CRDBres::~CRDBres() {
  release();
  delete[] tableName;
}

// Takes ownership of r, which must not be the pointer already held, since that one is cleared
// before r is stored.
void CRDBres::setResult(pg_result* r) {
  status = r ? 0 : -9;
  release();
  result = r;
}

void CRDBres::release() {
  if (result) {
    PQclear(result);
    result = nullptr;
  }
}

// The copy is complete before the old label goes, so a failed allocation keeps the old one and
// name may be the present label itself.
void CRDBres::setTableName(const char* name) {
  if (!name) return;
  size_t n = std::strlen(name);
  char* copy = new (std::nothrow) char[n + 1];
  if (!copy) return;
  std::memcpy(copy, name, n + 1);
  delete[] tableName;
  tableName = copy;
}

const char* CRDBres::ErrorMessage() { return result ? PQresultErrorMessage(result) : nullptr; }

int CRDBres::GetFields() { return result ? PQnfields(result) : 0; }

int CRDBres::GetLines() { return result ? PQntuples(result) : 0; }

namespace {
bool inRange(PGresult* r, int row, int column) {
  return r && row >= 0 && column >= 0 && row < PQntuples(r) && column < PQnfields(r);
}
}  // namespace

// An SQL NULL reads as an empty string here; only GetIsNull tells the two apart.
char* CRDBres::GetValue(int row, int column) {
  return inRange(result, row, column) ? PQgetvalue(result, row, column) : nullptr;
}

char* CRDBres::GetValue(int column) { return GetValue(0, column); }

int CRDBres::GetLength(int row, int column) {
  return inRange(result, row, column) ? PQgetlength(result, row, column) : 0;
}

int CRDBres::GetLength(int column) { return GetLength(0, column); }

int CRDBres::GetIsNull(int row, int column) {
  return inRange(result, row, column) ? PQgetisnull(result, row, column) : 1;
}

int CRDBres::GetIsNull(int column) { return GetIsNull(0, column); }

// libpq gives an empty text for statements without a row count, which strtol turns into 0.
long CRDBres::GetEffectiveLines() {
  if (!result) return 0;
  return std::strtol(PQcmdTuples(result), nullptr, 10);
}

void CRDBres::printValues() {}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int toIntSaturated(const char* p) {
  errno = 0;
  long v = std::strtol(p, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Walks the elements of an array text; `take` gets each element's start and returns
// false to stop. Elements begin after the first "{" and after each ","; the walk ends at
// "}" or at the end of the text, so no element reaches past the text.
template <typename Take>
int walkNumbers(const char* text, Take take) {
  if (!text || !std::strchr(text, '}')) return 0;
  const char* p = std::strchr(text, '{');
  if (!p) return 0;
  ++p;
  int n = 0;
  for (;;) {
    while (isBlank(*p)) ++p;
    if (*p == '}' || *p == '\0') break;
    if (!take(p)) break;
    ++n;
    // Skipping starts at the element's first character, and strcspn also stops at the terminator:
    // in "{1, 2}" it lands on the comma, then on "}".
    p += std::strcspn(p, ",}");
    if (*p != ',') break;
    ++p;
  }
  return n;
}

}  // namespace

int CRDBres::arrayElementToInt(const char* text, int* out, int max) {
  if (!out || max <= 0) return 0;
  int stored = 0;
  return walkNumbers(text, [&](const char* p) {
    if (stored >= max) return false;
    out[stored++] = toIntSaturated(p);
    return true;
  });
}

int CRDBres::arrayElementToInt(const char* text, std::vector<int>* out) {
  if (!out) return 0;
  return walkNumbers(text, [&](const char* p) {
    try {
      out->push_back(toIntSaturated(p));
    } catch (...) {
      return false;
    }
    return true;
  });
}

int CRDBres::arrayElementToString(const char* text, std::vector<std::string>* out) try {
  if (!text || !out || !std::strchr(text, '}')) return 0;
  const char* p = std::strchr(text, '{');
  if (!p) return 0;
  ++p;
  int n = 0;
  for (;;) {
    while (isBlank(*p)) ++p;
    if (*p == '}' || *p == '\0') break;
    const char* comma = std::strchr(p, ',');
    if (comma) {
      out->emplace_back(p, comma - p);
      ++n;
      p = comma + 1;
      continue;
    }
    const char* close = std::strchr(p, '}');
    if (!close) break;
    out->emplace_back(p, close - p);
    ++n;
    break;
  }
  return n;
} catch (...) {
  return 0;
}

// text must not be null. Quotes and backslashes are doubled; the E form makes a doubled backslash
// read as one under either standard_conforming_strings setting, and its leading space keeps the E
// apart from a preceding word. The text it's gives 'it''s', and a\b gives E'a\\b' after a space.
void vdzdb::appendLiteral(std::string& out, const char* text) {
  bool backslash = std::strchr(text, '\\') != nullptr;
  if (backslash) out += " E";
  out += '\'';
  for (const char* p = text; *p; ++p) {
    if (*p == '\'' || *p == '\\') out += *p;
    out += *p;
  }
  out += '\'';
}

namespace {

using vdzdb::appendLiteral;

char* finish(const std::string& s) {
  char* out = new (std::nothrow) char[s.size() + 1];
  if (out) std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

}  // namespace

char* CRDBres::elementsToArrayString(std::vector<std::string>* elements) try {
  std::string s = "ARRAY[";
  bool first = true;
  if (elements) {
    for (const std::string& e : *elements) {
      if (!first) s += ',';
      first = false;
      appendLiteral(s, e.c_str());
    }
  }
  s += ']';
  return finish(s);
} catch (...) {
  return nullptr;
}

char* CRDBres::elementsToArrayString(std::vector<char*>* elements) try {
  std::string s = "ARRAY[";
  bool first = true;
  if (elements) {
    for (const char* e : *elements) {
      // first stays true across skipped entries, so null, a, null, b gives ARRAY['a','b'] without
      // a stray comma.
      if (!e) continue;
      if (!first) s += ',';
      first = false;
      appendLiteral(s, e);
    }
  }
  s += ']';
  return finish(s);
} catch (...) {
  return nullptr;
}
