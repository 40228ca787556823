// One PostgreSQL query result, and the helpers that read and write PostgreSQL array texts.
#ifndef VDZ_CRDBRES_H
#define VDZ_CRDBRES_H

#include <string>
#include <vector>

#include "vdz_export.h"

struct pg_result;

// Owns one libpq result. `status` is -999999999 for an object constructed empty, 0 while a
// result is held and -9 when it was given a null result (the statement failed); query
// methods may overwrite it with codes of their own.
//
// Every accessor is safe without a result and for a row or column out of range: it then
// gives null (texts), 0 (counts and lengths) or 1 (GetIsNull).
class VDZ_EXPORT CRDBres {
 public:
  CRDBres();
  explicit CRDBres(pg_result* result);
  virtual ~CRDBres();
  CRDBres(const CRDBres&) = delete;
  CRDBres& operator=(const CRDBres&) = delete;

  // Holds `result` (releasing any held one); status 0 for a result, -9 for null.
  void setResult(pg_result* result);
  // Clears the held result.
  void release();
  // Stores a copy of the label; null is ignored.
  void setTableName(const char* name);
  const char* getTableName() const { return tableName; }

  const char* ErrorMessage();
  int GetFields();
  int GetLines();
  char* GetValue(int row, int column);
  char* GetValue(int column);
  int GetLength(int row, int column);
  int GetLength(int column);
  int GetIsNull(int row, int column);
  int GetIsNull(int column);
  // Affected-row count of the statement; 0 without a result.
  long GetEffectiveLines();
  void printValues();

  // Array texts ("{1, 2,3}"). The readers walk the elements after the first "{" and stop at
  // "}" or at the end of the text; nested arrays and quoted elements holding "," or "}" are
  // not taken apart. Each returns the count of elements stored.
  // Numbers: a text without "{" or "}" gives 0; a non-numeric element stores 0 and the walk
  // goes on; the limited form stores at most `max` numbers (none when max <= 0).
  static int arrayElementToInt(const char* text, int* out, int max);
  static int arrayElementToInt(const char* text, std::vector<int>* out);
  // Element texts, appended unchanged (quotes and trailing blanks kept).
  static int arrayElementToString(const char* text, std::vector<std::string>* out);
  // "ARRAY[" elements as escaped SQL string literals joined by "," "]"; a new array the
  // caller deletes with delete[]; null entries are skipped.
  static char* elementsToArrayString(std::vector<std::string>* elements);
  static char* elementsToArrayString(std::vector<char*>* elements);

  int status;

 private:
  char* tableName;
  pg_result* result;
};

#endif
