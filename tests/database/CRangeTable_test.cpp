// Range lists of the access grants.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CRangeTable.h"

namespace {

// Writes the ranges as "low:high" separated by blanks, so one string shows the values, their order
// and their number; an empty table gives an empty string.
std::string ranges(const char* text) {
  std::vector<RANGE_NO> t;
  make_range_table(text, t);
  std::string out;
  for (const RANGE_NO& r : t) {
    if (!out.empty()) out += ' ';
    out += std::to_string(r.low) + ":" + std::to_string(r.high);
  }
  return out;
}

TEST(RangeTableTest, elements_become_ordered_ranges) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"{3:1, 7}", "1:3 7:7"},
      {"{ 10 : 20 ,-1}", "10:20 -1:-1"},
      {"{x,5,y:2,6}", "5:5 6:6"},
      {"{}", ""},
      {"{1,2", ""},
      {"1,2}", ""},
      {nullptr, ""},
      {"{4294967297}", "1:1"},  // read as 64 bits, stored as 32
      {"{1;2,3}", "3:3"},
      {"{9}", "9:9"},
      {"{5,", ""},
      {"prefix{2:4}suffix", "2:4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(ranges(c.text), c.want);
  }
  // The vector starts with one range, so a call that cleared it first would end with size 1
  // instead of 2.
  std::vector<RANGE_NO> t{{1, 1}};
  make_range_table("{2}", t);
  EXPECT_EQ(t.size(), 2u);  // appended
}

// Both ends belong to a range, so "{3:1}" gives 1 for the ids 1, 2 and 3 and 0 for 4. The element
// -1 also lets an unrelated id such as 123456 through, and a null list gives 0.
TEST(RangeTableTest, checks_ids_against_the_ranges) {
  struct Case {
    const char* text;
    int id;
    int want;
  } cases[] = {
      {"{3:1}", 1, 1},         {"{3:1}", 2, 1},       {"{3:1}", 3, 1},
      {"{3:1}", 4, 0},         {"{-1}", 123456, 1},   {"{}", 0, 0},
      {"{x,20001}", 20001, 1}, {"{10001}", 10002, 0}, {nullptr, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text ? c.text : "(null)") + " " + std::to_string(c.id));
    EXPECT_EQ(check_range_array(c.text, c.id), c.want);
  }
}

}  // namespace
