/*
 * Keeps a value in one of two forms, a number in a union or an owned text, and code_ alone tells
 * which one is live. The constructors and PutString set code and value together; the conversions
 * then switch on the code, and clear uses it to decide whether the union holds a pointer to free.
 * GetString joins name, value text and type number into a line that stays cached, so a name
 * changed through setNameParam shows up there only after ReleaseString.
 */
#include "CParam.h"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "NumberText.h"
#include "TextCopy.h"

namespace {

using vdz::copyText;

// Code of a text-held value of declared type n: 1 stays text, any other n sets bit 9 so
// that the code can never be mistaken for a stored number.
int textCode(int n) {
  // Adding 512 puts a non-negative n at 512 or above, the range holdsText looks for: 5 becomes
  // 517. Near INT_MAX the sum would overflow, so the bit is or-ed in instead.
  if (n == 1) return 1;
  if (n >= 0) return n <= INT_MAX - 512 ? 512 + n : (n | 512);
  return n | 512;  // negative with bit 9 set stays negative
}

int clampLen(int len) { return len < 0 ? 0 : len; }

// The stored text of a quoted value: without its first and last characters (a lone
// quote gives the empty text).
void unquote(const char*& text, size_t& len) {
  if (len > 0 && text[0] == '"') {
    text += 1;
    len = len >= 2 ? len - 2 : 0;
  }
}

const char kEmpty[] = "";

}  // namespace

CParam::CParam() : name_(nullptr), code_(0), line_(nullptr), bound_(0) { value_.u64 = 0; }

// All eight bytes are zeroed before the narrower member is written. bound is room for the longest
// integer text, such as 4 for -128 and 11 for -2147483648.
#define VDZ_TYPED_CTOR(T, member, code, bound)                              \
  CParam::CParam(const char* name, T v)                                     \
      : name_(copyText(name)), code_(code), line_(nullptr), bound_(bound) { \
    value_.u64 = 0;                                                         \
    value_.member = v;                                                      \
  }

// An unsigned type has the code of the signed type of its width plus 256, so the low byte alone
// gives the signed code: 258 & 0xFF is 2. CParamSet::GetParam relies on this.
VDZ_TYPED_CTOR(char, i8, 2, 4)
VDZ_TYPED_CTOR(short, i16, 3, 6)
VDZ_TYPED_CTOR(int, i32, 4, 11)
VDZ_TYPED_CTOR(float, f, 5, 22)
VDZ_TYPED_CTOR(double, d, 6, 22)
VDZ_TYPED_CTOR(long, i64, 7, 20)
VDZ_TYPED_CTOR(unsigned char, u8, 258, 4)
VDZ_TYPED_CTOR(unsigned short, u16, 259, 6)
VDZ_TYPED_CTOR(unsigned int, u32, 260, 11)
#undef VDZ_TYPED_CTOR

CParam::CParam(const char* name, unsigned long v)
    : name_(copyText(name)), code_(7), line_(nullptr), bound_(20) {
  value_.u64 = v;
}

CParam::CParam(const char* name, const char* text)
    : name_(copyText(name)), code_(1), line_(nullptr), bound_(0) {
  value_.text = nullptr;
  setTextValue(text, 1, 2, true);
}

CParam::CParam(const char* name, const char* text, int n)
    : name_(copyText(name)), code_(textCode(n)), line_(nullptr), bound_(0) {
  value_.text = nullptr;
  setTextValue(text, code_, 0, true);
}

CParam::CParam(const CParam& other) : name_(nullptr), code_(0), line_(nullptr), bound_(0) {
  // copyFrom frees nothing and returns early for an empty source, so the members must already form
  // a valid empty parameter.
  value_.u64 = 0;
  copyFrom(other);
}

CParam::CParam(const CParam* other) : name_(nullptr), code_(0), line_(nullptr), bound_(0) {
  value_.u64 = 0;
  if (other) copyFrom(*other);
}

CParam& CParam::operator=(const CParam& other) {
  // For the same object on both sides, clear would free the texts that copyFrom is about to read.
  if (this != &other) {
    clear();
    copyFrom(other);
  }
  return *this;
}

CParam::~CParam() { clear(); }

// Decides ownership as well as reading: when true, value_.text is an array to delete; when false,
// the union holds number bits that must not be taken for a pointer. Codes 258 to 263 lie below 512
// and count as numbers.
bool CParam::holdsText() const { return code_ == 1 || code_ >= 512 || code_ < 0; }

