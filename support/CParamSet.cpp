/*
 * Owns an ordered list of parameters and moves whole sets to and from two text forms: lines of set
 * name, name, value and type, and a database array. Parameters built here enter through append,
 * which takes ownership and frees what it cannot store. Lookups by name stop at the first match,
 * so a later parameter of the same name is reached by index or cursor instead. GetString caches
 * its text, and each parameter caches its own line; after a change, ReleaseString must come before
 * GetString to get new text. releaseData empties the set but keeps its name.
 */
#include "CParamSet.h"

#include <locale.h>
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "NumberText.h"
#include "ParamSetArray.h"
#include "TextCopy.h"

namespace {

using vdz::copyText;

size_t boundedLen(int len) { return len < 0 ? 0 : static_cast<size_t>(len); }

const char kEmpty[] = "";

// Cuts text to size - 1 characters into buf (size >= 1).
void copyCut(char* buf, int size, const char* text) {
  size_t len = std::strlen(text);
  if (len > static_cast<size_t>(size - 1)) len = static_cast<size_t>(size - 1);
  std::memcpy(buf, text, len);
  buf[len] = '\0';
}

}  // namespace

CParamSet::CParamSet() : name_(nullptr), text_(nullptr), cursor_(-1), current_(nullptr) {}

// Delegating to the default constructor gives operator= null pointers to release instead of
// indeterminate ones.
CParamSet::CParamSet(const CParamSet* other) : CParamSet() {
  if (other) *this = *other;
}

CParamSet::CParamSet(const CParamSet& other) : CParamSet() { *this = other; }

CParamSet& CParamSet::operator=(const CParamSet& other) {
  if (this == &other) return *this;
  // Each parameter is copied, so the two sets share no pointers. A failed copy ends the loop and
  // leaves a shorter set; the cursor starts anew.
  releaseData();
  setName(other.name_);
  for (const CParam* p : other.params_) {
    CParam* copy = new (std::nothrow) CParam(*p);
    if (!copy || !append(copy)) break;
  }
  return *this;
}

CParamSet::~CParamSet() {
  releaseData();
  delete[] name_;
}

void CParamSet::resetCursor() {
  cursor_ = -1;
  current_ = nullptr;
}

void CParamSet::releaseData() {
  for (CParam* p : params_) delete p;
  params_.clear();
  delete[] text_;
  text_ = nullptr;
  resetCursor();
}

void CParamSet::setName(const char* name) {
  if (!name) {
    delete[] name_;
    name_ = nullptr;
    return;
  }
  setName(name, static_cast<int>(std::min(std::strlen(name), static_cast<size_t>(INT_MAX))));
}

void CParamSet::setName(const char* text, int len) {
  // A name holds no NUL: never read past the end of a shorter text.
  char* n = copyText(text ? text : kEmpty, text ? strnlen(text, boundedLen(len)) : 0);
  if (!n) return;
  delete[] name_;
  name_ = n;
}

int CParamSet::GetParamCount() const { return static_cast<int>(params_.size()); }

void CParamSet::MoveParamTo(CParamSet* other) {
  if (!other || other == this) return;
  try {
    // The pointers change owner, without copies or a check for repeated names. The source list is
    // cleared only after the insert worked, so that no parameter is lost or owned by both sets.
    other->params_.insert(other->params_.end(), params_.begin(), params_.end());
  } catch (...) {
    return;  // nothing moved
  }
  params_.clear();
  // Otherwise current_ would point to a parameter that the other set may delete.
  resetCursor();
}

bool CParamSet::append(CParam* p) {
  // p belongs to this method from here on: it is stored or deleted, and callers must not touch it
  // after false. A null p, from a failed allocation, gives false.
  if (!p) return false;
  if (p->code_ != 0 && !p->name_) {  // the name copy failed
    delete p;
    return false;
  }
  try {
    params_.push_back(p);
  } catch (...) {
    delete p;
    return false;
  }
  return true;
}

#define VDZ_ADD(T)                                         \
  bool CParamSet::AddParam(const char* name, T value) {    \
    return append(new (std::nothrow) CParam(name, value)); \
  }
VDZ_ADD(char)
VDZ_ADD(short)
VDZ_ADD(int)
VDZ_ADD(float)
VDZ_ADD(double)
VDZ_ADD(long)
VDZ_ADD(unsigned long)
VDZ_ADD(unsigned char)
VDZ_ADD(unsigned short)
VDZ_ADD(unsigned int)
#undef VDZ_ADD

