// Timing and metadata reads of the index client on the fixture shot 123456 (30-timing.sql):
// statements byte for byte, accepted shapes, the rows of DTS14 never returned.
#include <gtest/gtest.h>

#include <string>

#include "CDMODHostInfo.h"
#include "CIndexDBbase.h"
#include "CRDBres.h"
#include "recording_index.h"

namespace {

using dbtest::RecordingIndex;

// Every test gets its own client and session. The ASSERT in SetUp keeps the test body from running
// when the connection fails, so the bodies use db without asking again. They read the statements
// sent so far from db.calls, oldest first.
class TimingReads : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(db.open(), 0) << db.getErrorMessage(); }
  RecordingIndex db;
};

// GetValue can hand back a null pointer, from which a std::string must not be built. The marker
// text makes such a cell show up as an ordinary mismatch.
std::string value(CRDBres* r, int row, int col) {
  const char* v = r->GetValue(row, col);
  return v ? v : "(null)";
}

TEST_F(TimingReads, LinkRowOfAChannelRange) {
  // The channel goes in twice, as both ends of the range asked for: a link row fits when
  // startch<=2 and endch>=2, so it may cover more channels than the one wanted. The result belongs
  // to the caller, which deletes it after reading.
  CRDBres* r = db.get_DTS_information(38001, 123456, 1, 2, 2);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->status, 0);
  EXPECT_STREQ(r->getTableName(), "dtsinfo");
  ASSERT_EQ(r->GetLines(), 1);
  EXPECT_EQ(value(r, 0, 0), "VME-DTS");
  EXPECT_EQ(value(r, 0, 1), " DTS1.lab ");
  EXPECT_EQ(value(r, 0, 9), " PreSample 100 SampInterval 0 ");
  delete r;
  ASSERT_EQ(db.calls.size(), 1u);
  EXPECT_EQ(db.calls[0].sql,
            "select dtssource, dtshostid, dtsmoduleid, triggerch, clockch, userdefineclock, "
            "clocksource, internalclock, sampling, comment from dtsinfo where diag_id=38001 and "
            "arcshot=123456 and subshot<=1 and startch<=2 and endch>=2;");
  EXPECT_EQ(db.calls[0].timeout, 60);

  // The shot number goes through a signed 32-bit print: 4000000000 - 4294967296 = -294967296. No
  // row matches, which gives status -2 on a result object that still has to be deleted. The blank
  // at the end of the searched text makes sure that the number ends there.
  r = db.get_DTS_information(38001, 4000000000u, 1, 2, 2);  // printed signed, no row
  EXPECT_EQ(r->status, -2);
  EXPECT_EQ(r->GetLines(), 0);
  EXPECT_NE(db.calls.back().sql.find("arcshot=-294967296 "), std::string::npos);
  delete r;

  // Unlike the read above, this one wants the sub-shot to be equal, not merely at or below the one
  // given. It also appends startch and endch to the ten columns, so column 10 is the first channel
  // of the range.
  r = db.get_DTSinfo(38001, 123456, 1, 5);
  EXPECT_EQ(r->status, 0);
  EXPECT_EQ(r->GetFields(), 12);
  EXPECT_EQ(value(r, 0, 10), "5");
  delete r;
  EXPECT_EQ(db.calls.back().sql,
            "SELECT dtssource,dtshostid,dtsmoduleid,triggerch,clockch,userdefineclock,"
            "clocksource,internalclock,sampling,comment,startch,endch FROM dtsinfo WHERE "
            "diag_id=38001 AND arcshot=123456 AND subshot=1 AND startch<=5 AND endch>=5;");
}

