// The index lookups and location queries on the fixture: the statements sent, byte for
// byte, and the answers for the sample rows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "CIndexDBbase.h"
#include "db_test_util.h"
#include "recording_index.h"

namespace {

using dbtest::RecordingIndex;

// Gives each test its own open connection through a RecordingIndex, which keeps the text and
// time-out of the statements it sends in calls. Tests that need a closed connection or another
// database create their own object.
class IndexTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes the framework skip the test body, so no test runs on a
  // connection that did not open.
  void SetUp() override { ASSERT_EQ(db.open(), 0) << db.getErrorMessage(); }
  RecordingIndex db;
};

// One lookup, its expected result, and the single statement it must send along with the time-out.
struct Golden {
  const char* name;
  std::function<int(CIndexDBbase&)> call;
  int want;  // the method's result on the sample rows
  const char* sql;
  // Seconds the client allows for the statement. It is 60 except for the waiting lookups, where it
  // is the wait plus one: a wait of 5 gives 6 and a wait of 0 gives 1, so the server can use up
  // its wait and still answer in time.
  int timeout;
};

// Folds a location query into one number for the table: the count of locations on success,
// otherwise the method's own code. The codes are negative, so they cannot be taken for a count.
// The query comes as a callable because the methods take different arguments around the list and
// the count.
int locations(CIndexDBbase&, std::function<int(Calias_arc_shot_data**, int*)> q) {
  // A failed query leaves the list untouched. Starting from null keeps the delete[] below valid in
  // that case too.
  Calias_arc_shot_data* list = nullptr;
  int n = 0;
  int rc = q(&list, &n);
  // The method allocates the array and the caller has to free it with delete[]. Only the count is
  // needed here, so it goes at once.
  delete[] list;
  return rc == 0 ? n : rc;
}