bool CParamSet::AddParam(const char* name, const char* text) {
  CParam* p = new (std::nothrow) CParam(name, text);
  // A null text means its copy failed, since a null argument is stored as the empty text. A null p
  // goes on to append, which returns false.
  if (p && !p->value_.text) {
    delete p;
    return false;
  }
  return append(p);
}

// A null param adds an empty parameter, which GetString leaves out.
bool CParamSet::AddParam(const CParam* param) { return append(new (std::nothrow) CParam(param)); }

bool CParamSet::AddParamTime(const char* name, const tm* time) {
  if (!time) return false;
  char buf[128];
  size_t n;
  {
    // Month and day names in English whatever LC_TIME says: timeSeparate and the
    // readers of stored sets expect them.
    locale_t c = vdz::cLocale();
    // The CParam constructor takes the quotes of the format off again; the line form puts them
    // back because the stored text has blanks. A stored text reads Mon 05 Feb 2024 13:07:09 +0000.
    n = c ? strftime_l(buf, sizeof buf, "\"%a %d %b %Y %H:%M:%S %z\"", time, c)
          : strftime(buf, sizeof buf, "\"%a %d %b %Y %H:%M:%S %z\"", time);
  }
  // On 0 the contents of buf are indeterminate, so the empty text is stored.
  if (n == 0) buf[0] = '\0';
  return AddParam(name, static_cast<const char*>(buf));
}

bool CParamSet::AddParamTime(const char* name, long t) {
  // 0 stands for no time and is stored as an empty text, not as 1 January 1970.
  if (t == 0) return AddParam(name, kEmpty);
  time_t tt = static_cast<time_t>(t);
  tm local;
  if (!localtime_r(&tt, &local)) return false;
  return AddParamTime(name, &local);
}

int CParamSet::AddParam(const char* name, const char* text, int type) {
  // Returns 1 for a type outside 1 to 7, -1 when memory runs out and 0 when added. Type 4 is kept
  // as text under code 516.
  if (type < 1 || type > 7) return 1;
  CParam* p = new (std::nothrow) CParam(name, text, type);
  if (p && !p->value_.text) {
    delete p;
    return -1;
  }
  return append(p) ? 0 : -1;
}

int CParamSet::AddParam(const char* name, const char* text, const char* type) {
  int t = type ? vdz::parseIntField(type, std::strlen(type)) : 0;
  return AddParam(name, text, t);
}

#define VDZ_CHECK_ADD(T)                                        \
  bool CParamSet::CheckAndAddParam(const char* name, T value) { \
    if (existParam(name)) return false;                         \
    return AddParam(name, value);                               \
  }
VDZ_CHECK_ADD(char)
VDZ_CHECK_ADD(short)
VDZ_CHECK_ADD(int)
VDZ_CHECK_ADD(float)
VDZ_CHECK_ADD(double)
VDZ_CHECK_ADD(const char*)
VDZ_CHECK_ADD(long)
VDZ_CHECK_ADD(unsigned char)
VDZ_CHECK_ADD(unsigned short)
VDZ_CHECK_ADD(unsigned int)
#undef VDZ_CHECK_ADD

int CParamSet::CheckAndAddParam(const char* name, const char* text, int type) {
  // The result 2, for a name that exists with another value, comes on top of those of AddParam; 0
  // means added or already equal. Texts are compared and the type is ignored: an int 5 equals "5"
  // but not "05".
  if (CParam* p = existParam(name)) {
    char* v = p->GetValueString();
    bool same = v && std::strcmp(v, text ? text : kEmpty) == 0;
    delete[] v;
    return same ? 0 : 2;
  }
  return AddParam(name, text, type);
}

int CParamSet::CheckAndAddParam(const char* name, const char* text, const char* type) {
  int t = type ? vdz::parseIntField(type, std::strlen(type)) : 0;
  return CheckAndAddParam(name, text, t);
}

bool CParamSet::ReplaceParam(const char* name, const char* text, int type) {
  CParam* p = existParam(name);
  if (!p) return false;
  // The parameter keeps its name and its place in the list. Its own line is dropped, the set's
  // cached text is not.
  p->ReplaceValue(text, type);
  return true;
}

bool CParamSet::ReplaceParam(const char* name, const char* text, const char* type) {
  int t = type ? vdz::parseIntField(type, std::strlen(type)) : 0;
  return ReplaceParam(name, text, t);
}