TEST_F(TimingReads, ModuleRowsLeaveOutTheTimingDiagnostic) {
  CRDBres* r = db.get_DTS_parameters(123456, 1, 70031, "DMOD0");
  ASSERT_EQ(r->status, 0);
  EXPECT_STREQ(r->getTableName(), "dtstbl");
  ASSERT_EQ(r->GetLines(), 6);  // not DTS14's ch7, sub-shot 2's ch8, nor ch9 without trigger
  // Columns count from 0 in the order of the select list below: 0 is delaytime, 1 dvd_exp, 3 chno
  // and 6 mech_delay. Rows come by chno, so the sixth row is channel 6.
  EXPECT_EQ(value(r, 0, 0), "1200001000");
  EXPECT_EQ(value(r, 1, 6), "2000");
  EXPECT_EQ(value(r, 4, 1), "1000000000");
  EXPECT_EQ(value(r, 5, 3), "6");
  delete r;
  // The row statement is the second of two, because another statement goes out before it. A change
  // that adds or saves a statement moves the index used here.
  ASSERT_EQ(db.calls.size(), 2u);
  EXPECT_EQ(db.calls[1].sql,
            "select distinct delaytime,dvd_exp,dvd_mantissa,chno,delaytime_s,base_rate,"
            "mech_delay,delaylinepreset from dtstbl where shot=123456 and subshot<=1 and "
            "host_id=70031 and module_name='DMOD0' and trigger_select!=0 and diag_id!=38014 "
            "order by chno;");

  // The quote in the module name has to be doubled in the literal. Unescaped it would end the
  // string early and the statement would fail instead of finding its one row.
  r = db.get_DTS_parameters(123456, 1, 70034, "M'od");
  EXPECT_EQ(r->status, 0);
  EXPECT_EQ(r->GetLines(), 1);
  delete r;
  r = db.get_DTS_parameters(123456, 1, 70031, "DMOD9");
  EXPECT_EQ(r->status, -2);
  delete r;

  // The columns come from a select *, so the positions checked here follow the column order of the
  // table itself: adding or moving a column there shifts them. This read takes the host before the
  // shot, the reverse of get_DTS_parameters, and all of these are plain numbers that the compiler
  // won't tell apart.
  r = db.get_DTSTBL(70031, 123456, 1);
  ASSERT_EQ(r->status, 0);
  EXPECT_EQ(r->GetFields(), 34);
  EXPECT_EQ(r->GetLines(), 11);
  EXPECT_EQ(value(r, 0, 6), "DMOD0");
  EXPECT_EQ(value(r, 0, 2), "2024-05-01 10:20:30+09");
  delete r;
  EXPECT_EQ(db.calls.back().sql,
            "select distinct * from dtstbl where host_id=70031 and shot=123456 and subshot=1 "
            "and trigger_select!=0 and diag_id!=38014 order by ser_chno;");
  // The overload with a module name narrows the same read: 5 of the 11 rows of the host belong to
  // this module.
  r = db.get_DTSTBL(70031, "DMODSS0", 123456, 1);
  EXPECT_EQ(r->status, 0);
  EXPECT_EQ(r->GetLines(), 5);
  EXPECT_EQ(value(r, 0, 10), "50");
  delete r;
  EXPECT_EQ(db.calls.back().sql,
            "select distinct * from dtstbl where host_id=70031 and module_name='DMODSS0' and "
            "shot=123456 and subshot=1 and trigger_select!=0 and diag_id!=38014 order by "
            "ser_chno;");
}

TEST_F(TimingReads, ServerFunctionOfModuleChannels) {
  // Here the host goes in by name, not by number, and the selection is left to a function on the
  // server. The client sees just the eight columns it lists.
  CRDBres* r = db.get_dmod_diag_shot("DTS1.lab", "DMODSS0", 123456, 1);
  EXPECT_EQ(r->status, 0);
  EXPECT_EQ(r->GetFields(), 8);
  EXPECT_EQ(r->GetLines(), 5);
  delete r;
  EXPECT_EQ(db.calls.back().sql,
            "SELECT chno,delaytime,pulsewidth,repetitiontime,repetitioncount,trigger_select,"
            "dvd_exp,dvd_mantissa FROM retrieve_dtstbl_dmod_shot('DTS1.lab', 'DMODSS0', 123456, "
            "1);");
  // Both names carry a quote, so both arguments of the server function must be escaped for the row
  // to be found.
  r = db.get_dmod_diag_shot("O'Host.lab", "M'od", 123456, 1);
  EXPECT_EQ(r->status, 0);
  EXPECT_EQ(r->GetLines(), 1);
  delete r;
  r = db.get_dmod_diag_shot("nohost", "DMOD0", 123456, 1);
  EXPECT_EQ(r->status, -2);
  delete r;
}

