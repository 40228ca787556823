// Versioned reads and shot-history reads of the setup client on the fixture.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CSetupDBComm.h"
#include "recording_setup.h"

namespace {

using dbtest::RecordingSetup;

// Runs the setup client's reads against the fixture database and compares the exact SQL text sent,
// the result's status, table label and rows with literal expectations. Two tests walk a table of
// cases, each holding a callable that returns a heap-allocated result which the loop then owns.
// The client records a statement before passing it on, so a statement counts as sent even when no
// connection exists. Reading the record through sent() also empties it, so it has to be read or
// cleared between calls. Every test gets its own connected client, and three of them close it to
// pin down the failure statuses.
std::string firstColumn(CRDBres* r) {
  std::string out;
  for (int i = 0; r && i < r->GetLines(); ++i) {
    if (i) out += ',';
    out += r->GetValue(i, 0);
  }
  return out;
}

// One read and what it must produce. An empty sql means that the call has to stop before sending
// anything. In these tables status 0 is success, -2 an unacceptable number of rows, -9 a failed
// statement and -12 a type that is not in the table.
struct ReadCase {
  const char* name;
  // Takes the base class, yet statements are still recorded because ExecSql is virtual and the
  // recording client overrides it.
  std::function<CRDBres*(CSetupDBComm&)> call;
  std::string sql;
  int status;
  // Null and "" are different expectations: front end type 4 leaves no label, while type -1 leaves
  // an empty one.
  const char* label;  // null: none
  int lines;
  std::string rows;  // first column of each row
};

// Common start of the front-end statements. It ends without a comma, so a case can append either
// ",n_station,..." or " FROM ..." directly, as the type -1 case does.
const char kDfeColumns[] =
    "SELECT dfe_id,n_history,update_time,dfe_name,belong_diag_id,work_host_id,total_channel,"
    "dfe_type,active,n_module,module_id,module_n_history,module_type";
const char kModuleColumns[] =
    "SELECT module_id,n_history,update_time,module_name,module_group,module_type,belong_dfe_id,"
    "active,priority,dts_source,dts_host_id,dts_module_id,dts_trigger_channel,clk_source,"
    "clk_host_id,clk_module_id,dts_clock_channel,dts_user_defined_clock,n_act_chan,n_chan,"
    "channel_id,channel_n_history,channel_type";
// Channel type 1 follows this list with " FROM" at once, while type 4 first adds
// ",ch_gain,ch_filter".
const char kChannelColumns[] =
    "SELECT channel_id,n_history,update_time,channel_type,belong_module_id,n_chan,signal_name,"
    "io_type_channel,value_len";

class SetupTest : public ::testing::Test {
 protected:
  // A fatal assertion here makes gtest skip the test body, so no test runs its reads on a client
  // that failed to connect.
  void SetUp() override { ASSERT_EQ(db.connect(), 0) << db.getErrorMessage(); }
  RecordingSetup db;
};

// A versioned read accepts exactly one row: front end 6 has two, so the result carries -2 and no
// lines, just as diagnostic 101 does for the absent version 9. The lists from DiagRoot may have
// several rows but not zero.
TEST_F(SetupTest, versioned_reads_send_their_statements_and_check_the_shape) {
  // The last case shows the escaping: each quote in x' OR '1'='1 is doubled, so the server sees
  // one long site name, finds no such site and the read ends with -2. Front end type 4 expects
  // empty SQL because it is refused before sending, whereas type -1 is sent with no table name and
  // fails on the server with -9.
  const ReadCase cases[] = {
      {"diagnostic", [](CSetupDBComm& d) { return d.get_diag_setup(101, 2); },
       "SELECT diag_id,n_history,update_time,diag_name,host_id,active,total_module,"
       "total_channel,n_dfe,dfe_id,dfe_n_history,dfe_type FROM diagnostics  WHERE diag_id=101 "
       "and n_history=2;",
       0, "diagnostics", 1, "101"},
      {"diagnostic without the version", [](CSetupDBComm& d) { return d.get_diag_setup(101, 9); },
       "SELECT diag_id,n_history,update_time,diag_name,host_id,active,total_module,"
       "total_channel,n_dfe,dfe_id,dfe_n_history,dfe_type FROM diagnostics  WHERE diag_id=101 "
       "and n_history=9;",
       -2, "diagnostics", 0, ""},
      {"front end of type 2", [](CSetupDBComm& d) { return d.get_dfe_setup(5, 1, 2); },
       std::string(kDfeColumns) +
           ",n_station,station_name,external_interval FROM WESTATION  WHERE dfe_id=5 and "
           "n_history=1;",
       0, "WESTATION", 1, "5"},
      {"front end with two rows", [](CSetupDBComm& d) { return d.get_dfe_setup(6, 1, 2); },
       std::string(kDfeColumns) +
           ",n_station,station_name,external_interval FROM WESTATION  WHERE dfe_id=6 and "
           "n_history=1;",
       -2, "WESTATION", 0, ""},
      {"front end type not in the table", [](CSetupDBComm& d) { return d.get_dfe_setup(5, 1, 4); },
       "", -12, nullptr, 0, ""},
      {"front end type -1", [](CSetupDBComm& d) { return d.get_dfe_setup(5, 1, -1); },
       std::string(kDfeColumns) + " FROM   WHERE dfe_id=5 and n_history=1;", -9, "", 0, ""},
      {"module of type 1", [](CSetupDBComm& d) { return d.get_module_setup(7, 1, 1); },
       std::string(kModuleColumns) +
           ",crate_number,station_number,width,clock_speed,ext_int_clock,digitizing_mode,"
           "clock_Output_Control,in_Polarity_Stop,in_Polarity_Start,in_Polarity_Clock,pTS,"
           "memory_size FROM ModuleAurora14  WHERE module_id=7 and n_history=1;",
       0, "ModuleAurora14", 1, "7"},
      {"module with blanks in its columns",
       [](CSetupDBComm& d) { return d.get_module_setup(7, 1, 101); },
       std::string(kModuleColumns) +
           ",device_number,segment_size,measure_mode,trigger_source,trigger_edge,"
           "samp_num_per_ch,pret_num_per_ch, samp_timebase,ext_samp_timebase,ext_clk_source,"
           "samp_interval,samp_clk_edge,onboaed_mem_size, connect1_from,connect1_to,"
           "connect2_from,connect2_to,samp_clk_delay FROM ModulePXI6133  WHERE module_id=7 and "
           "n_history=1;",
       -9, "ModulePXI6133", 0, ""},
      {"channel of type 4", [](CSetupDBComm& d) { return d.get_channel_setup(8, 1, 4); },
       std::string(kChannelColumns) +
           ",ch_gain,ch_filter FROM ChannelSEGADC  WHERE channel_id=8 and n_history=1;",
       0, "ChannelSEGADC", 1, "8"},
      {"channel type without extra columns",
       [](CSetupDBComm& d) { return d.get_channel_setup(8, 1, 1); },
       std::string(kChannelColumns) + " FROM ChannelAurora14  WHERE channel_id=8 and n_history=1;",
       -9, "ChannelAurora14", 0, ""},
      {"listed diagnostics", [](CSetupDBComm& d) { return d.get_diags_in_diagroot(); },
       "SELECT r.diag_name,r.diag_id,r.site_id FROM DiagRoot r, diag d WHERE "
       "r.diag_id=d.diag_id AND d.host_id!=0 ORDER BY diag_name;",
       0, "DiagRoot", 3, "Alpha,Alpha,Zeta"},
      {"listed diagnostics of a site id",
       [](CSetupDBComm& d) { return d.get_diags_in_diagroot(2); },
       "SELECT r.diag_name,r.diag_id,r.site_id FROM DiagRoot r, diag d WHERE "
       "r.diag_id=d.diag_id AND d.host_id!=0 AND r.site_id=2;",
       0, "DiagRoot", 1, "Alpha"},
      {"listed diagnostics of a site name",
       [](CSetupDBComm& d) { return d.get_diags_in_diagroot("lhd"); },
       "SELECT r.diag_name,r.diag_id,r.site_id FROM DiagRoot r, diag d WHERE "
       "r.diag_id=d.diag_id AND d.host_id!=0 AND r.site_id=(SELECT site_id FROM site WHERE "
       "site_name = 'lhd');",
       0, "DiagRoot", 1, "Alpha"},
      {"listed diagnostics of no site",
       [](CSetupDBComm& d) { return d.get_diags_in_diagroot("x' OR '1'='1"); },
       "SELECT r.diag_name,r.diag_id,r.site_id FROM DiagRoot r, diag d WHERE "
       "r.diag_id=d.diag_id AND d.host_id!=0 AND r.site_id=(SELECT site_id FROM site WHERE "
       "site_name = 'x'' OR ''1''=''1');",
       -2, "DiagRoot", 0, ""},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The caller owns the returned result, so the pointer frees it even when an assertion leaves
    // the loop early.
    std::unique_ptr<CRDBres> r(c.call(db));
    // Must follow the call directly: it returns what this case sent and clears the record for the
    // next one.
    EXPECT_EQ(db.sent(), c.sql);
    // Fatal because the lines below dereference the result; it ends the whole test, so the
    // remaining cases do not run.
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->status, c.status) << db.getErrorMessage();
    // EXPECT_STREQ would tell null from "" too, but c.label being null means that the table name
    // itself has to be a null pointer.
    if (c.label) {
      EXPECT_STREQ(r->getTableName(), c.label);
    } else {
      EXPECT_EQ(r->getTableName(), nullptr);
    }
    // Checked for failures as well, since a rejected result must not expose rows: the front end
    // with two rows still reports 0 lines.
    EXPECT_EQ(r->GetLines(), c.lines);
    EXPECT_EQ(firstColumn(r.get()), c.rows);
  }
}