CParam* CParamSet::existParam(const char* name) const {
  if (!name) return nullptr;
  // Case is ignored, so Port finds PORT.
  for (CParam* p : params_)
    if (p->name_ && strcasecmp(p->name_, name) == 0) return p;
  return nullptr;
}

CParam* CParamSet::existValue(const char* text) const {
  if (!text) return nullptr;
  // The comparison is exact. GetStringValue gives the empty text for values that are not code 1,
  // so searching for an empty text can also find a number.
  for (CParam* p : params_)
    if (std::strcmp(p->GetStringValue(), text) == 0) return p;
  return nullptr;
}

const char* CParamSet::GetParamName(const char* text) const {
  CParam* p = existValue(text);
  return p ? p->name_ : nullptr;
}

#define VDZ_GET_NUMBER(T, accessor)                            \
  bool CParamSet::GetParam(const char* name, T* value) const { \
    CParam* p = existParam(name);                              \
    if (!p) return false;                                      \
    if (value) *value = p->accessor();                         \
    return true;                                               \
  }
VDZ_GET_NUMBER(int, GetValueInt)
VDZ_GET_NUMBER(unsigned int, GetValueUInt)
VDZ_GET_NUMBER(long, GetValueInt64)
VDZ_GET_NUMBER(unsigned long, GetValueULong)
VDZ_GET_NUMBER(double, GetValueDouble)
#undef VDZ_GET_NUMBER

bool CParamSet::GetParam(const char* name, char** value) const {
  CParam* p = existParam(name);
  if (!p) return false;
  if (value) {
    *value = p->GetValueString();
    if (!*value) return false;
  }
  return true;
}

bool CParamSet::GetParam(const char* name, char* buf, int size) const {
  if (!buf || size < 1) return false;
  CParam* p = existParam(name);
  if (!p) return false;
  p->GetValueString(buf, size);
  return true;
}

CParam* CParamSet::at(int n) const {
  if (n < 0 || static_cast<size_t>(n) >= params_.size()) return nullptr;
  return params_[static_cast<size_t>(n)];
}

bool CParamSet::GetParam(int n, char** name, char** value, int* type) const {
  CParam* p = at(n);
  if (!p) return false;
  if (name) {
    *name = copyText(p->name_ ? p->name_ : kEmpty, p->name_ ? std::strlen(p->name_) : 0);
    if (!*name) return false;
  }
  if (value) *value = p->GetValueString();
  // The low byte drops both the unsigned and the text-held mark: 260 and 516 both give 4.
  if (type) *type = p->code_ & 0xFF;
  return true;
}

bool CParamSet::GetParam(int n, char* name, int nameSize, char* value, int valueSize,
                         int* type) const {
  CParam* p = at(n);
  if (!p) return false;
  if ((name && nameSize < 1) || (value && valueSize < 1)) return false;
  if (name) copyCut(name, nameSize, p->name_ ? p->name_ : kEmpty);
  if (value) p->GetValueString(value, valueSize);
  if (type) *type = p->code_ & 0xFF;
  return true;
}

const char* CParamSet::RetrieveParamString(int n) const {
  CParam* p = at(n);
  return p ? p->GetString() : nullptr;
}

bool CParamSet::initialNextParam() {
  resetCursor();
  return !params_.empty();
}

bool CParamSet::nextParam() {
  // With three parameters the cursor goes from -1 through 0, 1 and 2, then to 3 with false.
  // current_ stays on the last parameter after that.
  if (cursor_ + 1 >= GetParamCount()) {
    cursor_ = GetParamCount();
    return false;
  }
  ++cursor_;
  current_ = params_[static_cast<size_t>(cursor_)];
  return true;
}

bool CParamSet::currentGetParam(char** value) const {
  if (!current_) return false;
  if (value) {
    *value = current_->GetValueString();
    if (!*value) return false;
  }
  return true;
}

bool CParamSet::currentGetParam(long* value) const {
  if (!current_) return false;
  if (value) *value = current_->GetValueInt64();
  return true;
}

bool CParamSet::currentGetParam(double* value) const {
  if (!current_) return false;
  if (value) *value = current_->GetValueDouble();
  return true;
}

void CParamSet::currentParamKey(char* buf, int size) const {
  if (!buf || size < 1) return;
  copyCut(buf, size, current_ && current_->name_ ? current_->name_ : kEmpty);
}

