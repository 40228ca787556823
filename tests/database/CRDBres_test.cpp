// Array texts and result accessors without a server.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CRDBres.h"

namespace {

// The size of want doubles as the expected return value, since both overloads answer with the
// number of elements stored.
struct IntCase {
  const char* text;
  std::vector<int> want;
};

TEST(CRDBresArrays, number_reader_walks_elements_and_stops_inside_the_text) {
  // Numbers outside the int range are clamped: 99999999999 becomes 2147483647, and its negative
  // the lowest int, written as -2147483647 - 1 because the literal 2147483648 does not fit an int.
  const IntCase cases[] = {
      {"{1,2,3}", {1, 2, 3}},
      {"{ 1, 2 ,3 }", {1, 2, 3}},
      {"{}", {}},
      {"{ }", {}},
      {"1,2}", {}},              // no "{": nothing
      {"{1,2", {}},              // no "}": nothing
      {"{-7,x,9}", {-7, 0, 9}},  // a non-numeric element stores 0, the walk goes on
      {"{1,}", {1}},
      {"}{4,5", {4, 5}},  // the "}" before the "{" does not end the walk early
      {"{99999999999,-99999999999}", {2147483647, -2147483647 - 1}},
      {"junk{10,20}tail,30", {10, 20}},
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<int> got;
    EXPECT_EQ(CRDBres::arrayElementToInt(c.text, &got), static_cast<int>(c.want.size()));
    EXPECT_EQ(got, c.want);
    int buf[8] = {0};
    // The limit of 8 lies above the longest list here (3 elements), so it cuts nothing off and
    // both overloads must agree.
    EXPECT_EQ(CRDBres::arrayElementToInt(c.text, buf, 8), static_cast<int>(c.want.size()));
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(buf[i], c.want[i]);
  }
  EXPECT_EQ(CRDBres::arrayElementToInt(nullptr, nullptr, 0), 0);
}

TEST(CRDBresArrays, limited_number_reader_stores_at_most_max) {
  // The -1 marks slots that were not written: with max 2 the third slot must keep it, although the
  // text has four elements.
  int buf[3] = {-1, -1, -1};
  EXPECT_EQ(CRDBres::arrayElementToInt("{1,2,3,4}", buf, 2), 2);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[1], 2);
  EXPECT_EQ(buf[2], -1);
  EXPECT_EQ(CRDBres::arrayElementToInt("{1,2}", buf, 0), 0);
  EXPECT_EQ(CRDBres::arrayElementToInt("{1,2}", buf, -5), 0);
  EXPECT_EQ(buf[0], 1);
}

struct TextCase {
  const char* text;
  std::vector<std::string> want;
};

TEST(CRDBresArrays, text_reader_keeps_elements_unchanged) {
  // A blank before an element is dropped but one after it is kept, so "{ a , b }" gives "a " and
  // "b "; quotes stay part of the element.
  const TextCase cases[] = {
      {"{a,b,c}", {"a", "b", "c"}},
      {"{ a , b }", {"a ", "b "}},
      {"{\"x y\",z}", {"\"x y\"", "z"}},
      {"{}", {}},
      {"{a", {}},
      {"a}", {}},
      {"}{a,b", {"a"}},  // the only "}" lies before: the last element has no end
      {"{a}", {"a"}},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> got;
    EXPECT_EQ(CRDBres::arrayElementToString(c.text, &got), static_cast<int>(c.want.size()));
    EXPECT_EQ(got, c.want);
  }
}

TEST(CRDBresArrays, array_constructor_escapes_like_libpq) {
  std::vector<std::string> none;
  // The text comes from new[] and belongs to the caller, even for an empty list, so it is released
  // with delete[] before t is reused.
  char* t = CRDBres::elementsToArrayString(&none);
  EXPECT_STREQ(t, "ARRAY[]");
  delete[] t;
  std::vector<std::string> v = {"plain", "O'Brien", "back\\slash"};
  t = CRDBres::elementsToArrayString(&v);
  EXPECT_STREQ(t, "ARRAY['plain','O''Brien', E'back\\\\slash']");
  delete[] t;
  char a[] = "a";
  char b[] = "b";
  // A null pointer is skipped without leaving an empty element or a stray comma: three entries
  // give two literals.
  std::vector<char*> p = {a, nullptr, b};
  t = CRDBres::elementsToArrayString(&p);
  EXPECT_STREQ(t, "ARRAY['a','b']");
  delete[] t;
}

TEST(CRDBres, accessors_without_a_result_give_null_zero_and_one) {
  CRDBres empty;
  EXPECT_EQ(empty.status, -999999999);
  EXPECT_EQ(empty.GetFields(), 0);
  EXPECT_EQ(empty.GetLines(), 0);
  EXPECT_EQ(empty.GetValue(0, 0), nullptr);
  EXPECT_EQ(empty.GetValue(0), nullptr);
  EXPECT_EQ(empty.GetLength(0, 0), 0);
  EXPECT_EQ(empty.GetIsNull(0, 0), 1);
  EXPECT_EQ(empty.GetEffectiveLines(), 0);
  EXPECT_EQ(empty.ErrorMessage(), nullptr);
  CRDBres failed(nullptr);
  EXPECT_EQ(failed.status, -9);
  failed.setTableName("dtsinfo");
  // A null name is ignored and the earlier one stays.
  failed.setTableName(nullptr);
  EXPECT_STREQ(failed.getTableName(), "dtsinfo");
}

}  // namespace
