// One named, typed value of a parameter set, with its one-line text form
// ("name,value,type") and conversions to the numeric types callers ask for.
//
// Type codes: 1 text; 2 int8; 3 int16; 4 int32; 5 float; 6 double; 7 int64;
// 258 uint8; 259 uint16; 260 uint32; 263 uint64; 512 + n a value of declared type n held
// as text (what a parsed line gives for types 2 to 7); 0 an empty parameter.
// The type written in a line is always the signed code of the value's width.
//
// Number texts always use "." as the decimal point, whatever LC_NUMERIC says.
// A CParam is used by one thread at a time.
#ifndef VDZ_CPARAM_H
#define VDZ_CPARAM_H

#include <cstddef>
#include <cstdint>

#include "vdz_export.h"

#ifndef VDZ_HIDDEN
#define VDZ_HIDDEN __attribute__((visibility("hidden")))
#endif

class VDZ_EXPORT CParam {
 public:
  // An empty parameter: no name, code 0.
  CParam();
  // Typed values; a null name stores the empty text.
  CParam(const char* name, char value);
  CParam(const char* name, short value);
  CParam(const char* name, int value);
  CParam(const char* name, float value);
  CParam(const char* name, double value);
  CParam(const char* name, long value);
  CParam(const char* name, unsigned long value);  // stored as int64 (code 7)
  CParam(const char* name, unsigned char value);
  CParam(const char* name, unsigned short value);
  CParam(const char* name, unsigned int value);
  // Code 1. A text that begins with a double quote loses its first and last characters
  // (a lone quote gives the empty text); null stores the empty text.
  CParam(const char* name, const char* text);
  // Code 1 when n is 1, else the text-held value of declared type n (code 512 + n).
  CParam(const char* name, const char* text, int n);
  CParam(const CParam& other);
  // A copy of *other; null gives an empty parameter.
  explicit CParam(const CParam* other);
  CParam& operator=(const CParam& other);
  ~CParam();

  // The name (owned by the parameter); null only for an empty parameter.
  const char* GetParamName() const;
  // Replace the name by a copy (null gives the empty text) or by the first len
  // characters of text (a negative len counts as 0). The line text is kept.
  void setNameParam(const char* name);
  void setNameParam(const char* text, int len);

  // The value converted to the asked type: texts are read as decimal numbers, floating
  // values are truncated toward zero (NaN gives 0, out-of-range values saturate at the
  // int64 limits), 64-bit values asked for as 32-bit keep their low 32 bits. Codes
  // outside the table above give 0.
  int GetValueInt() const;
  unsigned int GetValueUInt() const;
  int64_t GetValueInt64() const;
  uint64_t GetValueULong() const;
  double GetValueDouble() const;

  // The value text as a new array (delete[] by the caller); null when out of memory.
  // Codes outside the table give the empty text.
  char* GetValueString() const;
  // The value text in buf, cut to size - 1 characters and terminated; a size below 1
  // writes nothing.
  void GetValueString(char* buf, int size) const;
  // The stored text of a code-1 value, else the empty text (no copy).
  const char* GetStringValue() const;

  // The parameter line, built on first call and kept until ReleaseString (owned by the
  // parameter); null for an empty parameter or when out of memory.
  const char* GetString();
  // Length of the parameter line (built if needed); 0 when there is none.
  int GetLengthString();
  void ReleaseString();

  // True when text holds a comma or a blank; such code-1 values are written quoted.
  static bool check_csv(const char* text);

  // Replaces the value by a text (code 1 when n is 1, else 512 + n), by the quote rule
  // of the text constructors; drops the line text.
  void ReplaceValue(const char* text, int n);

  // Fill an empty parameter from one parameter line of len characters (need not be
  // terminated; nothing beyond len is read), or from the three fields of the database
  // array form. A malformed line leaves the parameter empty. True when filled.
  bool PutString(const char* line, int len);
  bool PutString(const char* name, int nameLen, const char* value, int valueLen, const char* type,
                 int typeLen);

 private:
  friend class CParamSet;
  friend struct CParamProbe;  // white-box access for the unit tests

  VDZ_HIDDEN void clear();
  VDZ_HIDDEN void copyFrom(const CParam& other);
  VDZ_HIDDEN bool holdsText() const;
  VDZ_HIDDEN void setTextValue(const char* text, int code, int boundExtra, bool quoteRule);
  VDZ_HIDDEN const char* text() const;
  VDZ_HIDDEN int64_t asInt64() const;
  VDZ_HIDDEN int writtenType() const;
  VDZ_HIDDEN bool fill(const char* name, size_t nameLen, const char* value, size_t valueLen, int t);
  VDZ_HIDDEN bool valueText(char* buf, size_t size, const char** out, size_t* outLen) const;

  char* name_;
  int code_;
  union {
    int8_t i8;
    int16_t i16;
    int32_t i32;
    int64_t i64;
    uint8_t u8;
    uint16_t u16;
    uint32_t u32;
    uint64_t u64;
    float f;
    double d;
    char* text;
  } value_;
  char* line_;
  int bound_;
};

#endif
