// Named integer parameters read from the index database's parameter table.
#ifndef VDZ_CITEMINT_H
#define VDZ_CITEMINT_H

#include <vector>

#include "vdz_export.h"

class VDZ_EXPORT CItemInt {
 public:
  CItemInt();
  // A null value text gives no name and value 0; otherwise the leading decimal number of
  // the text and a copy of the name ("" for null).
  CItemInt(const char* name, const char* value);
  CItemInt(const char* name, int value);
  virtual ~CItemInt();
  CItemInt(const CItemInt&) = delete;
  CItemInt& operator=(const CItemInt&) = delete;

  char* name;
  int value;
};

// The integer parameters of one group of the parameter table, in the order read.
class VDZ_EXPORT CSecondaryItemInt {
 public:
  CSecondaryItemInt();
  virtual ~CSecondaryItemInt();
  CSecondaryItemInt(const CSecondaryItemInt&) = delete;
  CSecondaryItemInt& operator=(const CSecondaryItemInt&) = delete;

  // Replaces the group name by a copy; null is ignored.
  void setParamName(const char* group);
  void add(const char* name, const char* value);
  void add(const char* name, int value);
  // Value of the first item of that name (exact, or ignoring case); `fallback` when none.
  // Items without a name never match.
  int findItem(const char* name, int fallback);
  int caseFindItem(const char* name, int fallback);

  char* groupName;
  std::vector<CItemInt*> items;
};

#endif