TEST_F(TimingReads, IdentifiersAndRelationsNewestFirst) {
  CRDBres* r = db.get_gpid("timingdiag", 123456, 1);
  ASSERT_EQ(r->status, 0);
  ASSERT_EQ(r->GetLines(), 3);
  EXPECT_EQ(r->GetFields(), 8);
  // The last column tells the three matching rows apart, so these checks pin the order of the rows
  // and not just their number.
  EXPECT_EQ(value(r, 0, 7), "10.0/shot-sub");
  EXPECT_EQ(value(r, 1, 7), "10.0/shot");
  EXPECT_EQ(value(r, 2, 7), "10.0/any");
  delete r;
  r = db.get_relation("TimingDiag", 123456, 1);
  ASSERT_EQ(r->status, 0);
  ASSERT_EQ(r->GetLines(), 2);
  EXPECT_EQ(value(r, 0, 6), "B");
  EXPECT_EQ(value(r, 1, 6), "A");
  delete r;
  // A name without rows is a success with zero lines here, whereas the timing reads above answer
  // -2. Callers of this read have to look at GetLines as well as at the status.
  r = db.get_gpid("O'Diag", 1, 1);
  EXPECT_EQ(r->status, 0);
  EXPECT_EQ(r->GetLines(), 0);
  delete r;
}

TEST_F(TimingReads, LastChannel) {
  // Sorting by endch downwards puts the highest channel in the first row, which is the value
  // returned.
  EXPECT_EQ(db.get_DTS_Last_Channel(38001, 123456, 1), 15);
  EXPECT_EQ(db.calls.back().sql,
            "select endch from dtsinfo where diag_id=38001 and arcshot=123456 and subshot=1 "
            "order by endch desc;");
  // No row gives 0, and so does a client without a connection, so a caller can't tell the two
  // apart by the return value.
  EXPECT_EQ(db.get_DTS_Last_Channel(38001, 123456, 2), 0);
}

