// Lookups, lists, registrations, removals and maintenance statements of the setup client on
// its own write database (setup_w), restored before each test.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CSetupDBComm.h"
#include "CSetupItems.h"
#include "session_killer.h"
#include "setup_w_fixture.h"

namespace {

using dbtest::RecordingSetup;

using SetupListTest = dbtest::SetupWriteTest;

// The list calls append objects that the caller owns. This frees them and empties the vector, so
// that the same vector can take the next list without dangling pointers.
template <typename T>
void clear(std::vector<T*>& v) {
  for (T* p : v) delete p;
  v.clear();
}
// Texts are arrays and need delete[]. For a vector of char* overload resolution prefers this plain
// function to the template, whose single-object delete would be undefined behaviour here.
void clear(std::vector<char*>& v) {
  for (char* p : v) delete[] p;
  v.clear();
}

// Reading ends after eight digits, so whatever follows them does not matter: "12345678zz" gives
// 0x12345678. A character that is no hex digit within the first eight makes the whole result 0, as
// in "12g" and in "0x10", where the x counts as such a character.
TEST(APVadjustmentTest, hex_texts_read_at_most_eight_digits) {
  struct Case {
    const char* text;
    uint32_t want;
  } cases[] = {{"1A", 26},
               {"ffffffff", 4294967295u},
               {"0x10", 0},
               {"", 0},
               {nullptr, 0},
               {"123456789", 0x12345678},
               {"12g", 0},
               {"12345678zz", 0x12345678},
               {"DeadBeef", 0xdeadbeef}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(CAPVadjustment::hexToInt(c.text), c.want);
  }
  CAPVadjustment a("1A", "ff");
  EXPECT_EQ(a.address, 26u);
  EXPECT_EQ(a.value, 255u);
  CModListItem m;
  EXPECT_EQ(m.active, 1);
  EXPECT_EQ(m.site_name, nullptr);
  CModListItem m2("tkv", "Alpha", "m", "T", nullptr, "o2", 4, 9, 0);
  EXPECT_EQ(m2.module_group, 0);
  EXPECT_EQ(m2.extra, 9);
  // A null option stays a null pointer and does not become an empty text, so users of the item
  // must test it before reading.
  EXPECT_EQ(m2.option1, nullptr);
  EXPECT_STREQ(m2.option2, "o2");
}

// One lookup: want is the return code, id the expected output (-7 where the call must leave it
// alone), and a null sql means that the statement is not compared.
struct LookupCase {
  const char* name;
  std::function<int(CSetupDBComm&, int*)> call;
  int want;
  int id;
  const char* sql;
};

// One matching row gives 0 and the id; no row and several rows both give -2. The short host name
// is searched as a pattern with ".%" added, so "Store2" finds Store2.lab, while "store1" fits two
// domains and fails. An underscore in the name is escaped to match only itself: E'stor\\_1.%' is
// the pattern stor\_1.%, which does not fit store1.
TEST_F(SetupListTest, lookups_by_name_need_exactly_one_row) {
  const LookupCase cases[] = {
      {"site", [](CSetupDBComm& d, int* id) { return d.get_site_id("lhd", id); }, 0, 2,
       "SELECT site_id FROM site WHERE site_name='lhd';"},
      {"no site", [](CSetupDBComm& d, int* id) { return d.get_site_id("x' OR '1'='1", id); }, -2,
       -7, "SELECT site_id FROM site WHERE site_name='x'' OR ''1''=''1';"},
      {"host any case", [](CSetupDBComm& d, int* id) { return d.get_host_id("STORE2.LAB", id); }, 0,
       2, "SELECT host_id,host_name FROM host WHERE lower(host_name)=lower('STORE2.LAB');"},
      {"host with domain", [](CSetupDBComm& d, int* id) { return d.get_host_id_l("Store2", id); },
       0, 2, "SELECT host_id,host_name FROM host WHERE lower(host_name) like lower('Store2.%');"},
      {"host with two domains",
       [](CSetupDBComm& d, int* id) { return d.get_host_id_l("store1", id); }, -2, -7, nullptr},
      {"host pattern characters",
       [](CSetupDBComm& d, int* id) { return d.get_host_id_l("stor_1", id); }, -2, -7,
       "SELECT host_id,host_name FROM host WHERE lower(host_name) like lower( E'stor\\\\_1.%');"},
      {"diag in DiagRoot", [](CSetupDBComm& d, int* id) { return d.get_diag_id("Beta", id); }, 0,
       102, "SELECT diag_id FROM diagroot WHERE diag_name='Beta';"},
      {"diag at a site name",
       [](CSetupDBComm& d, int* id) { return d.get_diag_id("Alpha", "tkv", id); }, 0, 101,
       "SELECT diag_id FROM diagroot,site WHERE diag_name='Alpha' and "
       "diagroot.site_id=site.site_id and site_name='tkv';"},
      {"diag at a site id", [](CSetupDBComm& d, int* id) { return d.get_diag_id("Gamma", 1, id); },
       -2, -7, "SELECT diag_id FROM diagroot WHERE diag_name='Gamma' and site_id=1;"},
      {"diag in diag", [](CSetupDBComm& d, int* id) { return d.get_DIAG_ID("Gamma", 1, id); }, 0,
       103, "SELECT diag_id FROM diag WHERE diag_name='Gamma' and site_id=1;"},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A value that no row has as its id, so an output written by a failed lookup would show.
    int id = -7;
    EXPECT_EQ(c.call(db, &id), c.want);
    // sent() hands over the statements recorded so far and starts a new record. It is called even
    // when sql is null, or this case's statement would turn up in the next case.
    std::string s = db.sent();
    if (c.sql) {
      EXPECT_EQ(s, c.sql);
    }
    EXPECT_EQ(id, c.id);
  }
  int d = 0, h = 0;
  char alpha[] = "Alpha", tkv[] = "tkv";
  EXPECT_EQ(db.get_diag_base_attribute(alpha, &d, &h), 0);
  EXPECT_EQ(db.sent(), "SELECT diag_id,host_id,dgtype_id FROM diag WHERE diag_name='Alpha';");
  EXPECT_EQ(d, 101);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(db.get_diag_base_attribute(alpha, tkv, &d, &h), 0);
  EXPECT_EQ(db.sent(),
            "SELECT diag_id,host_id,dgtype_id FROM diag WHERE diag_name='Alpha' AND "
            "site_id=(SELECT site_id FROM site WHERE site_name='tkv');");
  // Alpha exists at site 1 but not at site 2, so the site condition leaves no row.
  EXPECT_EQ(db.get_diag_base_attribute(alpha, 2, &d, &h), -2);
  EXPECT_EQ(db.sent(),
            "SELECT diag_id,host_id,dgtype_id FROM diag WHERE diag_name='Alpha' AND site_id=2 ;");

  EXPECT_EQ(db.query_count("diag", "site_id=9"), 0);
  EXPECT_EQ(db.get_cnt_diag_at_site(2), 4);
  // The condition goes into the statement as it is. Grouping by site gives a count row for each of
  // the sites 1 and 2, and anything but a single count is answered with -99, which cannot be
  // mistaken for a count of 0.
  EXPECT_EQ(db.query_count("diag", "true GROUP BY site_id"), -99);

  // On a closed connection the lookups give -1, send no statement and leave the output alone. The
  // sent() after it drops the record of the counts above.
  db.Close();
  db.sent();
  int id = -7;
  EXPECT_EQ(db.get_site_id("tkv", &id), -1);
  EXPECT_EQ(db.get_DIAG_ID("Alpha", 1, &id), -1);
  EXPECT_EQ(db.sent(), "");
  EXPECT_EQ(id, -7);
}

TEST_F(SetupListTest, lists_append_one_element_a_row) {
  std::vector<char*> names{nullptr};
  delete[] names[0];
  // Allocated with new[] like the texts the client appends, because clear() releases the whole
  // list with delete[].
  names[0] = new char[2]{'x', 0};
  EXPECT_EQ(db.get_site(names), 0);
  EXPECT_EQ(db.sent(), "SELECT site_name FROM site ORDER BY site_id;");
  ASSERT_EQ(names.size(), 5u);  // earlier contents stay
  // The list is ordered by site_id, so the site with id 0 comes first, right behind the element
  // that was already there.
  EXPECT_STREQ(names[1], "zero");
  EXPECT_STREQ(names[4], "empty");
  clear(names);
  EXPECT_EQ(db.get_diag_list_in_site("tkv", names), 0);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_STREQ(names[0], "Alpha");
  // An empty answer is reported as -2 and not as an empty list with 0; the two names from the call
  // before stay in the vector.
  EXPECT_EQ(db.get_diag_list_in_site("empty", names), -2);
  EXPECT_EQ(names.size(), 2u);
  clear(names);

  std::vector<CModTypeItem*> types;
  db.sent();
  EXPECT_EQ(db.get_module_type(types), 0);
  EXPECT_EQ(db.sent(),
            "SELECT id,type_dfe_id,name from type_module WHERE valid=true Order by "
            "type_dfe_id,name;");
  // ASSERT and not EXPECT, because the lines below index the vector and would read past its end if
  // rows were missing.
  ASSERT_EQ(types.size(), 3u);
  EXPECT_EQ(types[2]->id, 91);
  EXPECT_EQ(types[2]->dfe_type_id, 3);
  EXPECT_STREQ(types[2]->name, "PXI6115");
  clear(types);

  std::vector<CCamTypeItem*> cams;
  EXPECT_EQ(db.get_camera_type(cams), 0);
  EXPECT_EQ(db.sent(), "SELECT camera_id,camera_name FROM gige_camera ORDER BY camera_id;");
  ASSERT_EQ(cams.size(), 2u);
  EXPECT_EQ(cams[1]->id, 3);
  EXPECT_STREQ(cams[1]->name, "cam3");
  clear(cams);

  std::vector<CModListItem*> mods;
  EXPECT_EQ(db.get_module_list("Alpha", "tkv", mods), 0);
  EXPECT_EQ(db.sent(),
            "SELECT m.diag,m.module_name,m.module_type,m.module_group, m.module_act,"
            "m.module_opt1,m.module_opt2,t.name  FROM get_module_in_diag('Alpha') as m, "
            "type_module as t WHERE m.module_type = t.id;");
  ASSERT_EQ(mods.size(), 2u);
  // The statement selects no site column, so site_name can only come from the argument of the
  // call.
  EXPECT_STREQ(mods[0]->site_name, "tkv");
  EXPECT_STREQ(mods[0]->diag_name, "Alpha");
  EXPECT_STREQ(mods[0]->module_name, "m1");
  EXPECT_EQ(mods[0]->module_type, 1);
  EXPECT_EQ(mods[0]->module_group, 2);
  EXPECT_EQ(mods[0]->active, 1);
  EXPECT_STREQ(mods[0]->option1, "o1");
  EXPECT_STREQ(mods[0]->option2, "p1");
  EXPECT_STREQ(mods[0]->type_name, "Aurora14");
  EXPECT_EQ(mods[1]->active, 0);
  // An option may be a null pointer, also in items built from rows.
  EXPECT_EQ(mods[1]->option2, nullptr);
  clear(mods);
  EXPECT_EQ(db.get_module_list_in_site("tkv", mods), 0);
  EXPECT_EQ(db.sent(),
            "SELECT m.diag,m.module_name,m.module_type,m.module_group, m.module_act,"
            "m.module_opt1,m.module_opt2,t.name  FROM get_module_in_site('tkv') as m, "
            "type_module as t WHERE m.module_type = t.id;");
  // The same item type filled for the whole site: one module more than the two of Alpha.
  EXPECT_EQ(mods.size(), 3u);
  clear(mods);

  std::vector<CAPVmodule*> apvs;
  EXPECT_EQ(db.get_apv_modules_in_diag("Alpha", apvs), 0);
  EXPECT_EQ(db.sent(),
            "SELECT apv_id,module_type,ip_address FROM apv_modules WHERE valid=true AND diag_id "
            "=(SELECT diag_id FROM diag WHERE diag_name='Alpha');");
  ASSERT_EQ(apvs.size(), 1u);
  EXPECT_EQ(apvs[0]->apv_id, 7);
  EXPECT_STREQ(apvs[0]->ip_address, "10.3.0.7");
  clear(apvs);
  std::vector<CAPVadjustment*> regs;
  EXPECT_EQ(db.get_apv_adjustment(7, regs), 0);
  EXPECT_EQ(db.sent(),
            "SELECT reg_addr, reg_val FROM apv_adjusted_values WHERE apv_id=7 order by odr;");
  ASSERT_EQ(regs.size(), 2u);
  // The stored text goes through the same hex reading as above, so a "0x" prefix turns the address
  // into 0 instead of 16.
  EXPECT_EQ(regs[0]->address, 0u);  // "0x10"
  EXPECT_EQ(regs[0]->value, 0x12345678u);
  EXPECT_EQ(regs[1]->address, 26u);
  EXPECT_EQ(regs[1]->value, 0xffffffffu);
  EXPECT_EQ(db.get_apv_adjustment(99, regs), -2);
  EXPECT_EQ(regs.size(), 2u);
  clear(regs);

  // Emptied last, since the lists above need the sites. names was cleared before, so it must still
  // be empty after the call.
  ASSERT_EQ(admin.one("TRUNCATE site"), "");
  EXPECT_EQ(db.get_site(names), -2);
  EXPECT_TRUE(names.empty());
}

TEST_F(SetupListTest, demodulator_lists_and_result_sets) {
  std::vector<std::string> names{"DMOD1", "it's", "DMOD0"};
  // The element "kept" shows that results are appended. Each row adds two strings, host and
  // module, so two rows make four new elements. They come in the server's order, DMOD0 before
  // DMOD1, and not in the order asked for; "it's" fits no module and adds nothing, without an
  // error.
  std::vector<std::string> out{"kept"};
  EXPECT_EQ(db.retrieve_v_dmod(&names, &out), 0);
  EXPECT_EQ(db.sent(), "SELECT * from retrieve_v_dmods( ARRAY['DMOD1','it''s','DMOD0'] );");
  EXPECT_EQ(out, (std::vector<std::string>{"kept", "dts1", "DMOD0", "dts1", "DMOD1"}));
  out.clear();
  EXPECT_EQ(db.retrieve_dmod(&names, &out), 0);
  EXPECT_EQ(db.sent(), "SELECT retrieve_dmod( ARRAY['DMOD1','it''s','DMOD0'] );");
  // This call gives one string a row, with host and module joined by a colon.
  EXPECT_EQ(out, (std::vector<std::string>{"dts1:DMOD0", "dts1:DMOD1"}));
  out.clear();
  char d9[] = "DMOD9";
  // The null entry is left out of the array text, so the server is asked for one name only.
  std::vector<char*> raw{nullptr, d9};
  EXPECT_EQ(db.retrieve_dmod(&raw, &out), 0);
  EXPECT_EQ(db.sent(), "SELECT retrieve_dmod( ARRAY['DMOD9'] );");
  EXPECT_EQ(out, (std::vector<std::string>{"dts2:DMOD9"}));
  out.clear();
  EXPECT_EQ(db.retrieve_dmod_in_site("tkv", &out), 0);
  EXPECT_EQ(db.sent(), "SELECT retrieve_dmod_in_site('tkv');");
  EXPECT_EQ(out, (std::vector<std::string>{"DMOD0", "DMOD1", "DMODX"}));

  // The result object belongs to the caller, hence the unique_ptr. The statement takes the highest
  // n_history of each diagnostic at the site with an id between 10000 and 11000, keeps it if that
  // very version has active=1, and then drops diagnostics whose host_id is 0. An older active
  // version therefore does not bring a diagnostic into the list.
  std::unique_ptr<CRDBres> r(db.get_monitor_list(2));
  EXPECT_EQ(db.sent(),
            "SELECT diag_id,diag_name,dg.host_id ,ht.host_name FROM diag AS dg LEFT JOIN host AS "
            "ht ON dg.host_id=ht.host_id WHERE diag_id in (SELECT d.diag_id FROM diagnostics AS "
            "d, (SELECT diag_id, MAX(n_history) AS hist FROM diagnostics WHERE diag_id in "
            "(SELECT diag_id FROM diag WHERE diag_id > 10000 AND diag_id < 11000 AND site_id=2) "
            "GROUP BY diag_id) AS dh WHERE d.diag_id=dh.diag_id AND d.n_history=dh.hist AND "
            "d.active=1) AND dg.host_id <>0 ORDER BY diag_name;");
  ASSERT_EQ(r->status, 0);
  ASSERT_EQ(r->GetLines(), 1);  // Mon1: latest version active, with a host
  EXPECT_STREQ(r->GetValue(0, 1), "Mon1");
  EXPECT_STREQ(r->GetValue(0, 3), "Store2.lab");
  // An answer without rows still comes as an object, with status -2; reset() frees the one before
  // it.
  r.reset(db.get_monitor_list(3));
  EXPECT_EQ(r->status, -2);
  db.sent();
  r.reset(db.get_dmod_list(1));
  EXPECT_EQ(db.sent(),
            "SELECT host_name,mod_name,diag_list,site_id FROM demodulator where site_id=1 AND "
            "active=1;");
  EXPECT_EQ(r->status, 0);
  EXPECT_EQ(r->GetLines(), 2);

  // No lengths are passed with these buffers, so each must hold its column's text and the closing
  // zero. o2 starts with "none" to show that earlier contents are replaced.
  char type[16] = "", group[16] = "", act[16] = "", o1[16] = "", o2[16] = "none", tn[16] = "";
  EXPECT_EQ(db.find_module_in_diag("Alpha", "m1", "", type, group, act, o1, o2, tn), 0);
  EXPECT_EQ(db.sent(),
            "SELECT m.module_type,m.module_group, m.module_act,m.module_opt1,m.module_opt2,"
            "t.name  FROM find_module_in_diag('Alpha','m1','') as m, type_module as t WHERE "
            "m.module_type = t.id;");
  EXPECT_STREQ(type, "1");
  EXPECT_STREQ(group, "2");
  EXPECT_STREQ(act, "1");
  EXPECT_STREQ(o1, "o1");
  EXPECT_STREQ(o2, "p1");
  EXPECT_STREQ(tn, "Aurora14");
  std::strcpy(type, "untouched");
  // Without a module name Alpha, which has two modules, gives -4; an unknown diagnostic gives -2.
  // Neither may write to the buffers, which the text in type proves.
  EXPECT_EQ(db.find_module_in_diag("Alpha", "", "", type, group, act, o1, o2, tn), -4);
  EXPECT_EQ(db.find_module_in_diag("Nobody", "", "", type, group, act, o1, o2, tn), -2);
  EXPECT_STREQ(type, "untouched");
}

TEST_F(SetupListTest, registrations_insert_only_what_is_absent) {
  // The last argument decides what a name that is already there means: true returns the stored id
  // (1, not the 9 asked for), false refuses with -21.
  EXPECT_EQ(db.set_site("tkv", 9, true), 1);
  EXPECT_EQ(db.set_site("tkv", 9, false), -21);
  db.sent();
  EXPECT_EQ(db.set_site("new", 9, false), 9);
  EXPECT_EQ(db.sent(),
            "SELECT site_id FROM site WHERE site_name='new';\n"
            "INSERT INTO site(site_id,site_name) VALUES( 9,'new')");
  // A site stored with id 0 counts as absent: inserted again (and refused by the key).
  EXPECT_EQ(db.set_site("zero", 0, true), -9);

  // Hosts are compared in lower case, so either spelling finds the stored host 1.
  EXPECT_EQ(db.set_host("STORE1.LAB", nullptr, 5, 0, true), 1);
  EXPECT_EQ(db.set_host("store1.lab", nullptr, 5, 0, false), -21);
  // Without an address the name is resolved. If that fails, the host is registered all the same
  // with an empty address; localhost below gets 127.0.0.1.
  EXPECT_EQ(db.set_host("unresolvable.invalid", nullptr, 6, 0, false), 6);
  // Read through admin, whose statements do not appear in the record of db.
  EXPECT_EQ(admin.one("SELECT host_address FROM host WHERE host_id=6"), "");
  EXPECT_EQ(db.set_host("localhost", nullptr, 7, 0, false), 7);
  EXPECT_EQ(admin.one("SELECT host_address FROM host WHERE host_id=7"), "127.0.0.1");
  db.sent();
  EXPECT_EQ(db.set_host("o'host", "192.0.2.1", 8, 0, false), 8);
  EXPECT_EQ(db.sent(),
            "SELECT host_id,host_name FROM host WHERE lower(host_name)=lower('o''host');\n"
            "INSERT INTO host(host_id,host_name,host_address) VALUES( 8,'o''host','192.0.2.1')");

  // A diagnostic is identified by name and site together: Alpha at site 1 is there with id 101,
  // while the same name at site 2 below is new and takes the id 500.
  EXPECT_EQ(db.set_diag("Alpha", 500, 1, 1, 1, true), 101);
  EXPECT_EQ(db.set_diag("Alpha", 500, 1, 1, 1, false), -21);
  db.sent();
  EXPECT_EQ(db.set_diag("Alpha", 500, 1, 2, 4, false), 500);
  EXPECT_EQ(db.sent(),
            "SELECT diag_id FROM diag WHERE diag_name='Alpha' and site_id=2;\n"
            "INSERT INTO diag(diag_id,diag_name,host_id,dgtype_id,site_id)VALUES( "
            "500,'Alpha',1,4,2)");
  // The check looks for the name, not for the id. "Clash" is absent, so the insert is sent, and
  // the server refuses it because 101 is taken.
  EXPECT_EQ(db.set_diag("Clash", 101, 1, 1, 1, false), -9);
}

TEST_F(SetupListTest, removals_refuse_while_something_depends) {
  int id = 0;
  // A positive result is the number of diagnostics that still belong to the site, and nothing is
  // deleted. The id is stored even then.
  EXPECT_EQ(db.del_site("tkv", &id), 3);  // three diagnostics
  EXPECT_EQ(id, 1);
  // An unknown name gives 0 just like a completed removal, so 0 means that the site is absent
  // afterwards.
  EXPECT_EQ(db.del_site("nowhere", &id), 0);
  db.sent();
  EXPECT_EQ(db.del_site("empty", &id), 0);
  EXPECT_EQ(db.sent(),
            "SELECT site_id FROM site WHERE site_name='empty';\n"
            "SELECT count(*) FROM diag WHERE site_id=3;\n"
            "DELETE FROM site WHERE site_name='empty';");
  EXPECT_EQ(db.del_site(2), 4);
  // Id 0 is an ordinary site here and is removed too; with "empty" gone as well, only tkv and lhd
  // remain below.
  EXPECT_EQ(db.del_site(0), 0);
  EXPECT_EQ(admin.one("SELECT string_agg(site_name, ',' ORDER BY site_id) FROM site"), "tkv,lhd");

  int d = 0;
  // The refusal returns the id of the diagnostic, 101. Gamma below has a row in diag but none in
  // DiagRoot, so after both lookups its delete is sent.
  EXPECT_EQ(db.del_diag("Alpha", 1, &d), 101);  // still in DiagRoot
  EXPECT_EQ(d, 101);
  EXPECT_EQ(db.del_diag("Nothing", 1, &d), 0);
  db.sent();
  EXPECT_EQ(db.del_diag("Gamma", 1, &d), 0);
  EXPECT_EQ(db.sent(),
            "SELECT diag_id FROM diag WHERE diag_name='Gamma' and site_id=1;\n"
            "SELECT diag_id FROM diagroot WHERE diag_name='Gamma' and site_id=1;\n"
            "DELETE FROM diag WHERE diag_name='Gamma' and site_id=1;");
  EXPECT_EQ(admin.one("SELECT count(*) FROM diag WHERE diag_name='Gamma'"), "0");
}

// The cases run in order on the same tables, and their checks build on each other. Gamma is
// inserted and deleted again; deleting Beta leaves one row, Alpha; deleting the rows of the site
// leaves none, so 1 - 0 = 1. Moving or adding a case can change the counts of those behind it.
TEST_F(SetupListTest, maintenance_statements) {
  struct Case {
    const char* name;
    std::function<int(CSetupDBComm&)> call;
    int want;
    // A null pointer skips the comparison, while an empty text demands that nothing was sent. The
    // refused diag lists rely on this: a semicolon, quote or backslash in an argument gives -998
    // before any statement goes out.
    const char* sql;
    const char* check;  // "1" afterwards
  } cases[] = {
      {"insert DiagRoot", [](CSetupDBComm& d) { return d.insert_diagroot("Gamma", 103, 1); }, 0,
       "INSERT INTO DiagRoot VALUES ('Gamma',103,1);",
       "SELECT count(*) FROM DiagRoot WHERE diag_name='Gamma'"},
      {"delete DiagRoot by id", [](CSetupDBComm& d) { return d.delete_diagroot("Gamma", 1); }, 0,
       "DELETE FROM DiagRoot WHERE diag_name='Gamma' AND site_id='1';",
       "SELECT 1 - count(*) FROM DiagRoot WHERE diag_name='Gamma'"},
      {"delete DiagRoot by site", [](CSetupDBComm& d) { return d.delete_diagroot("Beta", "tkv"); },
       0,
       "DELETE FROM DiagRoot WHERE diag_name='Beta' AND site_id=(SELECT site_id FROM site WHERE "
       "site_name = 'tkv');",
       "SELECT count(*) FROM DiagRoot"},
      {"delete a site's DiagRoot", [](CSetupDBComm& d) { return d.delete_diagroot_site("tkv"); }, 0,
       "DELETE FROM DiagRoot where site_id=(SELECT site_id FROM site WHERE site_name='tkv');",
       "SELECT 1 - count(*) FROM DiagRoot"},
      {"delete DiagRoot of a site id", [](CSetupDBComm& d) { return d.delete_diagroot_site(2); }, 0,
       "DELETE FROM DiagRoot where site_id=2;", "SELECT 1"},
      {"diag type", [](CSetupDBComm& d) { return d.upd_dgtype(102, 7); }, 0,
       "UPDATE diag SET dgtype_id=7 WHERE diag_id=102",
       "SELECT count(*) FROM diag WHERE dgtype_id=7"},
      {"diag list", [](CSetupDBComm& d) { return d.upd_diag_list("dts1", "DMOD1", "{Beta}"); }, 0,
       "UPDATE demodulator SET diag_list='{Beta}' WHERE host_name='dts1' AND mod_name='DMOD1';",
       "SELECT count(*) FROM demodulator WHERE diag_list='{Beta}'"},
      {"diag list refused",
       [](CSetupDBComm& d) { return d.upd_diag_list("dts1", "DMOD1;", "{x}"); }, -998, "",
       "SELECT count(*) FROM demodulator WHERE diag_list='{Beta}'"},
      {"diag list refused quote",
       [](CSetupDBComm& d) { return d.upd_diag_list("dts'1", "DMOD1", "x"); }, -998, "",
       "SELECT 1"},
      {"diag list refused backslash",
       [](CSetupDBComm& d) { return d.upd_diag_list("dts1", "M", "a\\b"); }, -998, "", "SELECT 1"},
      {"insert fails",
       [](CSetupDBComm& d) {
         // The table takes the same row twice, so both inserts give 0 and the check computes 2 / 2
         // = 1. Should the first insert fail, the call would still give 0, but the integer
         // division 0 / 2 or 1 / 2 would give 0 and show it.
         return d.insert_diagroot("x", 1, 1) == 0 ? d.insert_diagroot("x", 1, 1) : 0;
       },
       0, nullptr, "SELECT count(*) / 2 FROM DiagRoot WHERE diag_name='x'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops what earlier steps recorded, so that s holds the statements of this case alone.
    db.sent();
    EXPECT_EQ(c.call(db), c.want) << db.getErrorMessage();
    std::string s = db.sent();
    if (c.sql) {
      EXPECT_EQ(s, c.sql);
    }
    EXPECT_EQ(admin.one(c.check), "1");
  }
  // Taking the right away makes the server refuse a well-formed statement: -9 after sending,
  // unlike the -998 above. It is given back at once.
  ASSERT_EQ(admin.one("REVOKE INSERT ON DiagRoot FROM tkv"), "");
  EXPECT_EQ(db.insert_diagroot("y", 1, 1), -9);
  ASSERT_EQ(admin.one("GRANT INSERT ON DiagRoot TO tkv"), "");
}

TEST_F(SetupListTest, camera_row_then_its_texts_in_one_transaction) {
  // 100000 letters and then a quote and a backslash, 100002 characters in all: a long text whose
  // last two characters both need escaping.
  std::string big(100000, 'g');
  big += "'\\";
  EXPECT_EQ(db.insert_gige_camera(5, "it's", big.c_str(), "reg"), 0);
  EXPECT_EQ(db.calls.size(), 5u);  // insert, begin, two updates, commit
  // The record at index 2 holds the long text and is not compared here; its length and its end are
  // read back from the table instead.
  EXPECT_EQ(db.calls[0], "INSERT INTO GigE_Camera VALUES (5,'it''s');");
  EXPECT_EQ(db.calls[3], "UPDATE GigE_Camera set camera_register = 'reg' where camera_id=5;");
  db.sent();
  EXPECT_EQ(admin.one("SELECT length(camera_genicam) FROM GigE_Camera WHERE camera_id=5"),
            "100002");
  // In SQL the literal reads E'''\\', which is a quote and one backslash. The server answers true
  // as "t".
  EXPECT_EQ(admin.one("SELECT right(camera_genicam, 2) = E'''\\\\' FROM GigE_Camera WHERE "
                      "camera_id=5"),
            "t");
  // Only the name: no updates.
  EXPECT_EQ(db.insert_gige_camera(6, "plain", nullptr, nullptr), 0);
  EXPECT_EQ(db.sent(),
            "INSERT INTO GigE_Camera VALUES (6,'plain');\nSTART TRANSACTION READ WRITE;\nCOMMIT");
  // An existing id: the insert fails and nothing else is sent.
  EXPECT_EQ(db.insert_gige_camera(1, "again", "g", "r"), -9);
  EXPECT_EQ(db.calls.size(), 1u);
  db.sent();
  // A failing update rolls back its texts; the row stays without them.
  ASSERT_EQ(admin.one("REVOKE UPDATE ON GigE_Camera FROM tkv"), "");
  // The row is inserted before START TRANSACTION, so the rollback undoes the texts but cannot undo
  // the row.
  EXPECT_EQ(db.insert_gige_camera(7, "seven", "g", "r"), -9);
  ASSERT_EQ(admin.one("GRANT UPDATE ON GigE_Camera TO tkv"), "");
  EXPECT_EQ(
      admin.one("SELECT count(*) FROM GigE_Camera WHERE camera_id=7 AND camera_genicam IS NULL"),
      "1");
}

// The server session ends just before the camera texts are committed: the call reports it,
// the texts are not stored, and the client goes on on a new session by itself.
TEST_F(SetupListTest, camera_texts_lost_at_the_commit_are_reported_and_the_client_goes_on) {
  dbtest::SessionKiller<RecordingSetup> killer;
  ASSERT_EQ(killer.connect("setup_w"), 0) << killer.getErrorMessage();
  // The session is ended right before the statement that begins with this text is sent, when both
  // updates have already run.
  killer.killBefore = "COMMIT";
  // -7 sets the lost session apart from the -9 of a statement that the server refused.
  EXPECT_EQ(killer.insert_gige_camera(8, "eight", "g", "r"), -7);
  EXPECT_TRUE(killer.killed);
  EXPECT_EQ(killer.sent(),
            "INSERT INTO GigE_Camera VALUES (8,'eight');\nSTART TRANSACTION READ WRITE;\n"
            "UPDATE GigE_Camera set camera_genicam = 'g' where camera_id=8;\n"
            "UPDATE GigE_Camera set camera_register = 'r' where camera_id=8;\nCOMMIT");
  EXPECT_EQ(admin.one("SELECT count(*) FROM GigE_Camera WHERE camera_id=8 AND camera_genicam IS "
                      "NULL AND camera_register IS NULL"),
            "1");
  // Here -7 is again only the mark for an id that was not written.
  int id = -7;
  EXPECT_EQ(killer.get_site_id("lhd", &id), 0) << killer.getErrorMessage();
  EXPECT_EQ(id, 2);
  // Only the lookup is recorded; going over to the new session adds no statement to the record.
  EXPECT_EQ(killer.sent(), "SELECT site_id FROM site WHERE site_name='lhd';");
}

}  // namespace
