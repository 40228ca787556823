// Insert-row values for the tests.
#ifndef VDZ_TESTS_MISC_VALUES_H
#define VDZ_TESTS_MISC_VALUES_H

#include <cstring>

#include "CMiscData.h"

namespace dbtest {

// A text value (type 1) owning a copy of `t`.
inline CMiscData textValue(const char* t) {
  CMiscData v;
  v.type = 1;
  v.length = static_cast<int>(std::strlen(t) + 1);
  v.value.text = new char[v.length];
  std::memcpy(v.value.text, t, static_cast<size_t>(v.length));
  return v;
}

inline CMiscData intValue(int i) {
  CMiscData v;
  v.type = 4;
  v.value.i32 = i;
  return v;
}

}  // namespace dbtest

#endif
