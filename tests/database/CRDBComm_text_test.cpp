// Text helpers and the user and password rule of the connection class.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CRDBComm.h"
#include "db_test_util.h"

namespace {

// Checks the static text helpers of the connection class, which need no server: hex decoding,
// escaping, the test for special characters, and the rules that form a database user name and
// password from user and site. The name and password functions come in two forms, one returning a
// new[] array that the caller deletes, one writing into a buffer of given size. Both kinds of call
// are tested, including buffers too small for the result.
TEST(CRDBCommText, hex_decoding_reads_lower_case_pairs) {
  char* t = CRDBComm::encode_hex2string("414243", 6);
  EXPECT_STREQ(t, "ABC");
  delete[] t;
  t = CRDBComm::encode_hex2string("7a00", 4);
  // The pair 00 decodes to a zero byte, so the bytes are compared one by one; a string comparison
  // would stop there.
  EXPECT_EQ(t[0], 'z');
  EXPECT_EQ(t[1], '\0');
  delete[] t;
  EXPECT_EQ(CRDBComm::encode_hex2string("abc", 3), nullptr);
  EXPECT_EQ(CRDBComm::encode_hex2string("a", 1), nullptr);
  EXPECT_EQ(CRDBComm::encode_hex2string(nullptr, 4), nullptr);
}

TEST(CRDBCommText, escape_helpers) {
  // The input holds three backslashes, and each is doubled on its own, giving six.
  char* t = CRDBComm::add_escape("a\\b\\\\c");
  EXPECT_STREQ(t, "a\\\\b\\\\\\\\c");
  delete[] t;
  EXPECT_EQ(CRDBComm::add_escape(nullptr), nullptr);
  char out[32];
  int err = 7;
  // Doubling every character needs at most 2 * 4 + 1 = 9 bytes, so 32 is enough. The returned
  // length leaves out the closing zero.
  size_t n = CRDBComm::escapeString(out, "it's", 4, &err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(std::string(out, n), "it''s");
  const struct {
    const char* text;
    int want;
  } cases[] = {{nullptr, 0}, {"", 0},    {"plain_name", 0}, {"a\"b", 1},
               {"a'b", 1},   {"a;b", 1}, {"a\\b", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(CRDBComm::includeExceptChar(c.text), c.want);
  }
}

TEST(CRDBCommUser, user_name_rule) {
  // A missing user gives the site name, a name starting with pg_ stays as it is, and others get
  // the site and an underscore in front. Without a site the user stands alone.
  const struct {
    const char* user;
    const char* site;
    const char* want;
  } cases[] = {{nullptr, "tkv", "tkv"},       {"", "tkv", "tkv"},
               {"anna", "tkv", "tkv_anna"},   {"pg_setup", "tkv", "pg_setup"},
               {"pg_diag", "tkv", "pg_diag"}, {"anna", nullptr, "anna"},
               {"anna", "", "anna"},          {nullptr, nullptr, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user ? c.user : "(null)") + "@" + (c.site ? c.site : "(null)"));
    const char* made = CRDBComm::make_u_name(c.user, c.site);
    EXPECT_STREQ(made, c.want);
    delete[] made;
    char buf[64];
    EXPECT_STREQ(CRDBComm::make_u_name(c.user, c.site, buf, sizeof buf), c.want);
  }
  char small[4];
  // Four bytes hold three characters of tkv_anna and the closing zero.
  EXPECT_STREQ(CRDBComm::make_u_name("anna", "tkv", small, sizeof small), "tkv");
}

TEST(CRDBCommUser, fixed_passwords_come_from_settings_in_rule_order) {
  dbtest::useSourceDefaults();
  const std::string general = dbtest::defaultSetting("RETRIEVE_DB_PASSWORD");
  const std::string pg = dbtest::defaultSetting("RETRIEVE_DB_PG_PASSWORD");
  const std::string diag = dbtest::defaultSetting("RETRIEVE_DB_DIAG_PASSWORD");
  const std::string setup = dbtest::defaultSetting("RETRIEVE_DB_SETUP_PASSWORD");
  ASSERT_FALSE(general.empty());
  ASSERT_FALSE(pg.empty());
  // The full names pg_diag and pg_setup are matched before the pg_ prefix, which would otherwise
  // catch them. A missing user or site falls back to the general setting.
  const struct {
    const char* user;
    const char* site;
    std::string want;
  } cases[] = {
      {nullptr, nullptr, general},  {"", "tkv", general},      {"pg_diag", "tkv", diag},
      {"pg_setup", nullptr, setup}, {"pg_other", nullptr, pg}, {"anna", nullptr, general},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user ? c.user : "(null)") + "@" + (c.site ? c.site : "(null)"));
    const char* made = CRDBComm::make_u_pass(c.user, c.site);
    EXPECT_EQ(std::string(made), c.want);
    delete[] made;
  }
  // The environment is read at the time of the call and goes before the default.
  setenv("RETRIEVE_DB_PASSWORD", "from-environment", 1);
  char buf[64];
  EXPECT_STREQ(CRDBComm::make_u_pass(nullptr, "tkv", buf, sizeof buf), "from-environment");
  unsetenv("RETRIEVE_DB_PASSWORD");
}

TEST(CRDBCommUser, site_passwords_are_built_from_user_and_hex_site) {
  char buf[64];
  const char* p = CRDBComm::make_u_pass("anna", "tkv", buf, sizeof buf);
  // user, separator, hex of the site, closing character
  ASSERT_EQ(std::strlen(p), std::strlen("anna") + 2 * 3 + 2);
  EXPECT_EQ(std::string(p, 4), "anna");
  EXPECT_EQ(std::string(p + 5, 6), "746b76");
  // bytes of 0x80 and above give "ff"
  p = CRDBComm::make_u_pass("u", "\xc3\xa9", buf, sizeof buf);
  EXPECT_EQ(std::string(p + 2, 4), "ffff");
  // truncated to the buffer, terminated
  char small[5];
  p = CRDBComm::make_u_pass("anna", "tkv", small, sizeof small);
  EXPECT_STREQ(p, "anna");
  char none[1] = {'x'};
  // Size 0 leaves no room even for the closing zero, so the buffer must stay untouched.
  CRDBComm::make_u_pass("anna", "tkv", none, 0);
  EXPECT_EQ(none[0], 'x');
}

}  // namespace