// Unlike the versioned reads, these accept more than one row: shot 1000 of Alpha at site id 1
// gives two lines with status 0. An empty answer is still -2. The demodulator and camera reads set
// no table label, even on success.
TEST_F(SetupTest, shot_history_and_other_reads_keep_rows_of_a_wrong_shape) {
  const ReadCase cases[] = {
      {"history", [](CSetupDBComm& d) { return d.get_shothistory("Alpha", 1000u, 1u); },
       "SELECT shot_number,sub_shot,diag_id,n_history,number_fixed,occured_time FROM shothistory "
       "WHERE diag_id = (SELECT diag_id FROM diag WHERE diag_name='O''Neil') and shot_number=1000 "
       "and sub_shot=1 and number_fixed=1  order by occured_time DESC;",
       0, "shothistory", 1, "1000"},
      {"history at a site name",
       [](CSetupDBComm& d) { return d.get_shothistory("Alpha", "lhd", 1000u, 1u); },
       "SELECT shot_number,sub_shot,diag_id,n_history,number_fixed,occured_time FROM shothistory "
       "WHERE diag_id = (SELECT diag_id FROM diag WHERE diag_name='Alpha' AND site_id = (SELECT "
       "site_id FROM site WHERE site_name='lhd') ) AND shot_number=1000 AND sub_shot=1 AND "
       "number_fixed=1  ORDER BY occured_time DESC;",
       0, "shothistory", 1, "1000"},
      {"history at a site id",
       [](CSetupDBComm& d) { return d.get_shothistory("Alpha", 1, 1000u, 1u); },
       "SELECT shot_number,sub_shot,diag_id,n_history,number_fixed,occured_time FROM shothistory "
       "WHERE diag_id = (SELECT diag_id FROM diag WHERE diag_name='Alpha' AND site_id = 1) AND "
       "shot_number=1000 AND sub_shot=1 AND number_fixed=1  ORDER BY occured_time DESC;",
       0, "shothistory", 2, "1000,1000"},
      {"history not fixed",
       [](CSetupDBComm& d) { return d.get_shothistory("Alpha", 1, 1001u, 1u); },
       "SELECT shot_number,sub_shot,diag_id,n_history,number_fixed,occured_time FROM shothistory "
       "WHERE diag_id = (SELECT diag_id FROM diag WHERE diag_name='Alpha' AND site_id = 1) AND "
       "shot_number=1001 AND sub_shot=1 AND number_fixed=1  ORDER BY occured_time DESC;",
       -2, "shothistory", 0, ""},
      {"history without time",
       [](CSetupDBComm& d) { return d.get_shothistory_without_time("Zeta"); },
       "SELECT shot_number,sub_shot,diag_id,n_history FROM shothistory WHERE diag_id = (SELECT "
       "diag_id FROM diag WHERE diag_name='Zeta') and number_fixed = 1 order by shot_number "
       "ASC,sub_shot ASC;",
       -2, "shothistory", 0, ""},
      {"history without time at a site",
       [](CSetupDBComm& d) { return d.get_shothistory_without_time("Alpha", "tkv"); },
       "SELECT shot_number,sub_shot,diag_id,n_history FROM shothistory WHERE diag_id = (SELECT "
       "diag_id FROM diag WHERE diag_name='Alpha' AND site_id = (SELECT site_id FROM site WHERE "
       "site_name='tkv') ) AND number_fixed = 1 ORDER BY shot_number ASC,sub_shot ASC;",
       0, "shothistory", 2, "1000,1000"},
      {"demodulators", [](CSetupDBComm& d) { return d.get_dmod_diag_shot("Alpha", 1000u, 1u); },
       "SELECT host,mod FROM retrieve_dmod_diag_shot('Alpha', 1000, 1);", 0, nullptr, 1,
       "DTS1.lab"},
      {"no demodulator", [](CSetupDBComm& d) { return d.get_dmod_diag_shot("Zeta", 1000u, 1u); },
       "SELECT host,mod FROM retrieve_dmod_diag_shot('Zeta', 1000, 1);", -2, nullptr, 0, ""},
      {"camera", [](CSetupDBComm& d) { return d.get_gige_camera(1); },
       "SELECT * from GigE_Camera where camera_id=1;", 0, nullptr, 1, "1"},
  };
  for (const ReadCase& c0 : cases) {
    // The table is const, so a copy is taken whose callable can be replaced for the first case.
    ReadCase c = c0;
    SCOPED_TRACE(c.name);
    // The first case reads the diagnostic with a quote in its name.
    if (std::string(c.name) == "history") {
      // The expected SQL of this case contains 'O''Neil', so the call has to ask for O'Neil rather
      // than the Alpha named in the table.
      c.call = [](CSetupDBComm& d) { return d.get_shothistory("O'Neil", 1000u, 1u); };
    }
    std::unique_ptr<CRDBres> r(c.call(db));
    EXPECT_EQ(db.sent(), c.sql);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->status, c.status) << db.getErrorMessage();
    if (c.label) {
      EXPECT_STREQ(r->getTableName(), c.label);
    } else {
      EXPECT_EQ(r->getTableName(), nullptr);
    }
    EXPECT_EQ(r->GetLines(), c.lines);
    EXPECT_EQ(firstColumn(r.get()), c.rows);
  }
  // Closing comes after the loop, because the cases above need the live connection.
  db.Close();
  std::unique_ptr<CRDBres> closed(db.get_shothistory("Alpha", 1000u, 1u));
  EXPECT_EQ(closed->status, -9);  // sent without a connection test
}