// Runs each lookup once and compares result, text and time-out. The texts are matched byte for
// byte, so the trailing blank after the semicolon in the retrieve statements counts as well.
TEST_F(IndexTest, statements_are_sent_as_written_and_answer_on_the_fixture) {
  // Shared by the lookups that copy a name out. Its content is not looked at here; the next test
  // does that.
  char name[INDEX_DB_NAME_BUFFER_SIZE];
  const Golden cases[] = {
      {"get_site_id", [](CIndexDBbase& d) { return d.get_site_id("tkv"); }, 1,
       "SELECT site_id,site_name FROM site where site_name='tkv';", 60},
      {"get_site_name", [&](CIndexDBbase& d) { return d.get_site_name(2, name); }, 2,
       "SELECT site_id,site_name FROM site where site_id=2;", 60},
      {"get_max_site_id", [](CIndexDBbase& d) { return d.get_max_site_id(); }, 12,
       "SELECT MAX(site_id) FROM site;", 60},
      {"get_diag_id", [](CIndexDBbase& d) { return d.get_diag_id("Magnetics"); }, 10002,
       "SELECT diag_id,diag_name FROM diag where diag_name='Magnetics';", 60},
      {"get_diag_id site", [](CIndexDBbase& d) { return d.get_diag_id("Bolometer", 1, nullptr); },
       10001,
       "SELECT diag_id,diag_name,host_id,dgtype_id,site_id FROM diag where "
       "diag_name='Bolometer' and site_id=1 ;",
       60},
      {"get_diag_id_ilike",
       [&](CIndexDBbase& d) { return d.get_diag_id_ilike("bolometer", 2, nullptr, name, nullptr); },
       20001,
       "SELECT diag_id,diag_name,host_id,dgtype_id,site_id FROM diag where diag_name ilike "
       "'bolometer' and site_id=2 ;",
       60},
      {"get_diag_name", [&](CIndexDBbase& d) { return d.get_diag_name(10002, name); }, 10002,
       "SELECT diag_id,diag_name FROM diag where diag_id=10002;", 60},
      {"get_host_id_from_diag",
       [](CIndexDBbase& d) { return d.get_host_id_from_diag("Magnetics"); }, 2,
       "SELECT diag_id,diag_name,host_id FROM diag where diag_name='Magnetics' ORDER BY diag_id;",
       60},
      {"get_max_diag_id", [](CIndexDBbase& d) { return d.get_max_diag_id(2); }, 10003,
       "SELECT MAX(diag_id) FROM diag WHERE diag_id>10000 and diag_id <20000;", 60},
      {"get_host_id", [](CIndexDBbase& d) { return d.get_host_id("STORAGE2.invalid"); }, 2,
       "SELECT host_id,host_name FROM host WHERE lower(host_name)=lower('STORAGE2.invalid');", 60},
      {"get_max_host_id", [](CIndexDBbase& d) { return d.get_max_host_id(1); }, 2,
       "SELECT MAX(host_id) FROM host WHERE host_id>0 and host_id <10000;", 60},
      {"get_host_name",
       [](CIndexDBbase& d) {
         // The method allocates the name and hands it over, so it is freed here with delete[]; a
         // null pointer left by a failed call does no harm.
         char* h = nullptr;
         int rc = d.get_host_name(1, &h);
         delete[] h;
         return rc;
       },
       0, "SELECT DISTINCT host_id,host_name FROM host WHERE host_id='1';", 60},
      {"get_media_id", [](CIndexDBbase& d) { return d.get_media_id("dm02"); }, 2,
       "SELECT media_id,media_name FROM media WHERE media_name='dm02';", 60},
      {"get_note_id", [](CIndexDBbase& d) { return d.get_note_id("ShotData"); }, 1,
       "SELECT note_id,note_name FROM etc WHERE note_name='ShotData';", 60},
      {"get_note_name", [&](CIndexDBbase& d) { return d.get_note_name(3, name); }, 3,
       "SELECT note_id,note_name FROM etc WHERE note_id=3;", 60},
      {"get_max_regist_no", [](CIndexDBbase& d) { return d.get_max_regist_no(12345, 2, 10001); }, 2,
       "SELECT MAX(regist_no) FROM shot WHERE alias_arcshot=12345 and alias_subshot=2 and "
       "diag_id=10001;",
       60},
      {"get_alias_shot_no",
       [](CIndexDBbase& d) {
         // Packs both numbers into one result: alias shot 500 and sub-shot 1 give 500 * 10 + 1 =
         // 5001. This works while the sub-shot has a single digit.
         unsigned a = 0, s = 0;
         int rc = d.get_alias_shot_no(500, 1, 20001, 1, &a, &s);
         return rc == 0 ? static_cast<int>(a * 10 + s) : rc;
       },
       5001,
       "SELECT alias_arcshot,alias_subshot FROM shot  WHERE real_arcshot=500 AND real_subshot=1 "
       "AND diag_id=20001 AND regist_no = 1;",
       60},
      {"get_ferryd_port",
       [](CIndexDBbase& d) {
         // The result of the call only tells success, and the port comes through the pointer.
         // Returning the port on success lets one number cover both.
         int port = 0;
         int rc = d.get_ferryd_port("dm01", &port);
         return rc == 0 ? port : rc;
       },
       17050, "select value from env where diag_name='FerrydVXPort' and param='dm01';", 60},
      {"get_env_param_value",
       [](CIndexDBbase& d) {
         char* p = nullptr;
         int v = 0;
         // Fills two outputs, an allocated string that has to be freed and the integer value that
         // the case compares.
         int rc = d.get_env_param_value("DemoSingle", &p, &v);
         delete[] p;
         return rc == 0 ? v : rc;
       },
       42, "SELECT DISTINCT env.param, env.value FROM env WHERE env.diag_name='DemoSingle';", 60},
      {"get_env_scondary_item_int",
       [](CIndexDBbase& d) {
         // The container carries the question as well as the answer: its parameter name becomes
         // the diag_name in the statement, so it must be set before the call. The rows found are
         // then looked up by name.
         CSecondaryItemInt items;
         items.setParamName("RetrieveLimits");
         int rc = d.get_env_scondary_item_int(items);
         // The expected 64 cannot stem from the -1 passed here, so it shows that the row was read
         // and stored under its name.
         return rc == 0 ? items.findItem("maxChannels", -1) : rc;
       },
       64, "select param,value from env where diag_name='RetrieveLimits' ;", 60},
      {"get_retrieve_to_wait",
       [](CIndexDBbase& d) {
         // The last argument is the wait. At 0 the server answers at once, and the client still
         // allows 0 + 1 = 1 second.
         return locations(d, [&](Calias_arc_shot_data** l, int* n) {
           return d.get_retrieve_to_wait(12345, 2, 10001, l, n, "tkv", 1, 0);
         });
       },
       2, "select * from retrieve_to_wait(12345,2,10001,'tkv',1,0);", 1},
      {"get_wretrieve_to_wait",
       [](CIndexDBbase& d) {
         // The wait is the last number, 2, so the time-out is 3. The 3 and 4 before it only go
         // into the statement.
         return locations(d, [&](Calias_arc_shot_data** l, int* n) {
           return d.get_wretrieve_to_wait(12345, 1, 10001, l, n, "tkv", 3, 4, 2);
         });
       },
       1, "select * from wretrieve_to_wait(12345,1,10001,'tkv',3,4,2);", 3},
      {"get_retrieve_to_wait_1st",
       [](CIndexDBbase& d) {
         return locations(d, [&](Calias_arc_shot_data** l, int* n) {
           return d.get_retrieve_to_wait_1st(12345, 2, 10001, l, n, "tkv", 3, 4, 5);
         });
       },
       1, "select * from retrieve_to_wait_1st(12345,2,10001,'tkv',3,4,5);", 6},
      {"get_retrieve_to_wait_2nd",
       [](CIndexDBbase& d) {
         // Here the wait is the final 0, which gives a time-out of 1. The 5 before it does not
         // count towards the time-out, unlike in the lookup above, where it comes last.
         return locations(d, [&](Calias_arc_shot_data** l, int* n) {
           return d.get_retrieve_to_wait_2nd(12345, 2, 10001, l, n, "tkv", 3, 4, 5, 0);
         });
       },
       1, "select * from retrieve_to_wait_2nd(12345,2,10001,'tkv',3,4,5,0);", 1},
      {"get_retrieve_to",
       [](CIndexDBbase& d) {
         // The trailing 7 goes into the statement but leaves the client's time-out at the usual
         // 60.
         return locations(d, [&](Calias_arc_shot_data** l, int* n) {
           return d.get_retrieve_to(12345, 2, 10001, l, n, "tkv", 7);
         });
       },
       2, "select * from retrieve_to(12345,2,10001,'tkv',7); ", 60},
      {"get_retrieve",
       [](CIndexDBbase& d) {
         return locations(d, [&](Calias_arc_shot_data** l, int* n) {
           return d.get_retrieve(12345, 2, 10001, l, n, "tkv", 0);
         });
       },
       2, "select * from retrieve(12345,2,10001,'tkv',0); ", 60},
      {"get_alias_shot",
       [](CIndexDBbase& d) {
         return locations(d, [&](Calias_arc_shot_data** l, int* n) {
           return d.get_alias_shot(12345, 2, 10001, l, n);
         });
       },
       2,
       "select distinct s.real_arcshot ,s.real_subshot ,h.host_name ,m.media_name ,e.note_name "
       ",s.regist_no  from shot as s,host as h ,etc as e ,media as m  where s.alias_arcshot=12345 "
       "and s.alias_subshot=2 and s.diag_id=10001 and s.regist_no<>0  and s.note_id=e.note_id  "
       "and s.host_id=h.host_id  and s.media_id=m.media_id  order by s.regist_no;",
       60},
      {"get_alias_shot_view",
       [](CIndexDBbase& d) {
         // The site becomes part of a table name: it is put in lower case and set in double
         // quotes, so "LHD" reads from "shot_lhd".
         return locations(d, [&](Calias_arc_shot_data** l, int* n) {
           return d.get_alias_shot_view(500, 1, 20001, l, n, "LHD");
         });
       },
       1,
       "select distinct s.real_arcshot ,s.real_subshot ,h.host_name ,m.media_name ,e.note_name "
       ",s.regist_no  from \"shot_lhd\" as s,host as h ,etc as e ,media as m  where "
       "s.alias_arcshot=500 and s.alias_subshot=1 and s.diag_id=20001 and s.regist_no<>0  and "
       "s.note_id=e.note_id  and s.host_id=h.host_id  and s.media_id=m.media_id  order by "
       "s.regist_no;",
       60},
      {"get_retrieve_all_subshot",
       [](CIndexDBbase& d) {
         // No sub-shot is given, so the three locations span the whole shot: one of sub-shot 1 and
         // two of sub-shot 2.
         return locations(d, [&](Calias_arc_shot_data** l, int* n) {
           return d.get_retrieve_all_subshot(12345, 10001, l, n, "tkv");
         });
       },
       3,
       "SELECT DISTINCT s.real_arcshot,s.real_subshot,h.host_name ,m.media_name,e.note_name, "
       "s.regist_no,m.retrieve_timeout,s.alias_subshot  FROM \"shot_tkv\" AS s,host AS h ,etc AS "
       "e ,media AS m  WHERE s.alias_arcshot=12345 AND s.diag_id=10001 AND s.regist_no<>0 AND "
       "s.note_id=e.note_id  AND s.host_id=h.host_id AND s.media_id=m.media_id ORDER BY "
       "s.alias_subshot, s.regist_no;",
       60},
      {"get_retrieve_all_subshot_lvl",
       [](CIndexDBbase& d) {
         // The added storage level narrows the same join: of the three locations above just one
         // lies on level 2.
         return locations(d, [&](Calias_arc_shot_data** l, int* n) {
           return d.get_retrieve_all_subshot_lvl(12345, 10001, l, n, "tkv", 2);
         });
       },
       1,
       "SELECT DISTINCT s.real_arcshot,s.real_subshot,h.host_name ,m.media_name,e.note_name, "
       "s.regist_no,m.retrieve_timeout,s.alias_subshot  FROM \"shot_tkv\" AS s,host AS h ,etc AS "
       "e ,media AS m  WHERE s.alias_arcshot=12345 AND s.diag_id=10001 AND s.regist_no<>0 AND "
       "s.note_id=e.note_id  AND s.host_id=h.host_id AND s.media_id=m.media_id AND "
       "m.storage_level=2 ORDER BY s.alias_subshot, s.regist_no;",
       60},
      {"get_retrieve_range_subshot",
       [](CIndexDBbase& d) {
         // Both bounds are inclusive, so the range from 2 to 2 still finds the two locations of
         // sub-shot 2.
         return locations(d, [&](Calias_arc_shot_data** l, int* n) {
           return d.get_retrieve_range_subshot(12345, 10001, l, n, "tkv", 2, 2);
         });
       },
       2,
       "SELECT DISTINCT s.real_arcshot,s.real_subshot,h.host_name ,m.media_name,e.note_name, "
       "s.regist_no,m.retrieve_timeout,s.alias_subshot  FROM \"shot_tkv\" AS s,host AS h ,etc AS "
       "e ,media AS m  WHERE s.alias_arcshot=12345 AND s.alias_subshot>=2 AND "
       "s.alias_subshot<=2 AND s.diag_id=10001 AND s.regist_no<>0 AND s.note_id=e.note_id  AND "
       "s.host_id=h.host_id AND s.media_id=m.media_id ORDER BY s.alias_subshot, s.regist_no;",
       60},
      {"get_retrieve_range_subshot no upper bound",
       [](CIndexDBbase& d) {
         // An upper bound of -1 means open-ended: the condition on it is left out and not sent as
         // a comparison with -1.
         return locations(d, [&](Calias_arc_shot_data** l, int* n) {
           return d.get_retrieve_range_subshot_lvl(12345, 10001, l, n, "tkv", 1, -1, 1);
         });
       },
       2,
       "SELECT DISTINCT s.real_arcshot,s.real_subshot,h.host_name ,m.media_name,e.note_name, "
       "s.regist_no,m.retrieve_timeout,s.alias_subshot  FROM \"shot_tkv\" AS s,host AS h ,etc AS "
       "e ,media AS m  WHERE s.alias_arcshot=12345 AND s.alias_subshot>=1 AND s.diag_id=10001 "
       "AND s.regist_no<>0 AND s.note_id=e.note_id  AND s.host_id=h.host_id AND "
       "s.media_id=m.media_id AND m.storage_level=1 ORDER BY s.alias_subshot, s.regist_no;",
       60},
      {"get_base_path_for_shot",
       [](CIndexDBbase& d) {
         // The names are matched with ilike and the note ShotData is excluded, so what is found is
         // a registration whose note holds a path.
         unsigned rs = 0, rss = 0;
         char diag[64], note[64];
         return d.get_base_path_for_shot("tkv", "Bolometer", 12340, 1, &rs, &rss, diag, 64, note,
                                         64);
       },
       0,
       "SELECT real_arcshot,real_subshot,note_name,diag_name FROM shot, etc, diag WHERE "
       "shot.note_id=etc.note_id AND etc.note_name <> 'ShotData' AND alias_arcshot=12340 AND "
       "alias_subshot=1 AND shot.diag_id=diag.diag_id AND diag.diag_name ilike 'Bolometer' AND "
       "shot.site_id=(SELECT site_id FROM site WHERE site_name ilike 'tkv') AND media_id=4 AND "
       "regist_no>0 ORDER BY regist_no;",
       60},
      {"get_retrieve_2",
       [](CIndexDBbase& d) {
         // Sends the same statement as get_retrieve, which finds two locations for these
         // arguments, yet this method answers -2. A shot for which it succeeds follows in a later
         // test.
         unsigned rs = 0;
         int rss = 0;
         char note[64];
         return d.get_retrieve_2(12345, 2, 10001, "tkv", 0, &rs, &rss, note, 64);
       },
       -2, "select * from retrieve(12345,2,10001,'tkv',0); ", 60},
  };
  for (const Golden& g : cases) {
    SCOPED_TRACE(g.name);
    // The record grows with each statement, so it is emptied to make the count below belong to
    // this case alone.
    db.calls.clear();
    EXPECT_EQ(g.call(db), g.want) << db.getErrorMessage();
    // Requires exactly one statement per lookup, and guards the access to the first record below.
    ASSERT_EQ(db.calls.size(), 1u);
    EXPECT_EQ(db.calls[0].sql, g.sql);
    EXPECT_EQ(db.calls[0].timeout, g.timeout);
  }
}

