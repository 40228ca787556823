// Column values of insert rows: their SQL texts, byte forms and copies, and rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CMiscData.h"
#include "CParamSet.h"
#include "misc_values.h"

namespace {

// Checks how a column value turns into SQL text and into bytes, and how a row joins such texts.
// Small builders make a value of a given type, which then goes through getString and through a
// helper that holds the bytes written against the size announced beforehand. For a parameter set,
// both forms are compared with the array text the set itself writes. The remaining tests cover
// copying, lower-casing into a sized buffer, and replacing values in a row by index.
CMiscData text(const char* t) { return dbtest::textValue(t); }

// The elements are copied into a new[] array held by the value. An empty list gives length 0 with
// a null pointer, so the "'{}'" case also covers a null array.
CMiscData ints(std::vector<int32_t> e) {
  CMiscData v;
  v.type = 8;
  v.length = static_cast<int>(e.size());
  v.value.array = e.empty() ? nullptr : new int32_t[e.size()];
  for (size_t i = 0; i < e.size(); ++i) v.value.array[i] = e[i];
  return v;
}

// The type number and the member that fill writes must agree, since the type decides which member
// is read back: type 2 goes with i8, type 12 with u16.
template <typename F>
CMiscData number(uint32_t type, F fill) {
  CMiscData v;
  v.type = type;
  fill(v.value);
  return v;
}

// The buffer has 16 bytes of 0x5a beyond sizeStruct. They must come back unchanged, so a write
// that runs past the announced size shows even if the returned count is right.
std::string bytes(CMiscData& v) {
  std::string out(v.sizeStruct() + 16, '\x5a');
  unsigned n = v.setBinaryStruct(&out[0]);
  EXPECT_EQ(n, v.sizeStruct());
  EXPECT_EQ(out.substr(n), std::string(16, '\x5a')) << "wrote past sizeStruct";
  return out.substr(0, n);
}

// Gives the object's bytes in the machine's own order, so the expected forms hold whatever the
// byte order of the host.
template <typename T>
std::string raw(T v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

TEST(MiscDataTest, sql_text_and_byte_form_of_every_type) {
  struct Case {
    const char* name;
    CMiscData v;
    const char* sql;
    std::string bin;
  };
  // A text's bytes are an int32 length that counts the closing zero, then the characters and the
  // zero: abc gives 4 and four bytes, O'Brien gives 8. An array is its int32 count and the
  // elements, so {1,-2,3} takes 16 bytes. Numbers are just their own bytes, and an unknown type
  // has the text "Error" but no bytes.
  Case cases[] = {
      {"text", text("abc"), "'abc'", raw<int32_t>(4) + std::string("abc\0", 4)},
      {"text with quote", text("O'Brien"), "'O''Brien'",
       raw<int32_t>(8) + std::string("O'Brien\0", 8)},
      {"text with backslash", text("a\\b"), " E'a\\\\b'",
       raw<int32_t>(4) + std::string("a\\b\0", 4)},
      {"int8", number(2, [](CMiscData::Value& x) { x.i8 = -128; }), "-128", raw<int8_t>(-128)},
      {"int16", number(3, [](CMiscData::Value& x) { x.i16 = -32768; }), "-32768",
       raw<int16_t>(-32768)},
      {"int32", number(4, [](CMiscData::Value& x) { x.i32 = INT32_MIN; }), "-2147483648",
       raw<int32_t>(INT32_MIN)},
      {"float", number(5, [](CMiscData::Value& x) { x.f = 3.14159265f; }), "3.141593",
       raw<float>(3.14159265f)},
      {"float large", number(5, [](CMiscData::Value& x) { x.f = 1e20f; }), "1e+20",
       raw<float>(1e20f)},
      {"double", number(6, [](CMiscData::Value& x) { x.d = -1.23456789012345e-300; }),
       "-1.23456789012345e-300", raw<double>(-1.23456789012345e-300)},
      {"double plain", number(6, [](CMiscData::Value& x) { x.d = 0.5; }), "0.5", raw<double>(0.5)},
      {"int64", number(7, [](CMiscData::Value& x) { x.i64 = INT64_MIN; }), "-9223372036854775808",
       raw<int64_t>(INT64_MIN)},
      {"empty array", ints({}), "'{}'", raw<int32_t>(0)},
      {"one element", ints({7}), "'{7}'", raw<int32_t>(1) + raw<int32_t>(7)},
      {"array", ints({1, -2, 3}), "'{1,-2,3}'",
       raw<int32_t>(3) + raw<int32_t>(1) + raw<int32_t>(-2) + raw<int32_t>(3)},
      {"uint32", number(9, [](CMiscData::Value& x) { x.u32 = UINT32_MAX; }), "4294967295",
       raw<uint32_t>(UINT32_MAX)},
      {"uint64", number(10, [](CMiscData::Value& x) { x.u64 = UINT64_MAX; }),
       "18446744073709551615", raw<uint64_t>(UINT64_MAX)},
      {"int64 as 11", number(11, [](CMiscData::Value& x) { x.i64 = 1LL << 40; }), "1099511627776",
       raw<int64_t>(1LL << 40)},
      {"uint16", number(12, [](CMiscData::Value& x) { x.u16 = 65535; }), "65535",
       raw<uint16_t>(65535)},
      {"unknown 13", number(13, [](CMiscData::Value& x) { x.u64 = 1; }), "Error", ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.v.getString(), nullptr);
    EXPECT_STREQ(c.v.getString(), c.sql);
    EXPECT_EQ(bytes(c.v), c.bin);
  }
  // A default value has a null text, not an empty one. The row test at the end relies on this
  // difference.
  CMiscData none;
  EXPECT_EQ(none.getString(), nullptr);
  EXPECT_EQ(none.sizeStruct(), 0u);
}

TEST(MiscDataTest, parameter_set_value_uses_the_database_array_form) {
  CParamSet set;
  set.AddParam("gain", 5);
  set.AddParam("name", "it's");
  char* want = set.GetStringForDB();
  ASSERT_NE(want, nullptr);
  CMiscData v(&set);
  EXPECT_EQ(v.type, 20u);
  EXPECT_STREQ(v.getString(), want);
  // Unlike a plain text, the set's length leaves out the closing zero. Here the array form
  // '{{gain,5,4},{name,it''s,1}}' has 29 characters, so the bytes are the number 29 and those 29
  // characters.
  EXPECT_EQ(bytes(v), raw<int32_t>(static_cast<int32_t>(std::strlen(want))) + want);

  // Read back from the array text as the server hands it out.
  CMiscData back;
  ASSERT_TRUE(back.setParamSet("{{gain,5,4},{name,it's,1}}"));
  EXPECT_STREQ(back.getString(), want);
  // A text that cannot be parsed returns false and also drops the set read just before, so the
  // pointer is null afterwards.
  EXPECT_FALSE(back.setParamSet("{{unterminated"));
  EXPECT_EQ(back.paramSet, nullptr);
  delete[] want;

  // The cast selects the parameter set constructor. A null set becomes an empty one, so callers
  // can use paramSet without a null check.
  CMiscData empty(static_cast<CParamSet*>(nullptr));
  ASSERT_NE(empty.paramSet, nullptr);
  EXPECT_EQ(empty.paramSet->GetParamCount(), 0);
  EXPECT_STREQ(empty.getString(), "'{}'");
}

TEST(MiscDataTest, parameter_set_with_a_backslash_is_an_escape_string_literal) {
  // Read with standard_conforming_strings off, the doubled quote after the backslash of
  // the plain form would end the literal: the E'' form doubles the backslash too.
  CParamSet set;
  // The value is five characters: backslash, quote, closing bracket, semicolon and x. The SQL text
  // must show two backslashes and two quotes, the plain array form one backslash and two quotes.
  set.AddParam("p", "\\');x");
  set.AddParam("n", 5);
  CMiscData v(&set);
  EXPECT_STREQ(v.getString(), " E'{{p,\\\\'');x,1},{n,5,4}}'");
  // The byte form keeps the array form as the set writes it.
  std::unique_ptr<char[]> plain(set.GetStringForDB());
  ASSERT_TRUE(plain);
  EXPECT_STREQ(plain.get(), "'{{p,\\'');x,1},{n,5,4}}'");
  EXPECT_EQ(bytes(v), raw<int32_t>(static_cast<int32_t>(std::strlen(plain.get()))) + plain.get());
}

TEST(MiscDataTest, copies_are_deep_and_make_their_own_sql_text) {
  CMiscData a = text("first");
  // The source's SQL text is made before the copy, so a copy that merely took over the pointer
  // would be caught by the address comparison below.
  const char* aText = a.getString();
  CMiscData b(a);
  delete[] a.value.text;
  a.value.text = nullptr;
  // With the text freed, its pointer cleared and the type set to 0, nothing of the source is left
  // for the copy to lean on.
  a.type = 0;
  EXPECT_STREQ(b.getString(), "'first'");
  EXPECT_NE(b.getString(), aText);

  CMiscData arr = ints({4, 5});
  CMiscData c;
  c = arr;
  arr.value.array[0] = 99;
  EXPECT_STREQ(c.getString(), "'{4,5}'");
  // Self-assignment: an operator that released its own array before reading the source would lose
  // 4 and 5.
  CMiscData& same = c;
  c = same;
  EXPECT_STREQ(c.getString(), "'{4,5}'");

  CParamSet set;
  set.AddParam("x", 1);
  CMiscData p(&set);
  CMiscData q(p);
  EXPECT_NE(q.paramSet, p.paramSet);
  EXPECT_STREQ(q.getString(), p.getString());
}

TEST(MiscDataTest, lowercpy_copies_in_lower_case_within_the_size) {
  char out[8];
  std::memset(out, 'x', sizeof out);
  // The size counts the closing zero: 4 leaves room for "bol" and the zero, and the fifth byte
  // stays untouched.
  CMiscData::lowercpy(out, 4, "BOLOME");
  EXPECT_STREQ(out, "bol");
  EXPECT_EQ(out[4], 'x');
  CMiscData::lowercpy(out, "MiXeD");
  EXPECT_STREQ(out, "mixed");
  out[0] = 'k';
  // Size 0 must write nothing at all, while size 1 below has room for the closing zero only.
  CMiscData::lowercpy(out, 0, "ABC");
  EXPECT_EQ(out[0], 'k');
  CMiscData::lowercpy(nullptr, 4, "ABC");
  CMiscData::lowercpy(out, 1, "ABC");
  EXPECT_STREQ(out, "");
}

TEST(InsertDataTest, rows_text_joins_values_and_replacements_respect_bounds) {
  CInsertData row;
  EXPECT_STREQ(row.getRowsString(), "");
  row.setTableName("channel_setup");
  // A null name is ignored and the earlier one stays.
  row.setTableName(nullptr);
  EXPECT_STREQ(row.getTableName(), "channel_setup");

  CMiscData one;
  one.type = 4;
  one.value.i32 = 1;
  row.values.push_back(one);
  row.values.push_back(text("abc"));
  EXPECT_STREQ(row.getRowsString(), "1,'abc'");

  // With two values the valid indexes are 0 and 1. Both -1 and 2, one past the end, must leave the
  // row as it was.
  row.replaceRow(-1, 5);
  row.replaceRow(2, "zz");
  EXPECT_STREQ(row.getRowsString(), "1,'abc'");
  row.replaceRow(0, "it's");
  row.replaceRow(1, -7);
  EXPECT_STREQ(row.getRowsString(), "'it''s',-7");
  // Replacing changes the type as well: the int of type 4 is now a text of type 1, with length 5
  // for the four characters of it's and the closing zero.
  EXPECT_EQ(row.values[0].type, 1u);
  EXPECT_EQ(row.values[0].length, 5);

  // A value without SQL text cannot form a row: nothing to insert.
  row.values.push_back(CMiscData());
  EXPECT_EQ(row.getRowsString(), nullptr);
}

}  // namespace