// Each call returns a status and writes its value through the pointer. The variable is preset to
// -5, a value none of these reads yields, so an unwanted write shows up.
TEST_F(SetupTest, single_values_need_one_non_null_value) {
  int v = -5;
  EXPECT_EQ(db.get_last_diag_history(101, &v), 0);
  EXPECT_EQ(db.sent(), "SELECT max(n_history) FROM diagnostics WHERE diag_id=101;");
  EXPECT_EQ(v, 2);
  // Reads the active flag of the newest version only. The variable still holds 2 from the call
  // before, so the 0 below proves that it was written.
  EXPECT_EQ(db.get_now_diag_state(101, &v), 0);
  EXPECT_EQ(db.sent(),
            "SELECT active FROM diagnostics WHERE diag_id=101 AND n_history=(SELECT n_history "
            "FROM diagnostics WHERE diag_id=101 order by n_history desc limit 1);");
  EXPECT_EQ(v, 0);
  EXPECT_EQ(db.get_shot_diag_history(1000, 1, 201, &v), 0);
  EXPECT_EQ(db.sent(),
            "SELECT max(n_history) FROM shothistory WHERE shot_number=1000 and sub_shot=1 and "
            "diag_id=201;");
  EXPECT_EQ(v, 3);
  v = -5;
  EXPECT_EQ(db.get_last_diag_history(999, &v), -2);  // max of nothing is NULL
  // Fails by another route than the max() query: the inner select finds no version, so the outer
  // one returns no row at all.
  EXPECT_EQ(db.get_now_diag_state(999, &v), -2);
  // A failed read must leave the caller's variable as it was.
  EXPECT_EQ(v, -5);
  db.Close();
  // Drops the two statements recorded for diagnostic 999, so that the final check for an empty
  // record covers only calls made after closing.
  db.sent();
  // These reads test the connection first and return -1 without sending, whereas get_shothistory
  // goes on to send and reports -9.
  EXPECT_EQ(db.get_shot_diag_history(1000, 1, 201, &v), -1);
  std::unique_ptr<CRDBres> r(db.get_diag_setup(101, 1));
  EXPECT_EQ(r->status, -1);
  r.reset(db.get_module_setup(7, 1, 4242));
  EXPECT_EQ(r->status, -1);
  // This read takes a text too, but it also stops at the connection test, so it does not belong
  // with the reads of the next test.
  r.reset(db.get_diags_in_diagroot("tkv"));
  EXPECT_EQ(r->status, -1);
  EXPECT_EQ(db.sent(), "");
  EXPECT_EQ(v, -5);
}