// Separates the two ways of getting no answer: an unknown key gives -2, or 0 from the methods that
// return an id or a maximum, while a failing database gives -1 or -9. Output arguments are
// compared with preset values to show that they are not written without a row.
TEST_F(IndexTest, lookups_tell_unknown_from_failed) {
  char name[INDEX_DB_NAME_BUFFER_SIZE] = "unchanged";
  EXPECT_EQ(db.get_site_id("nowhere"), -2);
  // This method returns the id it found, so 0 stands for an unknown site, where get_site_id uses
  // -2.
  EXPECT_EQ(db.get_site_name(999, name), 0);
  EXPECT_STREQ(name, "unchanged");
  // Site s owns the ids from (s - 1) * 10000 upwards: for site 2 the statement compares with 10000
  // and 20000, so for site 90 the base is 89 * 10000 = 890000.
  EXPECT_EQ(db.get_max_diag_id(90), 890000);  // empty block: its base
  EXPECT_EQ(db.get_max_regist_no(1, 1, 10001), 0);
  EXPECT_EQ(db.get_host_id_from_diag("Bolometer"), -1);  // recorded at two sites
  // Starts at 1 so that the 0 expected below must have been written by the call.
  int status = 1;
  int host = 0;
  // The name is used as a pattern without regard to case, and the stored spelling comes back:
  // "BOLO%" at site 1 finds "Bolometer" along with its host.
  EXPECT_EQ(db.get_diag_id_ilike("BOLO%", 1, &host, name, &status), 10001);
  EXPECT_STREQ(name, "Bolometer");
  EXPECT_EQ(host, 1);
  EXPECT_EQ(status, 0);
  int port = 7;
  EXPECT_EQ(db.get_ferryd_port("dm02", &port), -2);
  EXPECT_EQ(port, 7);
  char* h = nullptr;
  EXPECT_EQ(db.get_host_name(99, &h), -2);
  EXPECT_EQ(h, nullptr);
  CSecondaryItemInt none;
  // No parameter name was set, so there is nothing to look up and the answer is -2.
  EXPECT_EQ(db.get_env_scondary_item_int(none), -2);
  // The overload with names and the one with ids below ask for the same registration: dm02
  // corresponds to media 2 and the path to note 3.
  EXPECT_EQ(
      db.check_shot_index(12345, 2, "Bolometer", "127.0.0.1", "dm02", "tkv/Bolometer/12345/2"), 0);
  EXPECT_EQ(
      db.check_shot_index(12345, 2, "Bolometer", "127.0.0.1", "raid4", "tkv/Bolometer/12345/2"),
      -2);
  EXPECT_EQ(db.check_shot_index(12345, 2, 10001, 1, 2, 3), 0);
  EXPECT_EQ(db.check_shot_index(12345, 1, 10001), 0);
  EXPECT_EQ(db.check_shot_index(12345, 3, 10001), -2);
  EXPECT_EQ(db.check_shot_index_in_host(12345, 1, 10001, 2, 2), 0);  // regist_no 0 counts here
  EXPECT_EQ(db.check_shot_index_regist_no(12345, 2, 10001, 2), 0);
  // Registrations 1 and 2 exist for this sub-shot and 3 does not; the number must match exactly.
  EXPECT_EQ(db.check_real_index_regist_no(12345, 2, 10001, 3), -2);
  EXPECT_EQ(db.check_real_index_amt_regist_no(12345, 2, 10001, 2), 0);

  // This database accepts the connection, but the lookups on it fail. The codes must therefore
  // differ from the -2 of an unknown name.
  RecordingIndex bad("index_bad");
  ASSERT_EQ(bad.open(), 0);
  EXPECT_EQ(bad.get_site_id("tkv"), -1);
  EXPECT_EQ(bad.get_site_name(1, name), -1);
  EXPECT_EQ(bad.get_max_site_id(), -9);
  status = 1;
  EXPECT_EQ(bad.get_diag_id2("Bolometer", &status), -1);
  // The return value is only -1; the status argument carries the more precise -9.
  EXPECT_EQ(status, -9);
  EXPECT_EQ(bad.get_ferryd_port("dm01", &port), -9);
  EXPECT_EQ(bad.check_shot_index(12345, 1, 10001), -9);
  EXPECT_EQ(bad.get_max_diag_id(2), -9);
}

