// Texts read from the grant and setup tables: range lists of the grants (the table must
// hold only ordered ranges), register texts of the APV modules, and insert-row values built
// from the same bytes. The input is copied to the end of an exact-size buffer whose last
// byte is the terminator, so reading past it faults under ASan.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "CMiscData.h"
#include "CRangeTable.h"
#include "CSetupItems.h"

namespace {
const size_t kMaxInput = 16 * 1024;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  std::unique_ptr<char[]> text(new char[size + 1]);
  std::memcpy(text.get(), data, size);
  text[size] = '\0';

  std::vector<RANGE_NO> table;
  make_range_table(text.get(), table);
  for (const RANGE_NO& r : table) {
    if (r.low > r.high) std::abort();
  }
  check_range_table(table, size ? data[0] : 0);
  CAPVadjustment::hexToInt(text.get());

  CInsertData row;
  CMiscData v;
  v.type = 1;
  v.length = static_cast<int>(std::strlen(text.get()) + 1);
  v.value.text = new char[v.length];
  std::memcpy(v.value.text, text.get(), static_cast<size_t>(v.length));
  row.values.push_back(v);
  row.values.push_back(CMiscData(v));
  const char* rows = row.getRowsString();
  if (!rows) std::abort();
  std::vector<char> bin(row.values[0].sizeStruct());
  if (row.values[0].setBinaryStruct(bin.data()) != bin.size()) std::abort();
  CMiscData set;
  set.setParamSet(text.get());
  set.getString();
  return 0;
}
