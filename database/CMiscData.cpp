/*
 * Holds one SQL value and renders it as a literal or as raw bytes; an insert row joins several
 * such literals with commas. type says which union member is live: 1 owns text, 8 owns an int32
 * array, 20 uses paramSet, 0 is no value. getString() caches its text until freeValue(), so a
 * value altered in place afterwards still yields the old text. sizeStruct() tells how large a
 * buffer setBinaryStruct() needs, and the two must stay in step.
 */
#include "CMiscData.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "CParamSet.h"
#include "DBLiteral.h"
#include "NumberText.h"
#include "ParamSetArray.h"
#include "TextCopy.h"

namespace {

char* finishText(const std::string& s) { return vdz::copyText(s.data(), s.size()); }

// memcpy lets out have any alignment; the bytes are in the host's own order.
template <typename T>
unsigned putBytes(char* out, T v) {
  std::memcpy(out, &v, sizeof v);
  return sizeof v;
}

// The parameter set's array form (new, delete[]); null when it cannot be made.
char* paramText(const CParamSet* set) { return set ? set->GetStringForDB() : nullptr; }

// The array form as a literal that reads the same whatever standard_conforming_strings
// says: a backslash in a value turns it into the E'' form. May throw bad_alloc.
bool appendParamLiteral(std::string& out, const CParamSet* set) {
  std::string text;
  if (!set || !vdz::paramArrayText(*set, text)) return false;
  vdzdb::appendLiteral(out, text.c_str());
  return true;
}

}  // namespace

CMiscData::CMiscData() : type(0), length(0), paramSet(nullptr), sqlText(nullptr) { value.u64 = 0; }

CMiscData::CMiscData(CParamSet* set) : CMiscData() {
  type = 20;
  paramSet = new (std::nothrow) CParamSet(static_cast<const CParamSet*>(set));
}

CMiscData::CMiscData(const CMiscData& other) : CMiscData() { copyFrom(other); }

CMiscData& CMiscData::operator=(const CMiscData& other) {
  // Without this test, freeValue() would destroy the source before it is copied.
  if (this != &other) {
    freeValue();
    copyFrom(other);
  }
  return *this;
}

CMiscData::~CMiscData() { freeValue(); }

// type decides which pointer is owned, so it is read before being reset. Memory placed in
// value.text or value.array must therefore come from new[].
void CMiscData::freeValue() {
  if (type == 1) delete[] value.text;
  if (type == 8) delete[] value.array;
  delete paramSet;
  delete[] sqlText;
  paramSet = nullptr;
  sqlText = nullptr;
  type = 0;
  length = 0;
  value.u64 = 0;
}

// A copy that fails for lack of memory is left as type 0 (no value).
void CMiscData::copyFrom(const CMiscData& other) {
  length = other.length;
  if (other.type == 1) {
    value.text = nullptr;
    if (other.value.text && other.length > 0) {
      // Copies exactly length bytes, so length must include the terminator that getString() relies
      // on: "abc" has length 4.
      value.text = new (std::nothrow) char[other.length];
      if (!value.text) return;
      std::memcpy(value.text, other.value.text, static_cast<size_t>(other.length));
    }
  } else if (other.type == 8) {
    value.array = nullptr;
    if (other.value.array && other.length > 0) {
      value.array = new (std::nothrow) int32_t[other.length];
      if (!value.array) return;
      std::memcpy(value.array, other.value.array, static_cast<size_t>(other.length) * 4);
    }
  } else {
    value = other.value;
  }
  if (other.paramSet) {
    paramSet = new (std::nothrow) CParamSet(*other.paramSet);
    if (!paramSet) {
      // type is still 0 here, so freeValue() would not release these buffers later.
      if (other.type == 1) delete[] value.text;
      if (other.type == 8) delete[] value.array;
      value.u64 = 0;
      length = 0;
      return;
    }
  }
  // Set last, so an early return leaves type 0 and the destructor touches no half-made value.
  type = other.type;
}

// The text belongs to this object and must not be deleted by the caller. Null means no value, an
// unusable parameter set, or an exception such as lack of memory.
const char* CMiscData::getString() try {
  if (type == 0) return nullptr;
  if (sqlText) return sqlText;
  std::string s;
  switch (type) {
    case 1: vdzdb::appendLiteral(s, value.text ? value.text : ""); break;
    case 2: s = std::to_string(static_cast<int>(value.i8)); break;
    case 3: s = std::to_string(value.i16); break;
    case 4: s = std::to_string(value.i32); break;
    case 5: s = vdz::formatSignificant(value.f, 7); break;
    case 6: s = vdz::formatSignificant(value.d, 15); break;
    case 7:
    case 11: s = std::to_string(value.i64); break;
    case 8:
      if (!value.array || length <= 0) {
        s = "'{}'";
      } else {
        s = "'{";
        for (int i = 0; i < length; ++i) {
          if (i) s += ',';
          s += std::to_string(value.array[i]);
        }
        s += "}'";
      }
      break;
    case 9: s = std::to_string(value.u32); break;
    case 10: s = std::to_string(value.u64); break;
    case 12: s = std::to_string(value.u16); break;
    case 20:
      if (!appendParamLiteral(s, paramSet)) return nullptr;
      break;
    default: s = "Error"; break;
  }
  sqlText = finishText(s);
  return sqlText;
} catch (...) {
  return nullptr;
}