// Without a connection the reads that escape their texts still form their statements and
// keep why they failed and what they were, as every other failed statement does.
TEST_F(SetupTest, reads_with_texts_keep_their_error_and_statement_without_a_connection) {
  // The quote makes escaping visible: Al'pha has to appear as 'Al''pha'. Calls that take only a
  // site receive this same text as the site name, so one check fits every case.
  char diag[] = "Al'pha";
  char site[] = "tkv";
  // Frees the result after reading its status. A null result becomes 1, which cannot pass for the
  // expected -9.
  auto status = [](CRDBres* r) {
    int s = r ? r->status : 1;
    delete r;
    return s;
  };
  std::vector<std::string> strings;
  std::vector<CModListItem*> modules;
  std::vector<CAPVmodule*> apvs;
  char b[6][64];
  // Wraps calls of differing signatures as functions returning int, so one loop can check them
  // all. The lambdas capture by reference, so the texts, vectors and buffers above have to outlive
  // the loop.
  const struct {
    const char* name;
    std::function<int()> call;
  } cases[] = {
      {"shot history", [&] { return status(db.get_shothistory(diag, 1u, 2u)); }},
      {"shot history at a site", [&] { return status(db.get_shothistory(diag, site, 1u, 2u)); }},
      {"shot history at a site id", [&] { return status(db.get_shothistory(diag, 1, 1u, 2u)); }},
      {"history without time", [&] { return status(db.get_shothistory_without_time(diag)); }},
      {"history without time at a site",
       [&] { return status(db.get_shothistory_without_time(diag, site)); }},
      {"demodulators of a shot", [&] { return status(db.get_dmod_diag_shot(diag, 1u, 2u)); }},
      {"base attribute",
       [&] {
         // Only the returned status matters; the test never reads these outputs.
         int d, h;
         return db.get_diag_base_attribute(diag, &d, &h);
       }},
      {"base attribute at a site",
       [&] {
         int d, h;
         return db.get_diag_base_attribute(diag, site, &d, &h);
       }},
      {"base attribute at a site id",
       [&] {
         int d, h;
         return db.get_diag_base_attribute(diag, 1, &d, &h);
       }},
      {"module list", [&] { return db.get_module_list(diag, site, modules); }},
      {"module list of a site", [&] { return db.get_module_list_in_site(diag, modules); }},
      {"APV modules", [&] { return db.get_apv_modules_in_diag(diag, apvs); }},
      {"demodulators of a site", [&] { return db.retrieve_dmod_in_site(diag, &strings); }},
      {"module by keys",
       [&] { return db.find_module_in_diag(diag, "", "", b[0], b[1], b[2], b[3], b[4], b[5]); }},
  };
  db.Close();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Called only to empty the record, so that calls[0] below belongs to this case.
    db.sent();
    EXPECT_EQ(c.call(), -9);
    // Fatal because calls[0] is read next. The record is inspected directly here, as sent() would
    // clear it.
    ASSERT_EQ(db.calls.size(), 1u);
    EXPECT_STREQ(db.getErrorMessage(), " PGconn is NULL.");
    // The client has to remember the failed statement exactly as it was formed, although no server
    // ever received it.
    EXPECT_EQ(db.getErrorSql(), db.calls[0]);
    EXPECT_NE(db.calls[0].find("'Al''pha'"), std::string::npos) << db.calls[0];
  }
  // The output lists are shared by the cases, so one check at the end shows that no failed read
  // added an entry.
  EXPECT_TRUE(strings.empty());
  EXPECT_TRUE(modules.empty());
  EXPECT_TRUE(apvs.empty());
}

}  // namespace