const char* CParamSet::GetString() {
  // A set cfg with an int port of 80 gives cfg,port,80,4 and a newline. Without a set name the
  // line starts with the comma, which PutString needs to find. Parameters without a line are left
  // out.
  if (text_) return text_;
  try {
    std::string out;
    size_t nameLen = name_ ? std::strlen(name_) : 0;
    for (CParam* p : params_) {
      const char* line = p->GetString();
      if (!line) continue;
      if (nameLen) out.append(name_, nameLen);
      out += ',';
      out += line;
      out += '\n';
    }
    if (out.size() > static_cast<size_t>(INT_MAX)) return nullptr;
    text_ = copyText(out.data(), out.size());
  } catch (...) {
    return nullptr;
  }
  return text_;
}

int CParamSet::GetLengthString() {
  const char* s = GetString();
  return s ? static_cast<int>(std::strlen(s)) : 0;
}

void CParamSet::ReleaseString() {
  // Both levels must go: the set's text is joined from lines that the parameters cache themselves.
  delete[] text_;
  text_ = nullptr;
  for (CParam* p : params_) p->ReleaseString();
}

bool CParamSet::PutString(const char* text) { return PutString(text, nullptr, false); }

bool CParamSet::PutString(const char* text, const char* prefix, bool keep) {
  if (!text) return false;
  const char* comma = std::strchr(text, ',');
  if (!comma) return false;
  size_t nameLen = static_cast<size_t>(comma - text);
  // The set name comes from the first line; the names on later lines are skipped unread.
  // Parameters are added to those already present.
  setName(text, nameLen > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(nameLen));
  size_t prefixLen = prefix ? std::strlen(prefix) : 0;
  const char* pos = comma + 1;
  // Searched within the known end: a set of many parameters is one long text, and a
  // search that measures the rest of it for every line would make reading it quadratic.
  const char* const end = pos + std::strlen(pos);
  const auto find = [end](const char* from, char c) {
    return static_cast<const char*>(std::memchr(from, c, static_cast<size_t>(end - from)));
  };
  for (;;) {
    // A last line without its newline is not taken.
    const char* nl = find(pos, '\n');
    if (!nl) break;
    size_t len = static_cast<size_t>(nl - pos);
    if (len <= static_cast<size_t>(INT_MAX)) {
      bool take = true;
      // The prefix is compared, with case, against the parameter name only: nameLen keeps a long
      // prefix from reaching into the value. With db, keep true takes db_host and leaves port, and
      // keep false does the reverse.
      if (prefix) {
        const void* comma = std::memchr(pos, ',', len);
        size_t nameLen = comma ? static_cast<size_t>(static_cast<const char*>(comma) - pos) : len;
        bool begins = nameLen >= prefixLen && std::memcmp(pos, prefix, prefixLen) == 0;
        take = begins == keep;
      }
      if (take) PutParam(pos, static_cast<int>(len));
    }
    // The first comma after the newline ends the next line's set name, and the parameter starts
    // behind it. When none is left, the text is finished.
    const char* next = find(nl, ',');
    if (!next) break;
    pos = next + 1;
  }
  return true;
}

bool CParamSet::PutParam(const char* line, int len) {
  CParam* p = new (std::nothrow) CParam();
  if (!p) return false;
  if (!p->PutString(line, len)) {
    delete p;
    return false;
  }
  return append(p);
}

bool CParamSet::PutParam(const char* name, int nameLen, const char* value, int valueLen,
                         const char* type, int typeLen) {
  CParam* p = new (std::nothrow) CParam();
  if (!p) return false;
  if (!p->PutString(name, nameLen, value, valueLen, type, typeLen)) {
    delete p;
    return false;
  }
  return append(p);
}

// Two parameters give {{port,80,4},{host,h,1}}. The text has no SQL quoting yet, and out may hold
// a partial text when false is returned.
bool vdz::paramArrayText(const CParamSet& set, std::string& out) {
  try {
    out = "{";
    size_t quotes = 0;
    bool first = true;
    for (int n = 0; n < set.GetParamCount(); ++n) {
      const char* line = set.RetrieveParamString(n);
      if (!line) continue;
      if (!first) out += ',';
      first = false;
      out += '{';
      out += line;
      out += '}';
      for (const char* c = line; *c; ++c) quotes += *c == '\'';
    }
    out += '}';
    // The literal GetStringForDB makes of it: two quotes more, and every quote doubled.
    return out.size() + quotes + 2 <= static_cast<size_t>(INT_MAX);
  } catch (...) {
    return false;
  }
}

