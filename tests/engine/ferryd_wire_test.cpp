// The byte scanners alone: where each verdict falls, so that a bad header is refused at the
// byte that makes it bad instead of after waiting for bytes that may never come.
#include "ferryd_wire.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using ferryd_wire::Scan;

struct HeaderCase {
  const char* name;
  std::string bytes;
  Scan state;
  // Bytes consumed when the verdict falls, counting the byte that decides it.
  std::size_t used;
};

// N covers the status, its comma and the body, so 7 with OK leaves 7 - 3 = 4 bytes of body, which
// stay unread. An N of 2 cannot cover "OK,", but this is only known at the second comma, byte 5.
// That comma may come at byte 128 at the latest.
TEST(FerrydWire, reply_header_verdicts_and_where_they_fall) {
  const std::vector<HeaderCase> cases = {
      {"complete, body left unread", "7,OK,body", Scan::Done, 5},
      {"empty status", "1,,", Scan::Done, 3},
      {"incomplete", "12,O", Scan::NeedMore, 4},
      {"sign", "-5,OK,", Scan::Malformed, 1},
      {"blank", " 5,OK,", Scan::Malformed, 1},
      {"letter in N", "12x,OK,", Scan::Malformed, 3},
      {"no digits", ",OK,", Scan::Malformed, 1},
      {"N below status and comma", "2,OK,", Scan::Malformed, 5},
      {"N past LONG_MAX - 1", "9223372036854775807,OK,", Scan::Malformed, 19},
      {"128 bytes without second comma", "5," + std::string(126, 'x'), Scan::TooLong, 128},
      {"second comma at byte 128", "200," + std::string(123, 'x') + ",", Scan::Done, 128},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    ferryd_wire::ReplyHeader h;
    const std::size_t taken = h.feed(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(h.state, c.state);
    EXPECT_EQ(taken, c.used);
    EXPECT_EQ(h.used, c.used);
  }
  ferryd_wire::ReplyHeader h;
  // The largest N that is accepted, one below the refused row above; the 23 bytes are 19 digits
  // and ",OK,".
  h.feed("9223372036854775806,OK,", 23);
  ASSERT_EQ(h.state, Scan::Done);
  EXPECT_EQ(h.bodyLength, 9223372036854775806L - 3);
  EXPECT_STREQ(h.status, "OK");
}

// Whatever stands before the first comma is ignored, so "abc,0," is a valid header of 6 bytes. The
// length must then start with a digit, which is why both an empty and a negative one fail at byte
// 2.
TEST(FerrydWire, data_header_skips_to_the_first_comma) {
  const std::vector<HeaderCase> cases = {
      {"plain", ",5,hello", Scan::Done, 3},
      {"skipped prefix", "abc,0,", Scan::Done, 6},
      {"empty length", ",,", Scan::Malformed, 2},
      {"negative", ",-1,", Scan::Malformed, 2},
      {"too long", std::string(128, 'q'), Scan::TooLong, 128},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    ferryd_wire::DataHeader h;
    EXPECT_EQ(h.feed(c.bytes.data(), c.bytes.size()), c.used);
    EXPECT_EQ(h.state, c.state);
  }
}

TEST(FerrydWire, command_line_stops_at_its_end_and_keeps_the_rest) {
  auto line = std::make_unique<ferryd_wire::CommandLine>();
  const std::string bytes = "GS,\r,x\nOP";
  // Seven bytes run up to and including the newline; OP is left over for the next command.
  EXPECT_EQ(line->feed(bytes.data(), bytes.size()), 7u);
  ASSERT_EQ(line->state, Scan::Done);
  // The carriage return is noted but not stored, so the second field below is empty.
  EXPECT_TRUE(line->sawCR);
  ASSERT_EQ(line->fieldCount, 3);
  EXPECT_EQ(std::string(line->text + line->fieldStart[0], line->fieldLength[0]), "GS");
  EXPECT_EQ(line->fieldLength[1], 0u);
  EXPECT_EQ(std::string(line->text + line->fieldStart[2], line->fieldLength[2]), "x");
}

TEST(FerrydWire, ack_readers_stay_inside_the_given_bytes) {
  const std::string ack = "DataLength=123456";
  // Thirteen bytes end after "DataLength=12". The remaining digits are still in memory, so a
  // reader that ignored the given length would return 123456.
  EXPECT_EQ(ferryd_wire::ackInt64(ack.data(), 13, "DataLength"), 12);  // cut after "12"
  const char* value = nullptr;
  std::size_t length = 0;
  ASSERT_TRUE(ferryd_wire::ackString(ack.data(), 13, "DataLength", &value, &length));
  EXPECT_EQ(std::string(value, length), "12");
  // Ten bytes hold the key alone, without the equals sign, so there is no value to find.
  EXPECT_FALSE(ferryd_wire::ackString(ack.data(), 10, "DataLength", &value, &length));
  // Numbers too large for 64 bits are held at the nearest limit instead of wrapping.
  EXPECT_EQ(ferryd_wire::ackInt64("L=99999999999999999999", 22, "L"), INT64_MAX);
  EXPECT_EQ(ferryd_wire::ackInt64("L=-99999999999999999999", 23, "L"), INT64_MIN);
}

}  // namespace
