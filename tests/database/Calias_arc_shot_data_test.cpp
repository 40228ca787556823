// Location records, integer parameter items and table names.
#include <gtest/gtest.h>

#include <cstring>

#include "CIndexDBbase.h"
#include "CItemInt.h"
#include "Calias_arc_shot_data.h"

namespace {

// Checks plain value objects without a database: location records of shots, named integer
// parameters and the set of table names with an optional schema prefix. The tests change an object
// step by step, and several expectations depend on what an earlier call left in it, so the order
// of the calls matters.
TEST(Calias_arc_shot_data, new_record_has_default_timeout_and_no_port) {
  Calias_arc_shot_data d;
  EXPECT_EQ(d.retrieve_timeout, Calias_arc_shot_data::defaultRetrieveTimeout);
  // Pins the number itself, since the line above would follow any change of the constant.
  EXPECT_EQ(d.retrieve_timeout, 30);
  EXPECT_EQ(d.port, 0);
  EXPECT_EQ(d.host, nullptr);
}

TEST(Calias_arc_shot_data, set_forms_read_numbers_and_copy_texts) {
  Calias_arc_shot_data d;
  d.set(2u, "12345", "7", "h1", "dm01", "n", "3");
  EXPECT_EQ(d.alias_subshot, 2u);
  EXPECT_EQ(d.real_arcshot, 12345u);
  EXPECT_EQ(d.real_subshot, 7u);
  EXPECT_STREQ(d.host, "h1");
  EXPECT_EQ(d.regist_no, 3);
  EXPECT_EQ(d.retrieve_timeout, 30);
  // 4294967295 is the largest 32-bit unsigned value and must survive the conversion; an empty text
  // reads as 0.
  d.set("4", "4294967295", "", "h2", "m", "n2", "5", "45");
  EXPECT_EQ(d.alias_subshot, 4u);
  EXPECT_EQ(d.real_arcshot, 4294967295u);
  EXPECT_EQ(d.real_subshot, 0u);
  EXPECT_EQ(d.retrieve_timeout, 45);
  // This form has no time-out argument, so the 45 set before has to remain. Null texts are stored
  // as empty strings.
  d.set(1u, 2u, 3u, "h3", nullptr, nullptr, 9);
  EXPECT_STREQ(d.media, "");
  EXPECT_STREQ(d.note, "");
  EXPECT_EQ(d.retrieve_timeout, 45);
  d.set(1u, 2u, 3u, "h3", "m", "n", 9, 12);
  EXPECT_EQ(d.retrieve_timeout, 12);
  d.resetServerName("other");
  EXPECT_STREQ(d.host, "other");
}

TEST(Calias_arc_shot_data, equal_and_same_service_compare_only_their_fields) {
  Calias_arc_shot_data a, b;
  a.set(1u, 100u, 1u, "h", "dm01", "n", 2);
  b.set(1u, 999u, 5u, "h", "dm02", "n", 2);
  EXPECT_TRUE(a.equal(&b));  // media and real shot numbers do not count
  b.set(1u, 100u, 1u, "h", "dm01", "other", 2);
  EXPECT_FALSE(a.equal(&b));
  a.port = 17050;
  b.port = 17050;
  // The notes still differ here, which is why equal() is false while this is true.
  EXPECT_TRUE(a.isSameService(&b));  // only host and port count
  b.port = 17051;
  EXPECT_FALSE(a.isSameService(&b));
  EXPECT_FALSE(a.equal(nullptr));
}

TEST(CSecondaryItemInt, finds_items_by_name_exactly_or_ignoring_case) {
  CSecondaryItemInt s;
  s.setParamName("RetrieveLimits");
  s.add("maxChannels", "64");
  s.add("MaxWait", 30);
  s.add("noValue", static_cast<const char*>(nullptr));
  EXPECT_EQ(s.findItem("maxChannels", -1), 64);
  EXPECT_EQ(s.findItem("maxwait", -1), -1);
  EXPECT_EQ(s.caseFindItem("maxwait", -1), 30);
  // An item added with a null value yields the caller's default, as if it were absent.
  EXPECT_EQ(s.findItem("noValue", -5), -5);
  EXPECT_EQ(s.findItem("", -5), -5);
  // Conversion stops at the first non-digit, so "12abc" gives 12.
  CItemInt i("x", "12abc");
  EXPECT_EQ(i.value, 12);
  CItemInt n(nullptr, 3);
  EXPECT_STREQ(n.name, "");
}

TEST(DYN_TABLE_SET, schema_names_are_cut_to_31_characters) {
  DYN_TABLE_SET t;
  EXPECT_STREQ(t.shot, "shot");
  EXPECT_STREQ(t.dbstore, "dbstore");
  t.setSchemaName("arc");
  EXPECT_STREQ(t.oodbms, "arc.oodbms");
  t.setSchemaName("a_very_long_schema_name_that_goes_on");
  // The limit covers the whole qualified name: 36 characters of schema plus ".backup" would make
  // 43, and 31 remain.
  EXPECT_EQ(std::strlen(t.backup), 31u);
  t.unset();
  EXPECT_STREQ(t.backup, "backup");
}

}  // namespace