// A name that does not fit is an error, not a shortened copy: the call returns -1 and the buffer
// keeps its content.
TEST_F(IndexTest, names_longer_than_the_buffer_are_not_copied) {
  char buf[80];
  // Filling the buffer with one letter makes even a partial copy show in its first byte.
  std::memset(buf, 'k', sizeof buf);
  EXPECT_EQ(db.get_diag_name(10003, buf), -1);
  EXPECT_EQ(buf[0], 'k');
  EXPECT_EQ(db.get_diag_id_ilike("Spectrometer%", 1, nullptr, buf, nullptr), -1);
  EXPECT_EQ(buf[0], 'k');
  // Without a buffer there is nothing to copy, so the length of the name does not matter and the
  // id is returned.
  EXPECT_EQ(db.get_diag_id_ilike("Spectrometer%", 1, nullptr, nullptr, nullptr), 10003);
}

// Site names with quotes, comment marks or backslashes must work as plain text wherever they enter
// a statement. Names that exist give their id, and the others are simply unknown.
TEST_F(IndexTest, quoted_names_are_escaped_and_tables_stay_intact) {
  const struct {
    const char* site;
    int id;
  } cases[] = {
      {"O'Brien", 10},     {"x' OR '1'='1", -2}, {"a';DROP TABLE site;--", -2},
      {"back\\slash", 11}, {"dq\"site", 12},     {"tkv' --", -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.site);
    EXPECT_EQ(db.get_site_id(c.site), c.id);
    Calias_arc_shot_data* list = nullptr;
    int n = 0;
    // The same name is passed as an argument of a server function. It must stay one literal there,
    // so the call succeeds as a statement and finds no location.
    int rc = db.get_retrieve_to_wait(12345, 2, 10001, &list, &n, c.site, 1, 0);
    EXPECT_EQ(rc, -2);  // a site name is never code
    EXPECT_EQ(list, nullptr);
    // a site forms part of a table name: a quoted identifier of a table that does not exist
    EXPECT_EQ(db.get_retrieve_all_subshot(12345, 10001, &list, &n, c.site), -9);
  }
  dbtest::Admin admin;
  // The five sites are ids 1, 2, 10, 11 and 12. The count would change, or fail, had one of the
  // names above run as a statement.
  EXPECT_EQ(admin.count("SELECT count(*) FROM site"), 5);
  EXPECT_EQ(admin.count("SELECT count(*) FROM shot"), 7);
}

