/*
 * Checks how a range text becomes a list of pieces to retrieve. CretrieveTimeRange parses the text
 * into a range type and two optional bounds, with times held in picoseconds. makeChannelRange
 * turns them into a span of samples counted from 1, using the channel's sample count, cycle and
 * offsets, and makeRetrieveRangeTBL of CchannelRetrieveRange cuts that span into sub-shots and
 * segments. toRetrieveFrame gives no answer until that table has been built with a sub-shot
 * length. Most tests loop over rows under SCOPED_TRACE, so a failure names its row.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "CretrieveRange.h"

namespace {

// Passed for a count, cycle or offset that the channel does not have; the int arguments use -1 for
// the same purpose.
constexpr int64_t kNA = INT64_MAX;

struct TextCase {
  const char* text;
  int type;  // as parsed: 0 when the text gives no range
  // False means an open bound. Time rows then expect the number itself to be 0, while sample and
  // frame rows leave it unchecked.
  bool hasFirst, hasLast;
  int64_t first, last;
  // 1 is seconds, also taken when there is no suffix, 2 is ms, 3 is us, and 0 goes with sample and
  // frame numbers.
  int unit;
};

// One suffix at the very end scales both bounds: 10:20ms gives 10 * 10^9 and 20 * 10^9 ps. A time
// that does not fit is refused, not wrapped: 10^10 s would be 10^22 ps, and 64 bits end near 9.2 *
// 10^18.
TEST(CretrieveTimeRange, time_texts) {
  const TextCase cases[] = {
      {"0.5:1.5", 1, true, true, 500000000000, 1500000000000, 1},
      {"10:20ms", 1, true, true, 10000000000, 20000000000, 2},
      {"10:20MS", 1, true, true, 10000000000, 20000000000, 2},
      {"-3:4us", 1, true, true, -3000000, 4000000, 3},
      {"1:2s", 1, true, true, 1000000000000, 2000000000000, 1},
      {":2", 1, false, true, 0, 2000000000000, 1},
      {"1:", 1, true, false, 1000000000000, 0, 1},
      {":", 1, false, false, 0, 0, 1},
      {"1.0000000000009:2", 1, true, true, 1000000000000, 2000000000000, 1},  // truncated
      {"2:1", 0, false, false, 0, 0, 0},
      {"1:2x", 0, false, false, 0, 0, 0},
      {"1:2 ms", 0, false, false, 0, 0, 0},
      {"5", 0, false, false, 0, 0, 0},
      {"1ms:2", 0, false, false, 0, 0, 0},
      {"nan:1", 0, false, false, 0, 0, 0},
      {"1:inf", 0, false, false, 0, 0, 0},
      {"1:1e10", 0, false, false, 0, 0, 0},  // beyond 64-bit picoseconds
      {"", 0, false, false, 0, 0, 0},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    CretrieveTimeRange r;
    r.setExperimentRange(c.text);
    EXPECT_EQ(c.type, r.rangeType);
    // The text is kept even when it is refused, so this check stands before the skip below.
    EXPECT_STREQ(c.text, r.rangeText);
    if (c.type == 0) continue;
    EXPECT_EQ(c.hasFirst, r.hasFirst);
    EXPECT_EQ(c.hasLast, r.hasLast);
    EXPECT_EQ(c.first, r.first);
    EXPECT_EQ(c.last, r.last);
    EXPECT_EQ(c.unit, r.unit);
    CretrieveTimeRange t;
    t.setTriggerRange(c.text);
    EXPECT_EQ(2, t.rangeType);
  }
}

// A lone number serves as both bounds, so 100 means 100 to 100. The texts 0 and 0:0 leave both
// bounds open and select everything, while 0:7 keeps 0 as a real first bound, which
// makeChannelRange later raises to 1.
TEST(CretrieveTimeRange, sample_and_frame_texts) {
  const TextCase cases[] = {
      {"100", 3, true, true, 100, 100, 0},
      {"5:9", 3, true, true, 5, 9, 0},
      {"5:", 3, true, false, 5, 0, 0},
      {":9", 3, false, true, 0, 9, 0},
      {":", 3, false, false, 0, 0, 0},
      {"0", 3, false, false, 0, 0, 0},
      {"0:0", 3, false, false, 0, 0, 0},
      {"0:7", 3, true, true, 0, 7, 0},
      {"9:5", 0, false, false, 0, 0, 0},
      {"5:9x", 0, false, false, 0, 0, 0},
      {"5x", 0, false, false, 0, 0, 0},
      {"-5:9", 0, false, false, 0, 0, 0},
      {"a", 0, false, false, 0, 0, 0},
      {"5:-9", 0, false, false, 0, 0, 0},
      {"99999999999999999999", 0, false, false, 0, 0, 0},
      {"", 0, false, false, 0, 0, 0},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    CretrieveTimeRange r;
    r.setSamplesRange(c.text);
    EXPECT_EQ(c.type, r.rangeType);
    if (c.type == 0) continue;
    EXPECT_EQ(c.hasFirst, r.hasFirst);
    EXPECT_EQ(c.hasLast, r.hasLast);
    if (c.hasFirst) {
      EXPECT_EQ(c.first, r.first);
    }
    if (c.hasLast) {
      EXPECT_EQ(c.last, r.last);
    }
    EXPECT_EQ(0, r.unit);
    CretrieveTimeRange f;
    f.setFramesRange(c.text);
    EXPECT_EQ(4, f.rangeType);
  }
}

TEST(CretrieveTimeRange, reset_copy_and_null_text) {
  CretrieveTimeRange r;
  EXPECT_FALSE(r.isValid());
  EXPECT_EQ(INT64_MIN, r.first);
  EXPECT_EQ(INT64_MAX, r.last);
  EXPECT_EQ(1, r.firstSubNumber);
  r.setSamplesRange("3:4");
  // Differs from the default 1, so a copy that missed this field would show.
  r.firstSubNumber = 0;
  CretrieveTimeRange copy(r);
  CretrieveTimeRange assigned;
  assigned = r;
  // Resetting the source after copying proves that the copies hold their own text: r.rangeText
  // becomes null while theirs must still read 3:4.
  r.reset();
  for (const CretrieveTimeRange* c : {&copy, &assigned}) {
    EXPECT_TRUE(c->isValid());
    EXPECT_STREQ("3:4", c->rangeText);
    EXPECT_EQ(0, c->firstSubNumber);
    EXPECT_EQ(4, c->last);
  }
  EXPECT_EQ(nullptr, r.rangeText);
  r.setExperimentRange(nullptr);
  EXPECT_FALSE(r.isValid());
  r.setSamplesRange(nullptr);
  EXPECT_FALSE(r.isValid());
}

struct ChannelCase {
  const char* what;
  int type;
  const char* text;
  // In the order makeChannelRange takes them, after the channel number and the bytes per sample.
  long c, d, sample0, adjust;
  int g, h;
  // False when makeChannelRange must return null; F and L are then ignored.
  bool made;
  int64_t F, L;
};

// c samples, cycle d ps, sample 0 at sample0 ps, adjustment, g samples per frame, h
// pre-samples.
TEST(CretrieveTimeRange, channel_ranges_in_samples) {
  const long us = 1000000;  // 1 us in ps
  // Time rows subtract sample 0 and the adjustment, then divide by the cycle: 10 us - 3 us - 2 us
  // at 1 us per sample gives sample 5. Starts round up and ends round down, so 10.5:20.5us gives
  // 11 to 20. Trigger times add the pre-samples: 0 to 5 us with 100 of them gives 100 to 105. With
  // 10 samples per frame, frames 2 to 3 become (2 - 1) * 10 + 1 = 11 to 3 * 10 = 30.
  const ChannelCase cases[] = {
      {"samples 150 to 250", 3, "150:250", 1000, kNA, kNA, kNA, -1, 0, true, 150, 250},
      {"samples beyond the end are cut", 3, "900:5000", 1000, kNA, kNA, kNA, -1, 0, true, 900,
       1000},
      {"samples from 0 start at 1", 3, "0:7", 1000, kNA, kNA, kNA, -1, 0, true, 1, 7},
      {"samples wholly beyond the end", 3, "1001:", 1000, kNA, kNA, kNA, -1, 0, false, 0, 0},
      {"the whole channel", 3, "0", 1000, kNA, kNA, kNA, -1, 0, true, 1, 1000},
      {"no sample count", 3, "1:2", kNA, kNA, kNA, kNA, -1, 0, false, 0, 0},
      {"unknown sample count without a last bound", 3, "1:", -1, kNA, kNA, kNA, -1, 0, false, 0, 0},
      {"frames 2 to 3 of 10 samples", 4, "2:3", 1000, kNA, kNA, kNA, 10, 0, true, 11, 30},
      {"frames without a frame size", 4, "2:3", 1000, kNA, kNA, kNA, -1, 0, false, 0, 0},
      {"experiment time 10 us to 20 us", 1, "10:20us", 1000, us, 0, kNA, -1, 0, true, 10, 20},
      {"experiment time rounds the start up", 1, "10.5:20.5us", 1000, us, 0, kNA, -1, 0, true, 11,
       20},
      {"experiment time after sample 0 and adjustment", 1, "10:20us", 1000, us, 3 * us, 2 * us, -1,
       0, true, 5, 15},
      {"experiment time before the first sample", 1, "-5:-1us", 1000, us, 0, kNA, -1, 0, false, 0,
       0},
      {"experiment time without sample 0", 1, "1:2us", 1000, us, kNA, kNA, -1, 0, false, 0, 0},
      {"experiment time without a cycle", 1, "1:2us", 1000, kNA, 0, kNA, -1, 0, false, 0, 0},
      {"experiment time with a zero cycle", 1, "1:2us", 1000, 0, 0, kNA, -1, 0, false, 0, 0},
      {"experiment time in frames", 1, "2:3us", 1000, us, 0, kNA, 10, 0, true, 11, 30},
      {"trigger time with pre-samples", 2, "0:5us", 1000, us, kNA, 0, -1, 100, true, 100, 105},
      {"trigger time without pre-samples", 2, "0:5us", 1000, us, kNA, 0, -1, -1, false, 0, 0},
  };
  for (const ChannelCase& c : cases) {
    SCOPED_TRACE(c.what);
    CretrieveTimeRange r;
    if (c.type <= 2)
      r.setTimeRange(c.text, c.type);
    else
      r.setNumberRange(c.text, c.type);
    // The text itself must parse, so that a null result below can only come from the channel's
    // values.
    ASSERT_TRUE(r.isValid());
    r.firstSubNumber = 0;
    // The caller owns the returned range, hence the unique_ptr.
    std::unique_ptr<CchannelRetrieveRange> ch(
        r.makeChannelRange(7, 2, c.c, c.d, c.sample0, c.adjust, c.g, c.h));
    ASSERT_EQ(c.made, ch != nullptr);
    if (!ch) continue;
    EXPECT_EQ(7, ch->channel);
    EXPECT_EQ(2, ch->bytesPerSample);
    EXPECT_EQ(0, ch->firstSub);
    // The last sub-shot stays -1 here because it is only worked out when the piece table is made.
    EXPECT_EQ(-1, ch->lastSub);
    EXPECT_EQ(c.F, ch->firstSample);
    EXPECT_EQ(c.L, ch->lastSample);
  }
  // A range that was never set gives null even though the sample count is known.
  CretrieveTimeRange none;
  EXPECT_EQ(nullptr, none.makeChannelRange(1, 2, 100, kNA, kNA, kNA, -1, 0));
}

// One expected entry of the table; seg is -1 when the block is not split into segments. first and
// last count from 1 within the segment, or within the sub-shot if there is none, not within the
// whole channel.
struct Piece {
  int sub, seg;
  int64_t first, last;
  // In these rows bit 1 is set when the piece runs to the end of its block and bit 2 when it
  // starts at the block's first sample, so 3 means a whole block.
  int flags;
};

// With 100 samples per sub-shot, sample 150 lies in block (150 - 1) / 100 = 1, which is sub-shot 2
// when counting starts at 1, at position 50. Sample 250 lies in sub-shot 3 at position 50, so the
// range splits into 50 to 100 and 1 to 50.
TEST(CchannelRetrieveRange, pieces_per_sub_shot_and_segment) {
  const struct {
    const char* what;
    long F, L, segSize, subLength;
    int firstSub;
    std::vector<Piece> want;
    int lastSub;
  } cases[] = {
      {"over sub-shots 2 and 3", 150, 250, 0, 100, 1, {{2, -1, 50, 100, 1}, {3, -1, 1, 50, 2}}, 3},
      {"segments of one block",
       50,
       250,
       100,
       300,
       1,
       {{1, 1, 50, 100, 1}, {1, 2, 1, 100, 3}, {1, 3, 1, 50, 2}},
       1},
      {"segments without a sub-shot length",
       50,
       250,
       100,
       0,
       1,
       {{1, 1, 50, 100, 1}, {1, 2, 1, 100, 3}, {1, 3, 1, 50, 2}},
       1},
      {"whole blocks from sub-shot 0",
       1,
       200,
       0,
       100,
       0,
       {{0, -1, 1, 100, 3}, {1, -1, 1, 100, 3}},
       1},
      {"one block without a sub-shot length ends at the range",
       11,
       20,
       0,
       0,
       1,
       {{1, -1, 11, 20, 1}},
       1},
      {"segments over two blocks", 90, 130, 50, 100, 1, {{1, 2, 40, 50, 1}, {2, 1, 1, 30, 2}}, 2},
      {"an empty range", 21, 20, 0, 100, 1, {}, 1},
      {"last sample 0", 1, 0, 0, 100, 1, {}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CchannelRetrieveRange r(3, c.F, c.L, 2, c.firstSub);
    r.makeRetrieveRangeTBL(c.segSize, c.subLength);
    EXPECT_EQ(c.segSize, r.segSize);
    EXPECT_EQ(c.subLength, r.subShotLength);
    // Stops the test on a wrong count, since the loop below indexes the pieces by the expected
    // size.
    ASSERT_EQ(int(c.want.size()), r.pieceCount());
    for (size_t i = 0; i < c.want.size(); ++i) {
      SCOPED_TRACE(i);
      const CretrieveRange* p = r.getRetrieveRange(int(i));
      ASSERT_NE(nullptr, p);
      EXPECT_EQ(c.want[i].sub, p->subShot);
      EXPECT_EQ(c.want[i].seg, p->segment);
      EXPECT_EQ(c.want[i].first, p->first);
      EXPECT_EQ(c.want[i].last, p->last);
      EXPECT_EQ(c.want[i].flags, p->flags);
    }
    EXPECT_EQ(nullptr, r.getRetrieveRange(int(c.want.size())));
    EXPECT_EQ(nullptr, r.getRetrieveRange(-1));
    // Set even for an empty range, as long as its last sample is at least 1; a last sample of 0
    // leaves -1.
    EXPECT_EQ(c.lastSub, r.lastSub);
  }
}

// Frames count from 1 and so does the position inside a sub-shot. With 10 per sub-shot, frame 25
// gives (25 - 1) / 10 = 2, hence sub-shot 3, and (25 - 1) % 10 + 1 = 5. Frames below 1 are
// refused.
TEST(CchannelRetrieveRange, frames_to_sub_shots) {
  CchannelRetrieveRange r(1, 1, 30, 128, 1);
  unsigned sub = 99;
  int in = 99;
  EXPECT_FALSE(r.toRetrieveFrame(1, &sub, &in));  // no sub-shot length yet
  r.makeRetrieveRangeTBL(0, 10);
  const struct {
    int frame;
    bool ok;
    unsigned sub;
    int in;
  } cases[] = {{1, true, 1, 1},  {10, true, 1, 10}, {11, true, 2, 1},
               {25, true, 3, 5}, {0, false, 0, 0},  {-3, false, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    // Refilled for each row, so a call that returns true without writing its results fails.
    sub = 99;
    in = 99;
    EXPECT_EQ(c.ok, r.toRetrieveFrame(c.frame, &sub, &in));
    if (!c.ok) continue;
    EXPECT_EQ(c.sub, sub);
    EXPECT_EQ(c.in, in);
  }
}

}  // namespace
