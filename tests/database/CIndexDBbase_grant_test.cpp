// Access grants and user keys of the index client on the write database.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "CIndexDBbase.h"
#include "index_w_fixture.h"

namespace {

using dbtest::IndexWriteTest;
using dbtest::inTransaction;

// One row of the table below: a call on the client, the code it must return and, where given, the
// exact statement it must send.
struct GrantCase {
  const char* name;
  std::function<int(CIndexDBbase&)> call;
  int want;
  const char* sql;  // null: not compared
};

// Runs the access checks as a table. The expected codes are 0 for a granted access and -2 for a
// refused one, whether the grant is invalid, the name unknown or the id outside the list.
TEST_F(IndexWriteTest, grant_checks_send_their_statements_and_judge_the_lists) {
  // Names are compared with ilike, so wildcards in them must be escaped. The C++ literal for t_v
  // holds E't\\_v', which PostgreSQL reads as t\_v, and there the backslash makes the underscore
  // an ordinary character. Names without wildcards are sent in plain quotes, so both forms appear
  // in the expected texts.
  const GrantCase cases[] = {
      {"valid grant at the site",
       [](CIndexDBbase& d) { return d.retrieveAuthorizedSite(5, "TKV"); }, 0,
       "SELECT read_allow FROM grant_access  WHERE user_id=5 AND site_id=(SELECT site_id FROM "
       "site WHERE site_name ilike 'TKV')  AND valid is true;"},
      {"only an invalid grant", [](CIndexDBbase& d) { return d.retrieveAuthorizedSite(5, "lhd"); },
       -2, nullptr},
      {"wildcard site matches nothing",
       [](CIndexDBbase& d) { return d.retrieveAuthorizedSite(5, "t_v"); }, -2,
       "SELECT read_allow FROM grant_access  WHERE user_id=5 AND site_id=(SELECT site_id FROM "
       "site WHERE site_name ilike  E't\\\\_v')  AND valid is true;"},
      {"read by names, in a range",
       [](CIndexDBbase& d) { return d.retrieveAuthorizedData(5, "tkv", "unused"); }, -2,
       "SELECT read_allow, d.diag_id FROM grant_access as g, diag as d WHERE g.user_id=5 AND "
       "g.site_id=(SELECT site_id FROM site WHERE site_name ilike 'tkv')  AND g.valid is true "
       "AND d.diag_name ilike 'unused';"},
      {"store by names", [](CIndexDBbase& d) { return d.dbstoreRegistData(5, "tkv", "Unused"); }, 0,
       "SELECT write_allow, d.diag_id FROM grant_access as g, diag as d WHERE g.user_id=5 AND "
       "g.site_id=(SELECT site_id FROM site WHERE site_name ilike 'tkv')  AND g.valid is true "
       "AND d.diag_name ilike 'Unused';"},
      {"store by names, no diagnostic",
       [](CIndexDBbase& d) { return d.dbstoreRegistData(5, "tkv", "Unus%"); }, -2, nullptr},
      {"read by ids, single id",
       [](CIndexDBbase& d) { return d.retrieveAuthorizedData(5, 1, 10001); }, 0,
       "SELECT read_allow FROM grant_access WHERE user_id=5 AND site_id=1 AND valid is true"},
      {"read by ids, range", [](CIndexDBbase& d) { return d.retrieveAuthorizedData(5, 1, 2); }, 0,
       nullptr},
      {"read by ids, outside", [](CIndexDBbase& d) { return d.retrieveAuthorizedData(5, 1, 4); },
       -2, nullptr},
      {"read by ids, invalid grant",
       [](CIndexDBbase& d) { return d.retrieveAuthorizedData(5, 2, 1); }, -2, nullptr},
      {"read by ids, bad element skipped",
       [](CIndexDBbase& d) { return d.retrieveAuthorizedData(6, 2, 20001); }, 0, nullptr},
      {"read by ids, empty list", [](CIndexDBbase& d) { return d.retrieveAuthorizedData(6, 1, 1); },
       -2, nullptr},
  };
  for (const GrantCase& c : cases) {
    SCOPED_TRACE(c.name);
    // 1 is no expected result, so a call that did not run cannot pass.
    int rc = 1;
    std::string s = sent([&] { rc = c.call(db); });
    // Rows without a statement still have their return code checked below.
    if (c.sql) {
      EXPECT_EQ(s, c.sql);
    }
    EXPECT_EQ(rc, c.want) << db.getErrorMessage();
  }
  // Starts at a value other than the expected 2, which shows that the call wrote it.
  int count = 7;
  // The inner check judges the return code, the outer one the statement.
  EXPECT_EQ(sent([&] { EXPECT_EQ(db.retrieveAuthorizedSiteCount(6, count), 0); }),
            "SELECT COUNT(*) FROM grant_access WHERE user_id=6 AND valid is true;");
  EXPECT_EQ(count, 2);
}

// A closed client must answer -1 before any statement goes out. Six calls share one recording, so
// a statement from any of them would make the text differ from "".
TEST_F(IndexWriteTest, grant_calls_send_nothing_without_a_connection) {
  db.close();
  int count = 7;
  char* key = nullptr;
  EXPECT_EQ(sent([&] {
              EXPECT_EQ(db.retrieveAuthorizedSiteCount(5, count), -1);
              EXPECT_EQ(db.retrieveAuthorizedSite(5, "tkv"), -1);
              EXPECT_EQ(db.retrieveAuthorizedData(5, "tkv", "Unused"), -1);
              EXPECT_EQ(db.retrieveAuthorizedData(5, 1, 1), -1);
              EXPECT_EQ(db.dbstoreRegistData(5, "tkv", "Unused"), -1);
              EXPECT_EQ(db.getPubkey("Alice@Example.org", &key, true), -1);
            }),
            "");
  // The count is overwritten with -1 on failure instead of keeping the caller's 7.
  EXPECT_EQ(count, -1);
  // Nothing was allocated for the failed lookup, so there is nothing to delete.
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(db.add_user_pubkey("a@b", "p", "c", "k"), -1);
}

// Covers both forms of getPubkey. Returned texts belong to the caller, who frees them with
// delete[]. In the short form the last argument false adds "AND valid is true" to the query, and
// true leaves it out.
TEST_F(IndexWriteTest, public_keys_are_read_by_mail_in_any_letter_case) {
  char* key = nullptr;
  EXPECT_EQ(
      sent([&] { EXPECT_EQ(db.getPubkey("alice@example.org", &key, false), 0); }),
      "SELECT pubkey FROM grant_user WHERE mail ilike 'alice@example.org' AND valid is true;");
  EXPECT_STREQ(key, "KEY-A");
  delete[] key;
  // Cleared so that the pointer just freed is not read or freed again.
  key = nullptr;
  EXPECT_EQ(db.getPubkey("a_c@x.org", &key, false), -2);  // not valid
  // The same mail that was refused above is found now, because the validity condition is gone.
  EXPECT_EQ(sent([&] { EXPECT_EQ(db.getPubkey("a_c@x.org", &key, true), 0); }),
            "SELECT pubkey FROM grant_user WHERE mail ilike  E'a\\\\_c@x.org';");
  EXPECT_STREQ(key, "KEY-U");
  delete[] key;
  key = nullptr;
  // "_" and "%" match only themselves.
  EXPECT_EQ(db.getPubkey("a%", &key, true), -2);
  EXPECT_EQ(db.getPubkey("abc@x_org", &key, true), -2);
  // A null key pointer is allowed here, where no row matches.
  EXPECT_EQ(db.getPubkey("nobody", nullptr, true), -2);

  char* updated = nullptr;
  // Neither 0 nor 9 is expected from the first lookup, so both values must come from the call.
  int user = 0, valid = 9;
  // The longer form does not filter on validity but reports it. This test sees 1, 0 and -1, so a
  // caller that treats the value as a plain boolean would take -1 for true.
  EXPECT_EQ(
      sent([&] { EXPECT_EQ(db.getPubkey("ALICE@example.org", &key, &updated, &user, &valid), 0); }),
      "SELECT pubkey,updated,user_id,valid FROM grant_user WHERE mail ilike "
      "'ALICE@example.org';");
  EXPECT_STREQ(key, "KEY-A");
  EXPECT_STREQ(updated, "2026-01-01 12:00:00");
  EXPECT_EQ(user, 5);
  EXPECT_EQ(valid, 1);
  delete[] key;
  delete[] updated;
  // updated has to be null before the last lookup, which expects it to be null afterwards.
  key = updated = nullptr;
  // Null may be passed for texts the caller does not want; the numbers are still filled in.
  EXPECT_EQ(db.getPubkey("a_c@x.org", nullptr, nullptr, &user, &valid), 0);
  EXPECT_EQ(user, 6);
  EXPECT_EQ(valid, 0);
  EXPECT_EQ(db.getPubkey("abc@x.org", &key, &updated, &user, &valid), 0);
  EXPECT_EQ(updated, nullptr);  // SQL NULL is not copied
  EXPECT_EQ(valid, -1);
  delete[] key;
}

// The update is sent first and the insert follows when no row matched, both within one
// transaction. The steps build on one another: later checks expect the keys that earlier calls
// stored.
TEST_F(IndexWriteTest, adding_a_key_updates_a_known_user_or_inserts_a_new_one) {
  EXPECT_EQ(sent([&] { EXPECT_EQ(db.add_user_pubkey("ALICE@example.org", "al", "c", "NEW"), 0); }),
            inTransaction("UPDATE grant_user SET \"eduPersonPrincipalName\"='al', pubkey='NEW', "
                          "updated=now() WHERE mail ilike 'ALICE@example.org';"));
  // Found under its original spelling: the update changes the key but leaves the stored mail as it
  // was.
  EXPECT_EQ(admin.one("SELECT pubkey FROM grant_user WHERE mail='Alice@Example.org'"), "NEW");
  // Still three users, so the different letter case did not lead to an insert.
  EXPECT_EQ(admin.one("SELECT count(*) FROM grant_user"), "3");

  // The underscore is escaped in the update, where the mail is a pattern, but not in the insert,
  // where it is a plain value; escaping it there would store the backslash. The quote in the
  // comment is doubled for SQL.
  EXPECT_EQ(sent([&] { EXPECT_EQ(db.add_user_pubkey("new_one@x.org", "n", "it's new", "K"), 0); }),
            inTransaction("UPDATE grant_user SET \"eduPersonPrincipalName\"='n', pubkey='K', "
                          "updated=now() WHERE mail ilike  E'new\\\\_one@x.org';\n"
                          "INSERT INTO grant_user( mail, \"eduPersonPrincipalName\", pubkey, "
                          "comment) VALUES ('new_one@x.org', 'n', 'K', 'it''s new')"));
  // Reads back with a single quote, since the doubling is SQL syntax and not part of the value.
  EXPECT_EQ(admin.one("SELECT comment FROM grant_user WHERE mail='new_one@x.org'"), "it's new");
  // "_" did not match another mail: a_c@x.org keeps its key.
  EXPECT_EQ(db.add_user_pubkey("a_c@x_org", "x", "c", "K2"), 0);
  // The call above did succeed, so K2 went to a different row.
  EXPECT_EQ(admin.one("SELECT pubkey FROM grant_user WHERE mail='a_c@x.org'"), "KEY-U");

  // A failing update changes nothing.
  ASSERT_EQ(admin.one("REVOKE UPDATE ON grant_user FROM tkv"), "");
  EXPECT_EQ(db.add_user_pubkey("Alice@Example.org", "al", "c", "FAIL"), -1);
  // The right must be back before the next calls, which update as the same database user.
  ASSERT_EQ(admin.one("GRANT UPDATE ON grant_user TO tkv"), "");
  // NEW comes from the first call of this test.
  EXPECT_EQ(admin.one("SELECT pubkey FROM grant_user WHERE mail='Alice@Example.org'"), "NEW");
  EXPECT_EQ(db.add_user_pubkey(nullptr, "al", "c", "K"), -1);

  // Without a comment a known user's key is still updated; a new user needs one.
  EXPECT_EQ(
      sent([&] { EXPECT_EQ(db.add_user_pubkey("alice@example.org", "al2", nullptr, "K3"), 0); }),
      inTransaction("UPDATE grant_user SET \"eduPersonPrincipalName\"='al2', pubkey='K3', "
                    "updated=now() WHERE mail ilike 'alice@example.org';"));
  // Joins both columns into one value, so a single query checks that the key and the principal
  // name changed together.
  EXPECT_EQ(admin.one("SELECT pubkey || ' ' || \"eduPersonPrincipalName\" FROM grant_user WHERE "
                      "mail='Alice@Example.org'"),
            "K3 al2");
  // The update matches no row and the insert is not attempted without a comment, so the update is
  // the one statement expected between the transaction's ends. The final false goes with a call
  // that fails.
  EXPECT_EQ(sent([&] { EXPECT_EQ(db.add_user_pubkey("nobody@x.org", "n", nullptr, "K4"), -1); }),
            inTransaction("UPDATE grant_user SET \"eduPersonPrincipalName\"='n', pubkey='K4', "
                          "updated=now() WHERE mail ilike 'nobody@x.org';",
                          false));
  EXPECT_EQ(admin.one("SELECT count(*) FROM grant_user WHERE mail='nobody@x.org'"), "0");
}

}  // namespace
