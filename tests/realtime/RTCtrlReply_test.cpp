/*
 * Checks how the text replies of the control connection are read: the leading number decides
 * success, and integers, comma lists and quoted text are picked out of the rest. ReplyLine gathers
 * one line from arbitrary chunks into a fixed buffer, which the parsers can then read as a C
 * string. The cases concentrate on malformed, missing and oversized input.
 */
#include "RTCtrlReply.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

// Leading blanks and text after the number do not matter. The 20-digit value must not wrap around
// into the accepted range.
TEST(CtrlReply, PositiveRepliesAreThoseFrom100To199) {
  struct Case {
    const char* reply;
    bool ok;
  } cases[] = {{"100", true},
               {"199,x", true},
               {"  150", true},
               {"100,9833", true},
               {"99", false},
               {"200", false},
               {"201,refused", false},
               {"", false},
               {"abc", false},
               {"-100", false},
               {"99999999999999999999", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(rtctrl::isOkReply(c.reply), c.ok);
  }
  EXPECT_FALSE(rtctrl::isOkReply(nullptr));
}

TEST(CtrlReply, IntegersStopAtTheFirstOtherCharacterAndClamp) {
  EXPECT_EQ(rtctrl::toInt("42abc"), 42);
  EXPECT_EQ(rtctrl::toInt(" -7,"), -7);
  EXPECT_EQ(rtctrl::toInt("x"), 0);
  EXPECT_EQ(rtctrl::toInt("99999999999999"), INT_MAX);
  EXPECT_EQ(rtctrl::toInt("-99999999999999"), INT_MIN);
}

// The number before the first comma is not counted. The result is the count of values found, at
// most the limit: five for a limit of 7, and none without a comma.
TEST(CtrlReply, CommaValuesAreCountedFromEachComma) {
  int v[7] = {};
  EXPECT_EQ(rtctrl::commaInts("100,1,2,3,4,5", v, 5), 5);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[4], 5);
  EXPECT_EQ(rtctrl::commaInts("100,1,2,3,4,5", v, 7), 5);
  EXPECT_EQ(rtctrl::commaInts("100", v, 5), 0);
  EXPECT_EQ(rtctrl::afterComma("100"), nullptr);
  EXPECT_STREQ(rtctrl::afterComma("100,a,b"), "a,b");
}

// The text runs from the first quote to the next one, or to the end if none follows; without a
// quote it is empty.
TEST(CtrlReply, ParamStringTakesTheQuotedText) {
  struct Case {
    const char* src;
    const char* want;
  } cases[] = {
      {"'abc'", "abc"}, {"x'abc'y'z'", "abc"}, {"'open", "open"}, {"none", ""}, {"''", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    // Filled with '#' so that a missing terminator shows up in the comparison.
    std::vector<char> dst(std::string(c.src).size() + 1, '#');
    rtctrl::parseParamString(c.src, dst.data());
    EXPECT_STREQ(dst.data(), c.want);
  }
}

TEST(CtrlReply, LongReplyIsCutAndTheRestOfItsLineDiscarded) {
  std::vector<char> buf(rtctrl::kReplyBufferSize);
  rtctrl::ReplyLine line(buf.data());
  std::string reply = "100," + std::string(9000, 'a') + "\n100,next\n";
  size_t used = 0;
  // Nine feeds take 9000 bytes. The tenth is offered 14 but takes only the 5 up to the line feed,
  // which leaves "100,next" for the next line.
  while (!line.done())
    used += line.feed(reply.data() + used, std::min<size_t>(1000, reply.size() - used));
  EXPECT_EQ(used, 9005u);  // up to and including the first line feed
  EXPECT_TRUE(line.cut());
  EXPECT_EQ(line.length(), 8191u);
  EXPECT_EQ(std::string(buf.data()).size(), 8191u);
  // Makes the same buffer ready for the next line; the cut mark and length belong to the old one.
  line.clear();
  used += line.feed(reply.data() + used, reply.size() - used);
  EXPECT_TRUE(line.done());
  EXPECT_STREQ(buf.data(), "100,next");
}