// Escaping depends on the connection and its encoding. When it cannot be done, the lookup has to
// stop before sending; an empty record of calls proves it.
TEST(IndexEscaping, nothing_is_sent_when_a_name_cannot_be_escaped) {
  // Never opened, so there is no connection to escape with.
  RecordingIndex closed;
  EXPECT_EQ(closed.get_site_id("tkv"), -1);
  Calias_arc_shot_data* list = nullptr;
  int n = 0;
  // The location query reports -9 for this, while the lookup by name above reports -1.
  EXPECT_EQ(closed.get_retrieve_all_subshot(12345, 10001, &list, &n, "tkv"), -9);
  EXPECT_TRUE(closed.calls.empty());
  RecordingIndex open;
  ASSERT_EQ(open.open(), 0);
  // The bytes e3 81 begin a three-byte UTF-8 character whose last byte is lacking. Taken as they
  // are, they could swallow the quote that follows the name.
  EXPECT_EQ(open.get_site_id("t\xe3\x81"), -1);  // cut multibyte character
  // The byte ff does not occur in valid UTF-8 at all.
  EXPECT_EQ(open.get_diag_id("\xff"), -1);
  EXPECT_TRUE(open.calls.empty());
}

// The number of columns decides how a record is filled: port, time-out and alias sub-shot come
// from the row where it has them, and otherwise from a default or from the arguments. The three
// queries below return rows of different width.
TEST_F(IndexTest, location_records_are_filled_from_their_columns) {
  Calias_arc_shot_data* list = nullptr;
  int n = 0;
  // Fatal, as the lines below index into the list. On success the caller owns the array and frees
  // it before the variable is used again.
  ASSERT_EQ(db.get_retrieve_to_wait(12345, 2, 10001, &list, &n, "tkv", 1, 0), 0);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(list[0].alias_subshot, 2u);
  EXPECT_EQ(list[0].real_arcshot, 12345u);
  EXPECT_STREQ(list[0].host, "127.0.0.1");
  EXPECT_STREQ(list[0].media, "dm01");
  EXPECT_STREQ(list[0].note, "tkv/Bolometer/12345/2");
  EXPECT_EQ(list[0].regist_no, 1);
  // 40 and 50 differ from the default of 30 seen further down, so these values must come from the
  // rows.
  EXPECT_EQ(list[0].retrieve_timeout, 40);
  EXPECT_STREQ(list[1].media, "dm02");
  EXPECT_EQ(list[1].retrieve_timeout, 50);
  delete[] list;
  // six columns: default time-out and no port
  ASSERT_EQ(db.get_retrieve(12345, 2, 10001, &list, &n, "tkv", 0), 0);
  EXPECT_EQ(list[1].retrieve_timeout, 30);
  EXPECT_EQ(list[1].port, 0);
  delete[] list;
  // eight columns: the alias sub-shot from the row
  ASSERT_EQ(db.get_retrieve_range_subshot(12345, 10001, &list, &n, "tkv", 1, -1), 0);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(list[0].alias_subshot, 1u);
  EXPECT_EQ(list[1].alias_subshot, 2u);
  EXPECT_EQ(list[2].alias_subshot, 2u);
  // Rows are sorted by alias sub-shot and then by regist_no, so the last record is the second
  // registration of sub-shot 2.
  EXPECT_EQ(list[2].regist_no, 2);
  EXPECT_EQ(list[2].retrieve_timeout, 50);
  delete[] list;
  // The pointer still holds the freed address. It must be null before the next call, or the check
  // that a failed query leaves it alone would prove nothing.
  list = nullptr;
  n = -5;
  EXPECT_EQ(db.get_retrieve_to_wait(99999, 1, 10001, &list, &n, "tkv", 1, 0), -2);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(n, -5);
}

