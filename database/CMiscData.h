// Typed column values of a row to insert, and the row itself, joined into the text of a
// VALUES(...) list.
#ifndef VDZ_CMISCDATA_H
#define VDZ_CMISCDATA_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vdz_export.h"

#ifndef VDZ_DB_HIDDEN
// Members of exported classes that stay inside the library.
#define VDZ_DB_HIDDEN __attribute__((visibility("hidden")))
#endif

class CParamSet;

// One column value. Type codes and what `value` holds:
//   0 none, 1 text (owned, array new; `length` counts the terminator), 2 int8, 3 int16,
//   4 int32, 5 float, 6 double, 7 int64, 8 int32 array (owned, array new; `length`
//   elements), 9 uint32, 10 uint64, 11 int64, 12 uint16, 20 parameter set (in `paramSet`).
// A caller may fill type, length and value directly; the destructor frees what the type
// owns. Not thread-safe.
class VDZ_EXPORT CMiscData {
 public:
  union Value {
    char* text;
    int8_t i8;
    int16_t i16;
    int32_t i32;
    int64_t i64;
    float f;
    double d;
    int32_t* array;
    uint16_t u16;
    uint32_t u32;
    uint64_t u64;
  };

  // Type 0 (no value).
  CMiscData();
  // Type 20 with a copy of the set (an empty set for null).
  explicit CMiscData(CParamSet* set);
  CMiscData(const CMiscData& other);
  CMiscData& operator=(const CMiscData& other);
  ~CMiscData();

  // The value as SQL text (texts and parameter sets as escaped string literals that read
  // the same whatever standard_conforming_strings says, "Error" for an unknown type); null
  // for type 0 or when memory ran out. Kept until the value is destroyed or copied
  // over.
  const char* getString();
  // Bytes setBinaryStruct writes.
  unsigned sizeStruct();
  // Writes the byte form (machine byte order) into `out`, which holds sizeStruct() bytes;
  // returns the byte count.
  unsigned setBinaryStruct(char* out);
  // Becomes a type 20 value read from the parameter array form; false (and no set) when
  // the text cannot be read.
  bool setParamSet(const char* text);

  // Copies `in` in lower case, terminator included; the caller sizes `out`.
  static void lowercpy(char* out, const char* in);
  // The same, at most size - 1 characters, always terminated; nothing for a null `out` or
  // size 0.
  static void lowercpy(char* out, size_t size, const char* in);

  uint32_t type;
  int length;
  Value value;
  CParamSet* paramSet;

 private:
  VDZ_DB_HIDDEN void freeValue();
  VDZ_DB_HIDDEN void copyFrom(const CMiscData& other);
  char* sqlText;
};

// One row: a table name and its column values in table order (append to `values`).
class VDZ_EXPORT CInsertData {
 public:
  CInsertData();
  virtual ~CInsertData();
  CInsertData(const CInsertData&) = delete;
  CInsertData& operator=(const CInsertData&) = delete;

  // Stores a copy; null is ignored.
  void setTableName(const char* name);
  const char* getTableName() const { return tableName; }
  // The SQL texts of all values joined by ","; "" for no values; held until the next call.
  // Null when memory ran out or a value has no SQL text (type 0).
  const char* getRowsString();
  // Replaces the value at the 0-based index by a text (type 1) or an int32 (type 4) value;
  // an index out of range is ignored.
  void replaceRow(int index, const char* text);
  void replaceRow(int index, int value);

  std::vector<CMiscData> values;

 private:
  char* tableName;
  char* rowsText;
};

#endif
