/*
 * Checks how the INDEXSERVERNAME text and the index database turn a diagnostic name into a server
 * host, and how RTCopen uses that host when it is given no server. The fixture adds its own host
 * and diag rows through an admin connection; each lookup then sets or unsets the variable and asks
 * for the host. Variable and rows outlive a single test, so they are removed afterwards, and the
 * rows beforehand too. Splitting the variable's text is tested as a plain table that needs no
 * database.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "CClientEnvironment.h"
#include "DefaultSettingsPath.h"
#include "CRTCdescriptor.h"
#include "FakeRTServer.h"
#include "RTFerryClient.h"
#include "RTIndexServerText.h"
#include "RTTestSetup.h"
#include "pg_fixture.h"

#include <libpq-fe.h>

using namespace rtfake;

namespace {

// Rows of these tests, added through the fixture's admin socket and removed again, so the
// shared schema stays as the database tests expect it.
bool admin(const char* sql) {
  PGconn* c = PQconnectdb(vdz_test::pgAdminConnInfo("index").c_str());
  bool ok = PQstatus(c) == CONNECTION_OK;
  if (ok) {
    PGresult* r = PQexec(c, sql);
    ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
  }
  PQfinish(c);
  return ok;
}

// The ranges cover every id that SetUp inserts; a row added outside them would stay in the shared
// schema.
const char* kRemoveRows =
    "DELETE FROM diag WHERE diag_id BETWEEN 90001 AND 90003;"
    "DELETE FROM host WHERE host_id BETWEEN 90001 AND 90003;";

class Lookup : public ::testing::Test {
 protected:
  void SetUp() override {
    testScheduler();
    vdz::setDefaultIniPath(VDZ_SOURCE_DIR "/etc/client.ini");
    host_ = vdz_test::pgHost();
    ASSERT_FALSE(host_.empty()) << "needs the PostgreSQL fixture";
    ASSERT_TRUE(admin(kRemoveRows));
    // The three diagnostics cover a host name longer than the result buffer, a host id without a
    // row, and a host where the fake server can be reached.
    ASSERT_TRUE(
        admin("INSERT INTO host VALUES (90001, repeat('h', 200)), (90003, '127.0.0.1');"
              "INSERT INTO diag VALUES (90001, 'RtLongHost', 90001, 1, 1),"
              " (90002, 'RtNoHost', 99999, 1, 1), (90003, 'RtLocal', 90003, 1, 1);"));
  }
  void TearDown() override {
    unsetenv("INDEXSERVERNAME");
    admin(kRemoveRows);
  }
  // A null indexServer removes the variable altogether, which is not the same as setting it to an
  // empty text.
  int lookup(const char* indexServer, const char* diag, std::string& out) {
    if (indexServer)
      setenv("INDEXSERVERNAME", indexServer, 1);
    else
      unsetenv("INDEXSERVERNAME");
    char buf[128];
    // With no zero byte in the buffer beforehand, the assignment to out ends correctly only if the
    // lookup terminates its result, on failures as well.
    std::memset(buf, 'x', sizeof buf);
    int rc = rtcLookupServerHost(diag, buf, sizeof buf);
    out = buf;
    return rc;
  }
  std::string host_;
};

}  // namespace

TEST_F(Lookup, CodesAndHostsByCase) {
  // The site is given in capitals, while the default site is "tkv"; both find the same host.
  std::string site = host_ + "/TKV::index";
  // A diagnostic has to match exactly one row at the site: none and two both give 0x80000600. The
  // long name has 200 characters and the buffer 128 bytes, so 127 remain plus the terminator.
  struct Case {
    const char* name;
    std::string server;
    bool set;
    const char* diag;
    uint32_t code;
    std::string host;
  } cases[] = {
      {"unset", "", false, "Magnetics", 0x80000400u, ""},
      {"site and database", site, true, "Magnetics", 0, "storage2.invalid"},
      {"host alone: index database, site tkv", host_, true, "Magnetics", 0, "storage2.invalid"},
      {"host and site", host_ + "/tkv", true, "RtLocal", 0, "127.0.0.1"},
      {"no such database", host_ + "/TKV::nosuchdb", true, "Magnetics", 0x80000500u, ""},
      {"name at two sites", site, true, "Bolometer", 0x80000600u, ""},
      {"unknown diagnostic", site, true, "NoSuchDiag", 0x80000600u, ""},
      {"quote in the name", site, true, "Mag'netics", 0x80000600u, ""},
      {"host row missing", site, true, "RtNoHost", 0x80000700u, ""},
      {"long host name cut", site, true, "RtLongHost", 0, std::string(127, 'h')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    int rc = lookup(c.set ? c.server.c_str() : nullptr, c.diag, out);
    // Error codes have the top bit set and are negative as int, hence the comparison as unsigned.
    EXPECT_EQ(uint32_t(rc), c.code);
    EXPECT_EQ(out, c.host);
  }
}

TEST_F(Lookup, OpenWithoutServerUsesTheLookedUpHost) {
  FakeRTServer s;
  setenv("INDEXSERVERNAME", (host_ + "/TKV::index").c_str(), 1);
  int id = RTCopen("RtLocal", "", "1", s.ctrlPort(), 0, 1, 0);
  ASSERT_GT(id, 0) << std::hex << id;
  EXPECT_STREQ(CRTCdescriptor::getDescriptor(id)->getServerName(), "127.0.0.1");
  EXPECT_EQ(s.lines().at(0), "Open,Control,RtLocal");
  EXPECT_EQ(RTCclose(id), 0);
  // A null server asks for the lookup just as "" does above, and the lookup's code becomes the
  // result of the open.
  int rc = RTCopen("RtNoHost", nullptr, "1", s.ctrlPort(), 0, 1, 0);
  EXPECT_EQ(uint32_t(rc), 0x80000700u);
}

// The first "::" starts the database, and only the text before it is split at its first "/" into
// host and site. So "a/B/c::d::e" gives host "a", site "b/c" in lower case and database "d::e",
// while the slash in "db1::arch/X" belongs to the database. A missing site becomes "tkv", but an
// empty one, as in "/", stays empty.
TEST(IndexServerText, SplitsHostSiteAndDatabase) {
  struct Case {
    const char* text;
    bool databaseFromText;
    const char *host, *site, *database;
  } cases[] = {
      {"db1", true, "db1", "tkv", "index"},
      {"db1/LHD", true, "db1", "lhd", "index"},
      {"db1/LHD::arch", true, "db1", "lhd", "arch"},
      {"db1/LHD::arch", false, "db1", "lhd", "index"},
      {"db1::arch/X", true, "db1", "tkv", "arch/X"},
      {"a/B/c::d::e", true, "a", "b/c", "d::e"},
      {"", true, "", "tkv", "index"},
      {"/", true, "", "", "index"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const RTIndexServer p = rtParseIndexServer(c.text, c.databaseFromText);
    EXPECT_EQ(p.host, c.host);
    EXPECT_EQ(p.site, c.site);
    EXPECT_EQ(p.database, c.database);
  }
}