TEST_F(IndexTest, base_path_and_second_registration_lookups) {
  unsigned rs = 0, rss = 0;
  char diag[64], note[64];
  // Both names are given in capitals and still match. The diagnostic comes back in its stored
  // spelling, so callers can build on the name that the tables use.
  ASSERT_EQ(db.get_base_path_for_shot("TKV", "BOLOMETER", 12340, 1, &rs, &rss, diag, 64, note, 64),
            0);
  EXPECT_EQ(rs, 12340u);
  EXPECT_EQ(rss, 1u);
  EXPECT_STREQ(diag, "Bolometer");
  EXPECT_STREQ(note, "tkv/Bolometer/12340/base");
  char small[4];
  // Outputs that are not wanted may be null. Unlike the name lookups above, this method shortens a
  // text to fit: a size of 4 leaves room for "Bol" and the terminating zero.
  ASSERT_EQ(db.get_base_path_for_shot("tkv", "Bolometer", 12340, 1, nullptr, nullptr, small, 4,
                                      nullptr, 0),
            0);
  EXPECT_STREQ(small, "Bol");
  // The shot itself exists, but it has no registration that meets the conditions of this
  // statement, so the answer is -2.
  EXPECT_EQ(db.get_base_path_for_shot("tkv", "Bolometer", 12345, 1, &rs, &rss, diag, 64, note, 64),
            -2);
  int rsub = 0;
  ASSERT_EQ(db.get_retrieve_2(12340, 1, 10001, "tkv", 0, &rs, &rsub, note, 64), 0);
  EXPECT_STREQ(note, "tkv/Bolometer/12340/base");
}

