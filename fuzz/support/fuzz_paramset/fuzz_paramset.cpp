// Reads the input through every text form of CParam and CParamSet, then prints the
// results. Bounded reads get an exact-size copy with no terminator, so that reading past
// the length faults under ASan.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "CParam.h"
#include "CParamSet.h"

namespace {

const size_t kMaxInput = 64 * 1024;

void print(CParamSet& set) {
  set.GetString();
  set.GetLengthString();
  delete[] set.GetStringForDB();
  for (int i = 0; i < set.GetParamCount(); ++i) {
    char* name = nullptr;
    char* value = nullptr;
    int type = 0;
    set.GetParam(i, &name, &value, &type);
    delete[] name;
    delete[] value;
    char nb[8], vb[8];
    set.GetParam(i, nb, sizeof nb, vb, sizeof vb, &type);
    set.RetrieveParamString(i);
  }
  set.initialNextParam();
  while (set.nextParam()) {
    long l;
    double d;
    char key[16];
    set.currentGetParam(&l);
    set.currentGetParam(&d);
    set.currentParamKey(key, sizeof key);
  }
}

void use(CParam& p) {
  p.GetString();
  p.GetLengthString();
  p.GetValueInt();
  p.GetValueUInt();
  p.GetValueInt64();
  p.GetValueULong();
  p.GetValueDouble();
  delete[] p.GetValueString();
  char buf[5];
  p.GetValueString(buf, sizeof buf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const int len = static_cast<int>(size);
  std::unique_ptr<char[]> exact(new char[size ? size : 1]);
  if (size) std::memcpy(exact.get(), data, size);
  std::string text(reinterpret_cast<const char*>(data), size);  // terminated copy

  CParam line;
  line.PutString(exact.get(), len);
  use(line);

  // Field form: the input split in three at its first two bytes' values.
  size_t a = size ? data[0] % (size + 1) : 0;
  size_t b = size > 1 ? a + data[1] % (size - a + 1) : a;
  CParam fields;
  fields.PutString(exact.get(), static_cast<int>(a), exact.get() + a, static_cast<int>(b - a),
                   exact.get() + b, static_cast<int>(size - b));
  use(fields);

  CParam ctor("n", text.c_str());
  use(ctor);
  CParam typed("n", text.c_str(), size ? data[0] % 9 : 4);
  use(typed);
  typed.ReplaceValue(text.c_str(), 6);
  use(typed);

  CParamSet lines;
  lines.PutString(text.c_str());
  print(lines);
  CParamSet keep;
  keep.PutString(text.c_str(), "SN_", true);
  print(keep);

  CParamSet db;
  db.PutStringFormDB(text.c_str());
  print(db);
  CParamSet bounded;
  bounded.PutStringFormDB(exact.get(), len);
  print(bounded);

  // What one form prints, the other reads.
  CParamSet again;
  std::unique_ptr<char[]> array(db.GetStringForDB());
  if (array) again.PutStringFormDB(array.get());
  const char* t = lines.GetString();
  if (t) again.PutString(t);
  print(again);

  short y, mo, d, h, mi, s;
  CParamSet::timeSeparate(text.c_str(), &y, &mo, &d, &h, &mi, &s);
  return 0;
}