void CParam::clear() {
  delete[] name_;
  name_ = nullptr;
  // Must run while code_ still has its old value; resetting the code first would leak the text.
  if (holdsText()) delete[] value_.text;
  value_.u64 = 0;
  delete[] line_;
  line_ = nullptr;
  code_ = 0;
  bound_ = 0;
}

void CParam::copyFrom(const CParam& other) {
  code_ = other.code_;
  bound_ = other.bound_;
  if (code_ == 0) return;
  // If this copy fails, the name is null beside a non-zero code, the state CParamSet::append looks
  // for and rejects.
  name_ = copyText(other.name_);
  if (holdsText())
    value_.text = other.value_.text ? copyText(other.value_.text) : nullptr;
  else
    value_ = other.value_;
  if (other.line_) line_ = copyText(other.line_);
}

// Stores text as the value (quote rule applied when asked); bound = given length + extra,
// or extra alone for a null text.
void CParam::setTextValue(const char* text, int code, int boundExtra, bool quoteRule) {
  // Overwrites value_.text without freeing it: the constructors start with none, and ReplaceValue
  // deletes the old text first.
  code_ = code;
  if (!text) {
    value_.text = copyText(kEmpty, 0);
    bound_ = boundExtra;
    return;
  }
  size_t len = std::strlen(text);
  // Summed in 64 bits, so that a length near INT_MAX plus the extra is capped instead of
  // overflowing. The length still counts the quotes: "ab" in its quotes with an extra of 2 gives
  // 6, though two characters are stored.
  long long bound = static_cast<long long>(len) + boundExtra;
  bound_ = bound > INT_MAX ? INT_MAX : static_cast<int>(bound);
  const char* p = text;
  if (quoteRule) unquote(p, len);
  value_.text = copyText(p, len);
}

const char* CParam::GetParamName() const { return name_; }

void CParam::setNameParam(const char* name) {
  // Copied before the old name is freed: a failed copy keeps the old name, and name may be the
  // parameter's own.
  char* n = copyText(name);
  if (!n) return;
  delete[] name_;
  name_ = n;
}

void CParam::setNameParam(const char* text, int len) {
  // A name holds no NUL: never read past the end of a shorter text.
  size_t n = text ? strnlen(text, static_cast<size_t>(clampLen(len))) : 0;
  char* copy = copyText(text ? text : kEmpty, n);
  if (!copy) return;
  delete[] name_;
  name_ = copy;
}

const char* CParam::text() const { return holdsText() && value_.text ? value_.text : kEmpty; }

int64_t CParam::asInt64() const {
  // Texts declared float or double are parsed as double and then cut to an integer; the other text
  // types are parsed as integers directly. A code without a case, such as 0 or 512, gives 0.
  switch (code_) {
    case 1:
    case 514:
    case 515:
    case 516:
    case 519: return vdz::parseInt64(text());
    case 517:
    case 518: return vdz::saturateToInt64(vdz::parseDouble(text()));
    case 2: return value_.i8;
    case 3: return value_.i16;
    case 4: return value_.i32;
    case 5: return vdz::saturateToInt64(static_cast<double>(value_.f));
    case 6: return vdz::saturateToInt64(value_.d);
    case 7: return value_.i64;
    case 258: return value_.u8;
    case 259: return value_.u16;
    case 260: return value_.u32;
    case 263: return static_cast<int64_t>(value_.u64);
    default: return 0;
  }
}

int CParam::GetValueInt() const {
  // Keeps the low 32 bits by going through unsigned types: 4294967295 gives -1.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(asInt64())));
}

unsigned int CParam::GetValueUInt() const {
  return static_cast<uint32_t>(static_cast<uint64_t>(asInt64()));
}

int64_t CParam::GetValueInt64() const { return asInt64(); }

uint64_t CParam::GetValueULong() const { return static_cast<uint64_t>(asInt64()); }

double CParam::GetValueDouble() const {
  switch (code_) {
    case 1:
    case 514:
    case 515:
    case 516:
    case 517:
    case 518:
    case 519: return vdz::parseDouble(text());
    case 2: return value_.i8;
    case 3: return value_.i16;
    case 4: return value_.i32;
    case 5: return value_.f;
    case 6: return value_.d;
    case 7: return static_cast<double>(value_.i64);
    case 258: return value_.u8;
    case 259: return value_.u16;
    case 260: return value_.u32;
    case 263: return static_cast<double>(value_.u64);
    default: return 0.0;
  }
}