// Checks answers that arrive in the wrong form or too late. Neither may fill the outputs, which is
// why list and n are shared by the calls and compared at the end.
TEST(IndexBadShapes, wrong_column_counts_and_late_answers) {
  RecordingIndex bad("index_bad");
  ASSERT_EQ(bad.open(), 0);
  Calias_arc_shot_data* list = nullptr;
  int n = -1;
  // -99 stands for a wrong number of columns, apart from the -2 for no rows and the -9 for a
  // failed statement.
  EXPECT_EQ(bad.get_retrieve_to_wait(1, 1, 1, &list, &n, "tkv", 1, 0), -99);
  EXPECT_EQ(bad.get_retrieve(1, 1, 1, &list, &n, "tkv", 0), -99);
  unsigned rs = 0;
  int rss = 0;
  EXPECT_EQ(bad.get_retrieve_2(1, 1, 1, "tkv", 0, &rs, &rss, nullptr, 0), -99);
  auto t0 = std::chrono::steady_clock::now();
  // The wait is 0, so the client allows 0 + 1 = 1 second, and the answer of this database comes
  // later than that.
  EXPECT_EQ(bad.get_wretrieve_to_wait(1, 1, 1, &list, &n, "tkv", 0, 0, 0), -9);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(took, 15.0);  // generous: the code shows that the answer was not waited for
  // The method returns the general -9; only the last status tells that the time ran out.
  EXPECT_EQ(bad.getLastStatus(), -999);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(n, -1);
}

