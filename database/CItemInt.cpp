/*
 * Keeps named integers in a group and answers lookups by name with a caller's fallback. add()
 * appends heap items that the group owns and its destructor frees, so pointers from items end with
 * the group. Lookups scan from the front, so a later duplicate name is stored but not returned.
 */
#include "CItemInt.h"

#include <strings.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

char* copyText(const char* text) {
  if (!text) text = "";
  size_t n = std::strlen(text);
  char* out = new (std::nothrow) char[n + 1];
  if (out) std::memcpy(out, text, n + 1);
  return out;
}

// "12ms" gives 12 and text without digits 0; numbers beyond int are clamped, so "99999999999"
// gives INT_MAX.
int leadingNumber(const char* text) {
  long v = std::strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace

CItemInt::CItemInt() : name(nullptr), value(0) {}

CItemInt::CItemInt(const char* n, const char* v) : name(nullptr), value(0) {
  if (!v) return;
  value = leadingNumber(v);
  name = copyText(n);
}

CItemInt::CItemInt(const char* n, int v) : name(copyText(n)), value(v) {}

CItemInt::~CItemInt() { delete[] name; }

CSecondaryItemInt::CSecondaryItemInt() : groupName(nullptr) {}

CSecondaryItemInt::~CSecondaryItemInt() {
  delete[] groupName;
  for (CItemInt* i : items) delete i;
}

void CSecondaryItemInt::setParamName(const char* group) {
  if (!group) return;
  char* copy = copyText(group);
  // The old name is kept if the copy fails.
  if (!copy) return;
  delete[] groupName;
  groupName = copy;
}

void CSecondaryItemInt::add(const char* n, const char* v) {
  CItemInt* item = new (std::nothrow) CItemInt(n, v);
  if (!item) return;
  try {
    items.push_back(item);
  } catch (...) {
    // The vector did not take the pointer, so it is freed here and the item is dropped silently.
    delete item;
  }
}

void CSecondaryItemInt::add(const char* n, int v) {
  CItemInt* item = new (std::nothrow) CItemInt(n, v);
  if (!item) return;
  try {
    items.push_back(item);
  } catch (...) {
    delete item;
  }
}

int CSecondaryItemInt::findItem(const char* n, int fallback) {
  if (!n) return fallback;
  for (CItemInt* i : items) {
    if (i->name && std::strcmp(i->name, n) == 0) return i->value;
  }
  return fallback;
}

int CSecondaryItemInt::caseFindItem(const char* n, int fallback) {
  if (!n) return fallback;
  for (CItemInt* i : items) {
    if (i->name && strcasecmp(i->name, n) == 0) return i->value;
  }
  return fallback;
}