// The value text: either a pointer to the stored text, or formatted into buf (at least
// 32 bytes). Codes outside the table give the empty text.
bool CParam::valueText(char* buf, size_t size, const char** out, size_t* outLen) const {
  // The result points into buf or into the parameter itself, so it is valid only while both exist
  // and the value is unchanged.
  int n = 0;
  *out = buf;
  switch (code_) {
    case 1:
    case 514:
    case 515:
    case 516:
    case 517:
    case 518:
    case 519:
      *out = text();
      *outLen = std::strlen(*out);
      return true;
    case 2: n = std::snprintf(buf, size, "%hhd", value_.i8); break;
    case 3: n = std::snprintf(buf, size, "%hd", value_.i16); break;
    case 4: n = std::snprintf(buf, size, "%d", value_.i32); break;
    case 5:
    case 6: {
      std::string s = code_ == 5 ? vdz::formatSignificant(static_cast<double>(value_.f), 7)
                                 : vdz::formatSignificant(value_.d, 15);
      n = std::snprintf(buf, size, "%s", s.c_str());
      break;
    }
    case 7: n = std::snprintf(buf, size, "%" PRId64, value_.i64); break;
    case 258: n = std::snprintf(buf, size, "%hhu", value_.u8); break;
    case 259: n = std::snprintf(buf, size, "%hu", value_.u16); break;
    case 260: n = std::snprintf(buf, size, "%u", value_.u32); break;
    case 263: n = std::snprintf(buf, size, "%" PRIu64, value_.u64); break;
    default:
      buf[0] = '\0';
      n = 0;
      break;
  }
  if (n < 0) n = 0;
  if (static_cast<size_t>(n) >= size) n = static_cast<int>(size - 1);
  *outLen = static_cast<size_t>(n);
  return true;
}

// The type number a line carries: the signed code of the value's width, 4 for 64-bit
// values that fit in 32 bits, the declared type of a text-held value.
int CParam::writtenType() const {
  // An int64 of 5 is written as type 4 and one of 3000000000 as type 7. Code 517, a text declared
  // float, becomes 5.
  switch (code_) {
    case 7: return (value_.i64 >= INT32_MIN && value_.i64 <= INT32_MAX) ? 4 : 7;
    case 258: return 2;
    case 259: return 3;
    case 260: return 4;
    case 263: return value_.u64 < 0x80000000ULL ? 4 : 7;
    default: return code_ >= 512 ? code_ - 512 : code_;
  }
}

char* CParam::GetValueString() const {
  char buf[64];
  const char* v;
  size_t len;
  valueText(buf, sizeof buf, &v, &len);
  return copyText(v, len);
}

void CParam::GetValueString(char* buf, int size) const {
  if (!buf || size < 1) return;
  char tmp[64];
  const char* v;
  size_t len;
  valueText(tmp, sizeof tmp, &v, &len);
  if (len > static_cast<size_t>(size - 1)) len = static_cast<size_t>(size - 1);
  std::memcpy(buf, v, len);
  buf[len] = '\0';
}

const char* CParam::GetStringValue() const {
  return code_ == 1 && value_.text ? value_.text : kEmpty;
}

const char* CParam::GetString() {
  if (line_) return line_;
  if (code_ == 0 || !name_) return nullptr;
  char tmp[64];
  const char* v;
  size_t vlen;
  valueText(tmp, sizeof tmp, &v, &vlen);
  // Only code 1 is quoted. Name a with the text x y gives a,"x y",1, and total adds up to 1 + 1 +
  // 3 + 2 + 1 + 1 = 9 characters.
  bool quoted = code_ == 1 && check_csv(v);
  char type[16];
  int tlen = std::snprintf(type, sizeof type, "%d", writtenType());
  if (tlen < 0) return nullptr;
  size_t nlen = std::strlen(name_);
  size_t total = nlen + 1 + vlen + (quoted ? 2 : 0) + 1 + static_cast<size_t>(tlen);
  // The first test catches a sum that wrapped; the second keeps the length within the int that
  // GetLengthString returns.
  if (total < vlen || total > static_cast<size_t>(INT_MAX)) return nullptr;
  char* line = new (std::nothrow) char[total + 1];
  if (!line) return nullptr;
  char* p = line;
  std::memcpy(p, name_, nlen);
  p += nlen;
  *p++ = ',';
  if (quoted) *p++ = '"';
  std::memcpy(p, v, vlen);
  p += vlen;
  if (quoted) *p++ = '"';
  *p++ = ',';
  std::memcpy(p, type, static_cast<size_t>(tlen));
  p += tlen;
  *p = '\0';
  line_ = line;
  return line_;
}

