// Error texts, message tables and channel lists of the C interface.
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <string>
#include <vector>

#include "voridevedoz.h"

namespace {

// The closing row has code 0 and is not counted, so the result is also that row's index. A real
// row with code 0 would cut the table short.
size_t rows(const retrieve_message_row* t) {
  size_t n = 0;
  while (t[n].code != 0) ++n;
  return n;
}

TEST(MessageTables, row_counts_layout_and_closing_row) {
  EXPECT_EQ(rows(_Retrieve_code_mes), 94u);
  EXPECT_EQ(rows(_Ferryd_code_mes), 38u);
  EXPECT_EQ(rows(_Retrieve_ret_mes), 31u);
  // The size and offset fix the layout on a 64-bit platform: a four-byte code, four bytes of
  // padding and an eight-byte pointer. Programs that index the tables directly depend on it.
  EXPECT_EQ(sizeof(retrieve_message_row), 16u);
  EXPECT_EQ(offsetof(retrieve_message_row, text), 8u);
  for (const retrieve_message_row* t : {_Retrieve_code_mes, _Ferryd_code_mes, _Retrieve_ret_mes})
    EXPECT_STREQ(t[rows(t)].text, "");
  // First and last rows in stored order; the double blank of -509 is part of the text.
  EXPECT_EQ(_Retrieve_code_mes[0].code, -1);
  // The index is the row count less one, so it must change together with the 94 above.
  EXPECT_EQ(_Retrieve_code_mes[93].code, -90);
  EXPECT_EQ(_Ferryd_code_mes[37].code, 30107);
  EXPECT_EQ(_Retrieve_ret_mes[30].code, 90);
}

// Unknown codes below -20000 lose their offset or sign in ways worth noting: -29999 is shown as
// 29999, but -7 and -9999 keep the minus. INT_MIN has no positive int counterpart, so its
// 2147483648 needs a wider or unsigned type.
TEST(ErrorMessage, codes_map_to_their_tables) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {-20004, "Channel data not found"},
      {-20008, "Segment data not found"},
      {-29999, "Unknown error code(29999)"},
      {31, "Socket time out occurred."},
      {0, ""},
      {-7, "Unknown error code(-7)"},
      {-3, "Invalid descriptor"},
      {-509, "gRPC.FAILED_PRECONDITION  (400 Bad Request)"},
      {-9999, "Unknown error code(-9999)"},
      {-9053, "This shot is not supporting DTS information."},
      {50, "Unknown error code(50)"},
      {101, "Unknown error code(101)"},
      {INT_MIN, "Unknown error code(2147483648)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(std::string(retrieveErrorMessage(c.code)), c.text);
  }
}

// The result depends on where a list breaks: a bad first item gives 0, the same as an empty list,
// and a bad later one gives -1. Thus "x" is 0 but "1,a" is -1.
TEST(ChannelLists, decode_counts_items_and_reports_malformed_lists) {
  struct Case {
    const char* list;
    int result;
  } cases[] = {
      {"", 0},   {"5", 1},     {"1,3-5,9:7", 3}, {" 1 , 2 ", 2}, {"1,,2", -1}, {"1-2-3", 0},
      {"-3", 0}, {"1,-3", -1}, {"1,a", -1},      {"x", 0},       {"3-", 0},    {"1,2,", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    // Null arrays make this a pure count, which a caller can use to size them.
    EXPECT_EQ(ChannelDecode(c.list, nullptr, nullptr), c.result);
  }
  // Bounds are stored as written: the item 9:7 stays 9 and 7 and is not put in order.
  short f[3], l[3];
  ASSERT_EQ(ChannelDecode("1,3-5,9:7", f, l), 3);
  EXPECT_EQ(f[1], 3);
  EXPECT_EQ(l[1], 5);
  EXPECT_EQ(f[2], 9);
  EXPECT_EQ(l[2], 7);
}

TEST(ChannelLists, decode2_writes_ascending_ranges_or_refuses_when_short) {
  // The eighth element lies beyond the capacity of 7 passed below and must keep its -1. The list
  // expands to 1, then 3 to 5, then 7 to 9, which is exactly seven numbers.
  std::vector<short> out(8, -1);
  ASSERT_EQ(ChannelDecode2("1,3-5,9:7", out.data(), 7), 7);
  EXPECT_EQ(std::vector<short>(out.begin(), out.begin() + 7),
            (std::vector<short>{1, 3, 4, 5, 7, 8, 9}));
  EXPECT_EQ(out[7], -1);
  std::vector<short> small(6, -1);
  EXPECT_EQ(ChannelDecode2("1,3-5,9:7", small.data(), 6), -1);
  // With room for six the call refuses as a whole instead of storing the part that fits.
  EXPECT_EQ(small, std::vector<short>(6, -1));
  EXPECT_EQ(ChannelDecode2("", small.data(), 6), 0);
  // A malformed list gives 0 here, where ChannelDecode gives -1 for the same text.
  EXPECT_EQ(ChannelDecode2("1,,2", small.data(), 6), 0);
}

TEST(ChannelLists, range_count_sums_without_overflow) {
  EXPECT_EQ(ChannelRangeCount(0, nullptr, nullptr, nullptr, 0), 0);
  // 70000 items of the full 16-bit span add up past INT_MAX.
  std::vector<short> f(70000, -32768), l(70000, 32767);
  EXPECT_EQ(ChannelRangeCount(70000, f.data(), l.data(), nullptr, 0), -1);
  // Reversed bounds count like ordered ones: 5 down to 2 is four channels.
  short a[] = {5}, b[] = {2};
  EXPECT_EQ(ChannelRangeCount(1, a, b, nullptr, 0), 4);
}

}  // namespace