TEST_F(TimingReads, TimingHostByAddressPrefixOrShortName) {
  // A null sql means that just the returned id is compared. The dot put after a short name keeps
  // dts1 from matching dts10.lab: the pattern is 'dts1.%'. A name that already ends in a dot gets
  // no second one. A full address is compared for equality, so the beginning of one, like 10.1.0,
  // finds nothing.
  struct {
    const char* text;
    int want;
    const char* sql;
  } cases[] = {
      {"dts1", 70031, "select host_id from host where lower(host_name) like lower('dts1.%');"},
      {"DTS10", 70032, nullptr},
      {"dts", -1, nullptr},
      {"DTS1.", 70031, "select host_id from host where lower(host_name) like lower('DTS1.%');"},
      {"dts10.lab", 70032, nullptr},
      {"10.1.0.10", 70032, "select host_id from host where host_address = '10.1.0.10';"},
      {"10.1.0", -1, nullptr},
      {"o'host", 70034, "select host_id from host where lower(host_name) like lower('o''host.%');"},
      {"nohost", -1, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Without this the fixed index 1 below would point at a statement of an earlier case.
    db.calls.clear();
    EXPECT_EQ(db.get_DTS_HostID(c.text), c.want);
    if (c.sql) {
      ASSERT_EQ(db.calls.size(), 3u);  // begin, the statement, commit
      EXPECT_EQ(db.calls[1].sql, c.sql);
    }
  }
  // The lookup runs in a transaction of its own, so the last call is the commit and the statement
  // is the one before it.
  EXPECT_EQ(db.get_DTS_CAMACID("CamacCrate"), 70035);
  EXPECT_EQ(db.calls[db.calls.size() - 2].sql,
            "select host_id from diag where diag_name = 'CamacCrate';");
  EXPECT_EQ(db.get_DTS_CAMACID("O'Diag"), -1);
  EXPECT_EQ(db.get_DTS_HostID(nullptr), -1);
}

TEST_F(TimingReads, TimingEnvironmentRecords) {
  CDMODHostInfo* list = nullptr;
  int count = -1;
  // The call allocates the array and reports its length through count; the caller releases it with
  // delete[]. Rows come by ch_order, which makes the positions in the list predictable.
  ASSERT_EQ(db.get_dtsenv("TimingDiag", &list, &count), 0);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(list[0].hostname, "DTS1.lab");
  EXPECT_STREQ(list[0].password, "env-secret-1");
  EXPECT_STREQ(list[0].modulename, "DMODSS0");
  // The arrays count from 0 and the columns from 1: chdiagname[7] is filled from ch8diagname and
  // dvddiagname[5] from dvd6diagname. Nothing in the select list feeds extra, which must still
  // read as an empty string.
  EXPECT_STREQ(list[0].chdiagname[0], "TimingDiag");
  EXPECT_STREQ(list[0].chdiagname[1], "");
  EXPECT_EQ(std::string(list[0].chdiagname[7]), std::string(63, 'x'));
  EXPECT_STREQ(list[0].dvddiagname[5], "last");
  EXPECT_STREQ(list[0].extra[0], "");
  EXPECT_STREQ(list[1].hostname, "dts10.lab");
  EXPECT_STREQ(list[1].dvddiagname[5], "V6");
  delete[] list;
  EXPECT_EQ(db.calls.back().sql,
            "SELECT  hostname,password,modulename,ch1diagname,ch2diagname,ch3diagname,"
            "ch4diagname,ch5diagname,ch6diagname,ch7diagname,ch8diagname,dvd1diagname,"
            "dvd2diagname,dvd3diagname,dvd4diagname,dvd5diagname,dvd6diagname,diag_name FROM "
            "dtsenv WHERE diag_name='TimingDiag' ORDER BY ch_order;");

  list = nullptr;
  ASSERT_EQ(db.get_dtsenv("O'Diag", &list, &count), 0);
  EXPECT_STREQ(list[0].modulename, "M'od");
  delete[] list;
  // Starting from 5 shows that the call itself sets the count to 0 when it finds nothing.
  count = 5;
  EXPECT_EQ(db.get_dtsenv("Nothing", &list, &count), -2);
  EXPECT_EQ(count, 0);
}

// A client that answers every statement with a result of another shape.
class OtherShape : public RecordingIndex {
 public:
  // Both reads under test find their rows through these lower-case texts. They get two columns
  // where ten and eight are expected, while other statements pass through unchanged. The qualified
  // call goes straight to the base class; a plain one would call this method again without end.
  pg_result* ExecSql(const char* sql) override {
    std::string s(sql);
    if (s.find("from dtsinfo") != std::string::npos || s.find("from dtstbl") != std::string::npos)
      return RecordingIndex::ExecSql("select 1, 2 union select 3, 4;");
    return RecordingIndex::ExecSql(sql);
  }
};

TEST(TimingReadShape, RowsOfAnotherWidthAreRefused) {
  OtherShape db;
  ASSERT_EQ(db.open(), 0);
  CRDBres* r = db.get_DTS_information(38001, 123456, 1, 2, 2);
  EXPECT_EQ(r->status, -2);
  EXPECT_EQ(r->GetLines(), 0);  // released
  delete r;
  r = db.get_DTS_parameters(123456, 1, 70031, "DMOD0");
  EXPECT_EQ(r->status, -2);
  delete r;
}

// The client is not opened here. The reads still return an object to delete, with status -1, or -9
// from the server function call, so callers may look at the status without a null check.
TEST(TimingReadClosed, NothingIsSentWithoutAConnection) {
  RecordingIndex db;
  CRDBres* reads[] = {db.get_DTS_information(1, 1, 1, 1, 1),
                      db.get_DTSinfo(1, 1, 1, 1),
                      db.get_DTS_parameters(1, 1, 1, "m"),
                      db.get_DTSTBL(1, 1, 1),
                      db.get_DTSTBL(1, "m", 1, 1),
                      db.get_gpid("d", 1, 1),
                      db.get_relation("d", 1, 1)};
  for (CRDBres* r : reads) {
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->status, -1);
    delete r;
  }
  CRDBres* r = db.get_dmod_diag_shot("h", "m", 1, 1);
  EXPECT_EQ(r->status, -9);
  delete r;
  EXPECT_EQ(db.get_DTS_Last_Channel(1, 1, 1), 0);
  EXPECT_EQ(db.get_DTS_HostID("dts1"), -1);
  EXPECT_EQ(db.get_DTS_CAMACID("d"), -1);
  int count = 3;
  CDMODHostInfo* list = nullptr;
  EXPECT_LT(db.get_dtsenv("d", &list, &count), 0);
  EXPECT_EQ(count, 0);
  // Attempts to begin or roll back may be recorded, but no read or commit. rfind with position 0
  // tests whether the text starts with the word.
  for (const auto& c : db.calls)
    EXPECT_TRUE(c.sql.rfind("START", 0) == 0 || c.sql.rfind("ROLLBACK", 0) == 0) << c.sql;
}

}  // namespace