// Text, arrays and parameter sets carry a 4-byte count in front: three array elements take 4 + 3 *
// 4 = 16 bytes, and text "abc" with length 4 takes 8.
unsigned CMiscData::sizeStruct() {
  switch (type) {
    case 1: return value.text && length > 0 ? static_cast<unsigned>(length) + 4 : 4;
    case 2: return 1;
    case 3:
    case 12: return 2;
    case 4:
    case 5:
    case 9: return 4;
    case 6:
    case 7:
    case 10:
    case 11: return 8;
    case 8: return (value.array && length > 0 ? 4 * static_cast<unsigned>(length) : 0) + 4;
    case 20: {
      char* t = paramText(paramSet);
      unsigned n = static_cast<unsigned>(t ? std::strlen(t) : 0) + 4;
      delete[] t;
      return n;
    }
    default: return 0;
  }
}

// out must have room for sizeStruct() bytes, as no size is checked here. The return value is the
// number of bytes written, which lets a caller place the next value right behind.
unsigned CMiscData::setBinaryStruct(char* out) {
  if (!out) return 0;
  switch (type) {
    case 1: {
      int32_t n = value.text && length > 0 ? length : 0;
      unsigned w = putBytes(out, n);
      if (n) std::memcpy(out + w, value.text, static_cast<size_t>(n));
      return w + static_cast<unsigned>(n);
    }
    case 2: return putBytes(out, value.i8);
    case 3: return putBytes(out, value.i16);
    case 4: return putBytes(out, value.i32);
    case 5: return putBytes(out, value.f);
    case 6: return putBytes(out, value.d);
    case 7:
    case 11: return putBytes(out, value.i64);
    case 8: {
      int32_t n = value.array && length > 0 ? length : 0;
      unsigned w = putBytes(out, n);
      if (n) std::memcpy(out + w, value.array, static_cast<size_t>(n) * 4);
      return w + 4 * static_cast<unsigned>(n);
    }
    case 9: return putBytes(out, value.u32);
    case 10: return putBytes(out, value.u64);
    case 12: return putBytes(out, value.u16);
    case 20: {
      // The text is built anew and freed here; the set must not change between sizeStruct() and
      // this call, or the sizes differ.
      char* t = paramText(paramSet);
      int32_t n = static_cast<int32_t>(t ? std::strlen(t) : 0);
      unsigned w = putBytes(out, n);
      if (n) std::memcpy(out + w, t, static_cast<size_t>(n));
      delete[] t;
      return w + static_cast<unsigned>(n);
    }
    default: return 0;
  }
}

bool CMiscData::setParamSet(const char* text) {
  freeValue();
  type = 20;
  paramSet = new (std::nothrow) CParamSet();
  if (paramSet && text && paramSet->PutStringFormDB(text)) return true;
  // On failure type stays 20 without a set, so getString() returns null and sizeStruct() gives 4.
  delete paramSet;
  paramSet = nullptr;
  return false;
}

void CMiscData::lowercpy(char* out, const char* in) {
  if (!out || !in) return;
  size_t i = 0;
  for (; in[i]; ++i) out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(in[i])));
  out[i] = '\0';
}

void CMiscData::lowercpy(char* out, size_t size, const char* in) {
  if (!out || size == 0) return;
  size_t i = 0;
  if (in) {
    // i + 1 < size keeps one byte for the terminator: with size 4, "ABCDE" becomes "abc". A null
    // in gives "".
    for (; i + 1 < size && in[i]; ++i) {
      out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(in[i])));
    }
  }
  out[i] = '\0';
}

CInsertData::CInsertData() : tableName(nullptr), rowsText(nullptr) {}

CInsertData::~CInsertData() {
  delete[] tableName;
  delete[] rowsText;
}

void CInsertData::setTableName(const char* name) {
  if (!name) return;
  char* copy = vdz::copyText(name);
  if (!copy) return;
  delete[] tableName;
  tableName = copy;
}

const char* CInsertData::getRowsString() try {
  std::string s;
  for (size_t i = 0; i < values.size(); ++i) {
    const char* v = values[i].getString();
    // One value without text voids the whole row, since skipping it would shift the later values
    // into wrong columns.
    if (!v) return nullptr;
    if (i) s += ',';
    s += v;
  }
  char* t = finishText(s);
  if (!t) return nullptr;
  // The previous text is freed once the new one exists, so a pointer from an earlier call becomes
  // invalid here.
  delete[] rowsText;
  rowsText = t;
  return rowsText;
} catch (...) {
  return nullptr;
}

// An index outside the row is ignored, so the row never grows. The assignment at the end makes a
// deep copy and clears the old cached text; v frees its own buffer.
void CInsertData::replaceRow(int index, const char* text) {
  if (index < 0 || static_cast<size_t>(index) >= values.size()) return;
  CMiscData v;
  if (text) {
    size_t n = std::strlen(text) + 1;
    v.value.text = vdz::copyText(text);
    if (!v.value.text) return;
    v.type = 1;
    v.length = static_cast<int>(n);
  } else {
    // A null text stays type 1 with length 0, which getString() renders as an empty string
    // literal, not as SQL NULL.
    v.type = 1;
    v.value.text = nullptr;
  }
  values[static_cast<size_t>(index)] = v;
}

void CInsertData::replaceRow(int index, int value) {
  if (index < 0 || static_cast<size_t>(index) >= values.size()) return;
  CMiscData v;
  v.type = 4;
  v.value.i32 = value;
  values[static_cast<size_t>(index)] = v;
}