int CParam::GetLengthString() {
  const char* s = GetString();
  return s ? static_cast<int>(std::strlen(s)) : 0;
}

void CParam::ReleaseString() {
  delete[] line_;
  line_ = nullptr;
}

bool CParam::check_csv(const char* text) {
  if (!text) return false;
  for (const char* p = text; *p; ++p)
    if (*p == ',' || *p == ' ') return true;
  return false;
}

void CParam::ReplaceValue(const char* text, int n) {
  // The old text is freed under the old code, before setTextValue changes it. text must not point
  // into this parameter's stored value or line, as both are gone by the time it is read.
  if (holdsText()) delete[] value_.text;
  value_.text = nullptr;
  ReleaseString();
  setTextValue(text, textCode(n), 1, true);
}

bool CParam::PutString(const char* line, int len) {
  // Refuses a parameter that already has a code, because fill overwrites the pointers without
  // freeing them.
  if (code_ != 0 || !line || len <= 0) return false;
  const char* end = line + len;
  const char* c1 = static_cast<const char*>(std::memchr(line, ',', static_cast<size_t>(len)));
  if (!c1) return false;
  const char* v = c1 + 1;
  const char* valBegin;
  const char* valEnd;
  const char* c2;
  // A quoted value may hold commas, so the search for the separator starts after the closing
  // quote. In a,"x, y",1 the first comma is at 1, the closing quote at 7 and c2 at 8, which leaves
  // x, y from 3 up to 7.
  if (v < end && *v == '"') {
    const char* q =
        static_cast<const char*>(std::memchr(v + 1, '"', static_cast<size_t>(end - v - 1)));
    if (!q) return false;
    c2 = static_cast<const char*>(std::memchr(q + 1, ',', static_cast<size_t>(end - q - 1)));
    if (!c2) return false;
    // The field from the opening quote to the comma, without its first and last
    // characters: for a well-formed line, the text between the quotes.
    valBegin = v + 1;
    valEnd = c2 - 1;
  } else {
    if (v >= end) return false;
    c2 = static_cast<const char*>(std::memchr(v, ',', static_cast<size_t>(end - v)));
    if (!c2) return false;
    valBegin = v;
    valEnd = c2;
  }
  int t = vdz::parseIntField(c2 + 1, static_cast<size_t>(end - c2 - 1));
  return fill(line, static_cast<size_t>(c1 - line), valBegin,
              static_cast<size_t>(valEnd - valBegin), t);
}

bool CParam::PutString(const char* name, int nameLen, const char* value, int valueLen,
                       const char* type, int typeLen) {
  if (code_ != 0) return false;
  size_t nl = name ? static_cast<size_t>(clampLen(nameLen)) : 0;
  size_t vl = value ? static_cast<size_t>(clampLen(valueLen)) : 0;
  size_t tl = type ? static_cast<size_t>(clampLen(typeLen)) : 0;
  int t = vdz::parseIntField(type, tl);
  const char* v = value ? value : kEmpty;
  if (vl > 0 && v[0] == '"') {
    ++v;
    vl = vl >= 2 ? vl - 2 : 0;
  }
  return fill(name ? name : kEmpty, nl, v, vl, t);
}

// Fills an empty parameter with a parsed name, value text and type number t.
bool CParam::fill(const char* name, size_t nameLen, const char* value, size_t valueLen, int t) {
  // Both copies are made before a member changes, so a failure leaves the parameter empty and
  // ready for another PutString.
  char* n = copyText(name, nameLen);
  char* v = copyText(value, valueLen);
  if (!n || !v) {
    delete[] n;
    delete[] v;
    return false;
  }
  name_ = n;
  // A parsed 4 becomes 516: the digits stay text and are converted when asked for. A type of 0
  // becomes 512, which has no case in the conversions, so its value reads as 0 or empty.
  code_ = t == 1 ? 1 : (t | 512);
  value_.text = v;
  bound_ = valueLen > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(valueLen);
  return true;
}
