// A named, ordered list of typed parameters (CParam) and its two text forms:
//
//  - the parameter text form, one line per parameter: "<set>,<name>,<value>,<type>\n";
//  - the parameter array form, a quoted PostgreSQL two-dimensional text array literal:
//    '{{name,value,type},{name,value,type}}' with single quotes doubled.
//
// Names need not be unique: appending never checks, and lookups by name take the first
// match regardless of letter case. Texts handed out as char* are array-new allocated and
// freed by the caller with delete[]; const char* results belong to the set. Printed texts
// are cached: call ReleaseString after changing a set that was printed. A set is used by
// one thread at a time.
#ifndef VDZ_CPARAMSET_H
#define VDZ_CPARAMSET_H

#include <ctime>
#include <vector>

#include "CParam.h"
#include "vdz_export.h"

#ifndef VDZ_HIDDEN
#define VDZ_HIDDEN __attribute__((visibility("hidden")))
#endif

class VDZ_EXPORT CParamSet {
 public:
  CParamSet();
  // Deep copies of name and parameters, without printed text, cursor before the first
  // parameter; a null pointer gives an empty set.
  explicit CParamSet(const CParamSet* other);
  CParamSet(const CParamSet& other);
  CParamSet& operator=(const CParamSet& other);
  ~CParamSet();

  // Destroys every parameter and the printed text; the name stays.
  void releaseData();
  // The set name becomes a copy (null makes it absent), or the first len characters.
  void setName(const char* name);
  void setName(const char* text, int len);
  int GetParamCount() const;
  // Appends every parameter to other (ownership moves) and leaves this set empty.
  void MoveParamTo(CParamSet* other);

  // Append one parameter (no check for an existing name); true when appended.
  bool AddParam(const char* name, char value);
  bool AddParam(const char* name, short value);
  bool AddParam(const char* name, int value);
  bool AddParam(const char* name, float value);
  bool AddParam(const char* name, double value);
  bool AddParam(const char* name, long value);
  bool AddParam(const char* name, unsigned long value);
  bool AddParam(const char* name, unsigned char value);
  bool AddParam(const char* name, unsigned short value);
  bool AddParam(const char* name, unsigned int value);
  bool AddParam(const char* name, const char* text);
  bool AddParam(const CParam* param);
  // A code-1 time text "%a %d %b %Y %H:%M:%S %z" (English names); t = 0 gives the empty
  // text, any other t its local time.
  bool AddParamTime(const char* name, const tm* time);
  bool AddParamTime(const char* name, long t);
  // Type 1: text; 2 to 7: a text-held value of that type. 1 when the type is outside
  // 1..7 (nothing appended), 0 when appended, -1 when not.
  int AddParam(const char* name, const char* text, int type);
  int AddParam(const char* name, const char* text, const char* type);

  // Append only when no parameter of that name exists (false otherwise).
  bool CheckAndAddParam(const char* name, char value);
  bool CheckAndAddParam(const char* name, short value);
  bool CheckAndAddParam(const char* name, int value);
  bool CheckAndAddParam(const char* name, float value);
  bool CheckAndAddParam(const char* name, double value);
  bool CheckAndAddParam(const char* name, const char* text);
  bool CheckAndAddParam(const char* name, long value);
  bool CheckAndAddParam(const char* name, unsigned char value);
  bool CheckAndAddParam(const char* name, unsigned short value);
  bool CheckAndAddParam(const char* name, unsigned int value);
  // 0: exists with exactly that value text; 2: exists with another one (no change in
  // either case); else the result of the matching AddParam (0, -1 or 1).
  int CheckAndAddParam(const char* name, const char* text, int type);
  int CheckAndAddParam(const char* name, const char* text, const char* type);

  // ReplaceValue on the first parameter of that name; false when there is none.
  bool ReplaceParam(const char* name, const char* text, int type);
  bool ReplaceParam(const char* name, const char* text, const char* type);

  // First parameter of that name (any letter case), or null.
  CParam* existParam(const char* name) const;
  // First parameter whose code-1 text equals text exactly (other codes compare as the
  // empty text), or null; GetParamName gives its name.
  CParam* existValue(const char* text) const;
  const char* GetParamName(const char* text) const;

  // The value of the first parameter of that name; false (nothing stored) when absent.
  bool GetParam(const char* name, int* value) const;
  bool GetParam(const char* name, unsigned int* value) const;
  bool GetParam(const char* name, long* value) const;
  bool GetParam(const char* name, unsigned long* value) const;
  bool GetParam(const char* name, double* value) const;
  bool GetParam(const char* name, char** value) const;  // new value text
  // Value text cut to size - 1 characters; false when absent or size < 1.
  bool GetParam(const char* name, char* buf, int size) const;
  // The n-th parameter (from 0): new copies of name and value text (each when its
  // pointer is given) and the low byte of its type code (1 to 7 for typed values).
  bool GetParam(int n, char** name, char** value, int* type) const;
  // As above into caller buffers, each cut to size - 1 characters; false when n is not
  // an index or a given buffer has a size below 1.
  bool GetParam(int n, char* name, int nameSize, char* value, int valueSize, int* type) const;
  // The parameter line of the n-th parameter (owned by it), or null.
  const char* RetrieveParamString(int n) const;

  // Cursor: initialNextParam puts it before the first parameter (true when there is
  // one); nextParam steps and makes the parameter there current.
  bool initialNextParam();
  bool nextParam();
  bool currentGetParam(char** value) const;
  bool currentGetParam(long* value) const;
  bool currentGetParam(double* value) const;
  // Name of the current parameter cut to size - 1 characters, or the empty text.
  void currentParamKey(char* buf, int size) const;

  // The parameter text form, built on first call and kept (owned by the set); null when
  // out of memory.
  const char* GetString();
  int GetLengthString();
  // Drops the kept texts of the set and of every parameter.
  void ReleaseString();
  // Read the parameter text form, appending to the existing parameters. With a prefix,
  // only lines whose parameter name begins with it (keep true) or does not (keep false)
  // are read. False when the text is null or holds no comma.
  bool PutString(const char* text);
  bool PutString(const char* text, const char* prefix, bool keep);
  // Append the parameter read from one line, or from three array fields; true when the
  // count grew.
  bool PutParam(const char* line, int len);
  bool PutParam(const char* name, int nameLen, const char* value, int valueLen, const char* type,
                int typeLen);

  // The parameter array form as a new text; null when out of memory or too long.
  char* GetStringForDB() const;
  // Replace the parameters by those read from the array form (of len bytes that need not
  // be terminated). False on a malformed array; parameters read before the fault stay. A
  // text that ends inside the type field of an element still yields that parameter (then
  // false); with a length, an element cut by it is not taken.
  bool PutStringFormDB(const char* text);
  bool PutStringFormDB(const char* text, int len);

  // Splits a time text as AddParamTime writes it. The month is always written (0 when
  // its word is not an English month abbreviation); other fields only when present.
  static void timeSeparate(const char* text, short* year, short* month, short* day, short* hour,
                           short* minute, short* second);

 private:
  friend struct CParamSetProbe;  // white-box access for the unit tests

  VDZ_HIDDEN bool append(CParam* p);
  VDZ_HIDDEN CParam* at(int n) const;
  // `bounded`: the length was given by the caller and may cut a field short.
  VDZ_HIDDEN bool readDB(const char* text, size_t len, bool bounded);
  VDZ_HIDDEN void resetCursor();

  char* name_;
  std::vector<CParam*> params_;
  char* text_;
  int cursor_;
  CParam* current_;
};

#endif
