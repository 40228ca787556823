/*
 * Checks a cursor over a table of shot records. setRef installs the table; initialSet or
 * initialTailSet chooses an alias sub-shot without making a record current, and each nextSet then
 * steps to the next record of that sub-shot. The getters read the current record and fall back to
 * null, 0 or -1 when there is none. resetRef swaps the table while trying to stay on an equal
 * record.
 */
#include "CshotIndexCtrl.h"

#include <gtest/gtest.h>

#include "Calias_arc_shot_data.h"

namespace {

struct Row {
  unsigned alias;
  const char* host;
  const char* note;
  int regist;
  int port;
};

// The array comes from new[] and is not freed here; it goes straight to setRef or resetRef along
// with its length.
Calias_arc_shot_data* makeRecords(std::initializer_list<Row> rows) {
  Calias_arc_shot_data* r = new Calias_arc_shot_data[rows.size()];
  int i = 0;
  for (const Row& row : rows) {
    // The real shot is 1000 plus the alias, so a record of alias 2 must read back 1002.
    r[i].set(row.alias, 1000 + row.alias, row.alias, row.host, "media", row.note, row.regist);
    r[i].port = row.port;
    ++i;
  }
  return r;
}

}  // namespace

TEST(CshotIndexCtrl, walks_the_records_of_one_alias_sub_shot_and_stops_at_count) {
  CshotIndexCtrl c;
  c.setRef(makeRecords({{1, "h1", "p1", 1, 10}, {2, "h2", "p2", 1, 20}, {2, "h3", "p3", 2, 30}}),
           3);
  EXPECT_EQ(c.getLastAliasSub(), 2);
  EXPECT_FALSE(c.getHasGap());
  // Chooses the last sub-shot, 2, so the h1 record of sub-shot 1 is never visited.
  ASSERT_TRUE(c.initialTailSet());
  ASSERT_TRUE(c.nextSet());
  EXPECT_STREQ(c.getServerName(), "h2");
  EXPECT_EQ(c.getRealShot(), 1002u);
  ASSERT_TRUE(c.nextSet());
  EXPECT_STREQ(c.getPathName(), "p3");
  EXPECT_EQ(c.getFerrydPort(), 30);
  EXPECT_FALSE(c.nextSet());
  // Past the end nothing is current.
  EXPECT_EQ(c.getServerName(), nullptr);
  EXPECT_EQ(c.getPathName(), nullptr);
  EXPECT_EQ(c.getMediaName(), nullptr);
  EXPECT_EQ(c.getRealShot(), 0u);
  EXPECT_EQ(c.getFerrydPort(), -1);
  EXPECT_EQ(c.getRegistNo(), 0);
  EXPECT_FALSE(c.nextSet());
  EXPECT_FALSE(c.findSameService(2));
}

TEST(CshotIndexCtrl, initial_set_of_a_missing_sub_shot_is_false_except_for_none) {
  CshotIndexCtrl c;
  EXPECT_FALSE(c.initialSet(1));
  // The value -1 stands for no sub-shot: it is accepted even without a table, but there is nothing
  // to step to.
  EXPECT_TRUE(c.initialSet(unsigned(-1)));
  EXPECT_FALSE(c.nextSet());
  c.setRef(makeRecords({{1, "h", "p", 1, 1}, {4, "h", "p", 1, 1}}), 2);
  // Aliases 1 and 4 leave 2 and 3 without records, which counts as a gap.
  EXPECT_TRUE(c.getHasGap());
  EXPECT_FALSE(c.initialSet(2));
  EXPECT_FALSE(c.nextSet());
  EXPECT_EQ(c.getFerrydPort(), -1);
}

TEST(CshotIndexCtrl, reset_ref_keeps_an_equal_current_record_or_clears_it) {
  CshotIndexCtrl c;
  c.setRef(makeRecords({{1, "h1", "p1", 1, 10}, {1, "h2", "p2", 2, 20}}), 2);
  ASSERT_TRUE(c.initialSet(1));
  ASSERT_TRUE(c.nextSet());
  ASSERT_TRUE(c.nextSet());
  // Host, path and registration number match the current record, so the position is kept, but the
  // port now comes from the new table: 99 instead of 20.
  EXPECT_TRUE(c.resetRef(makeRecords({{1, "h2", "p2", 2, 99}, {3, "h9", "p9", 1, 1}}), 2));
  EXPECT_STREQ(c.getServerName(), "h2");
  EXPECT_EQ(c.getFerrydPort(), 99);
  EXPECT_EQ(c.getLastAliasSub(), 3);
  EXPECT_TRUE(c.getHasGap());
  // The host differs, so the current record is dropped, yet the new table is still installed, as
  // the last sub-shot 1 shows.
  EXPECT_FALSE(c.resetRef(makeRecords({{1, "other", "p2", 2, 99}}), 1));
  EXPECT_FALSE(c.hasCurrent());
  EXPECT_EQ(c.getLastAliasSub(), 1);
  // With no current record there is nothing to lose, so the swap succeeds.
  EXPECT_TRUE(c.resetRef(makeRecords({{5, "x", "y", 1, 1}}), 1));
}

TEST(CshotIndexCtrl, same_service_and_limit_and_host_override) {
  CshotIndexCtrl c;
  c.setRef(makeRecords({{1, "a", "p", 1, 10}, {2, "b", "p", 1, 10}, {2, "a", "p", 2, 10}}), 3);
  for (unsigned s : {0u, 1u, 1000u, 0xfffffffeu}) EXPECT_FALSE(c.isThanLimitSubShot(s));
  ASSERT_TRUE(c.initialSet(1));
  ASSERT_TRUE(c.nextSet());
  // Sub-shot 2 lists host b first, but the current host is a, so its second record is chosen.
  ASSERT_TRUE(c.findSameService(2));
  EXPECT_EQ(c.getRegistNo(), 2);
  c.setSubShotLimit(2);
  // The limit itself is still allowed; only numbers above it are beyond.
  EXPECT_FALSE(c.isThanLimitSubShot(2));
  EXPECT_TRUE(c.isThanLimitSubShot(3));
  c.resetServerName(nullptr);
  EXPECT_STREQ(c.getServerName(), "a");
  c.resetServerName("fixed");
  EXPECT_STREQ(c.getServerName(), "fixed");
  // Clearing also drops the limit and the fixed host name, not just the records.
  c.clear();
  EXPECT_EQ(c.getCount(), 0);
  EXPECT_EQ(c.getLastAliasSub(), 0);
  EXPECT_FALSE(c.isThanLimitSubShot(3));
  EXPECT_EQ(c.getServerName(), nullptr);
}