char* CParamSet::GetStringForDB() const {
  try {
    std::string text;
    if (!vdz::paramArrayText(*this, text)) return nullptr;
    // The whole array is one SQL string literal.
    std::string out = "'";
    for (char c : text) {
      // Each quote is doubled, so it's becomes it''s inside the literal.
      if (c == '\'') out += '\'';
      out += c;
    }
    out += '\'';
    return copyText(out.data(), out.size());
  } catch (...) {
    return nullptr;
  }
}

bool CParamSet::PutStringFormDB(const char* text) {
  return readDB(text, text ? std::strlen(text) : 0, false);
}

bool CParamSet::PutStringFormDB(const char* text, int len) {
  return readDB(text, boundedLen(len), true);
}

// The array grammar over len bytes: '{' then elements '{name,value,type}'. Blanks are
// skipped only at the start of a field; quotes protect nothing.
bool CParamSet::readDB(const char* text, size_t len, bool bounded) {
  // Earlier parameters are gone even if the read fails; the name stays. A null text counts as an
  // empty set and gives true.
  releaseData();
  if (!text) return true;
  const char* end = text + len;
  const char* open = static_cast<const char*>(std::memchr(text, '{', len));
  if (!open || !std::memchr(text, '}', len)) return false;

  auto skipBlanks = [end](const char* p) {
    while (p < end && *p == ' ') ++p;
    return p;
  };
  auto fieldEnd = [end](const char* p) {
    while (p < end && *p != ',' && *p != '}') ++p;
    return p;
  };

  // Starts behind the outer brace. In {{port,80,4}} the element's brace is at 1, the name runs
  // from 2 to 6, the value from 7 to 9 and the type from 10 to 11, each end excluded.
  const char* pos = open + 1;
  for (;;) {
    const char* brace =
        static_cast<const char*>(std::memchr(pos, '{', static_cast<size_t>(end - pos)));
    if (!brace) return true;
    const char* name = skipBlanks(brace + 1);
    const char* nameEnd = fieldEnd(name);
    // The text stopped inside a field: the read fails, but parameters already added stay.
    if (nameEnd == end) return false;
    // An element with too few fields, such as {} or {port}, is skipped without failing.
    if (*nameEnd == '}') {
      pos = nameEnd;
      continue;
    }
    const char* value = skipBlanks(nameEnd + 1);
    const char* valueEnd = fieldEnd(value);
    if (valueEnd == end) return false;
    if (*valueEnd == '}') {
      pos = valueEnd;
      continue;
    }
    const char* type = skipBlanks(valueEnd + 1);
    const char* typeEnd = fieldEnd(type);
    // A text that ends in the type field still yields that last parameter before the read
    // fails. A length given by the caller may have cut the type's digits: nothing is taken.
    if (typeEnd == end && bounded) return false;
    size_t nl = static_cast<size_t>(nameEnd - name);
    size_t vl = static_cast<size_t>(valueEnd - value);
    size_t tl = static_cast<size_t>(typeEnd - type);
    if (nl > INT_MAX || vl > INT_MAX || tl > INT_MAX) return false;
    if (!PutParam(name, static_cast<int>(nl), value, static_cast<int>(vl), type,
                  static_cast<int>(tl)))
      return false;
    // A fourth field fails the read, though the first three were already added as a parameter.
    if (typeEnd == end || *typeEnd != '}') return false;
    pos = typeEnd;
  }
}

void CParamSet::timeSeparate(const char* text, short* year, short* month, short* day, short* hour,
                             short* minute, short* second) {
  // Month alone is zeroed up front, so an unknown or absent month gives 0, while the other outputs
  // keep their old values when the text ends early.
  if (month) *month = 0;
  if (!text) return;
  char dayName[24];
  char monthName[16];
  short d = 0, y = 0, h = 0, mi = 0, s = 0;
  // Reads the form AddParamTime writes, without the zone. The widths leave one byte for the
  // terminator in each array. n counts the fields read in order, so an output is set only if its
  // field was reached.
  int n =
      std::sscanf(text, "%23s %hd %15s %hd %hd:%hd:%hd", dayName, &d, monthName, &y, &h, &mi, &s);
  if (n >= 2 && day) *day = d;
  if (n >= 3 && month) {
    static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i)
      if (std::strcmp(monthName, kMonths[i]) == 0) *month = static_cast<short>(i + 1);
  }
  // Years below 100 are counted from 2000: 24 gives 2024, while 1999 stays.
  if (n >= 4 && year) *year = static_cast<short>(y < 100 ? y + 2000 : y);
  if (n >= 5 && hour) *hour = h;
  if (n >= 6 && minute) *minute = mi;
  if (n >= 7 && second) *second = s;
}