// The lookup starts before its row exists and must return once another connection has committed
// it. The same shot then serves to check the access log, which is written or not according to the
// argument before the wait.
TEST_F(IndexTest, waiting_lookup_returns_rows_committed_while_it_waits) {
  dbtest::Admin admin;
  // Removes what an interrupted run may have left: an existing row would end the wait at once, and
  // old log entries would spoil the counts.
  admin.one("DELETE FROM shot WHERE alias_arcshot=77777");
  admin.one("DELETE FROM access_log WHERE shot=77777");
  // The writer opens its own connection inside the thread, as one connection must not be used by
  // two threads at the same time.
  std::thread writer([] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    dbtest::Admin w;
    w.one("INSERT INTO shot VALUES (1, 77777, 1, 77777, 1, 10001, 1, 1, 2, 1)");
  });
  Calias_arc_shot_data* list = nullptr;
  int n = 0;
  // Taken after the thread has started, so part of its sleep of one second may already be over;
  // hence the lower bound of 0.8.
  auto t0 = std::chrono::steady_clock::now();
  int rc = db.get_retrieve_to_wait(77777, 1, 10001, &list, &n, "tkv", 1, 30);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Joined before the results are checked and before a fatal assertion can leave the test, since
  // destroying a thread that was not joined ends the program.
  writer.join();
  EXPECT_EQ(rc, 0) << db.getErrorMessage();
  EXPECT_EQ(n, 1);
  EXPECT_GT(took, 0.8);   // it waited for the row
  EXPECT_LT(took, 20.0);  // and came with the row, long before the wait of 30 s ended
  delete[] list;
  EXPECT_EQ(admin.count("SELECT count(*) FROM access_log WHERE shot=77777"), 0);  // alogOff 1
  // With 0 in place of the 1 the access is logged, so exactly one entry must appear. The row is
  // already there and no wait is needed.
  ASSERT_EQ(db.get_retrieve_to_wait(77777, 1, 10001, &list, &n, "tkv", 0, 0), 0);
  delete[] list;
  EXPECT_EQ(admin.count("SELECT count(*) FROM access_log WHERE shot=77777"), 1);
  // Other tests count the rows of shot, so the added one has to go again.
  admin.one("DELETE FROM shot WHERE alias_arcshot=77777");
  admin.one("DELETE FROM access_log WHERE shot=77777");
}

TEST(IndexTimeOuts, waits_near_the_limits_of_int_neither_overflow_nor_refuse) {
  RecordingIndex db;
  ASSERT_EQ(db.open(), 0);
  Calias_arc_shot_data* list = nullptr;
  int n = 0;
  // The server waits no longer than it has rows for; only the client's budget is at issue.
  EXPECT_EQ(db.get_retrieve_to_wait(12345, 2, 10001, &list, &n, "tkv", 1, 2147483647), 0);
  delete[] list;
  ASSERT_EQ(db.calls.size(), 1u);
  // The wait plus one would not fit into an int here, so the time-out stays at the largest value,
  // 2147483647, and does not turn negative.
  EXPECT_EQ(db.calls[0].timeout, 2147483647);
}

}  // namespace
