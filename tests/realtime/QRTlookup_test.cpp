// The QRT server lookup: the same index lookup as the RTC one with its own results, and the
// database always "index".
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "CClientEnvironment.h"
#include "DefaultSettingsPath.h"
#include "FakeRTServer.h"
#include "QRTFerryClient.h"
#include "QRTinternal.h"
#include "RTTestSetup.h"
#include "pg_fixture.h"

#include <libpq-fe.h>

using namespace rtfake;

namespace {

// PQexec runs several statements of one string as a single transaction, so a failure in one undoes
// those before it. PGRES_COMMAND_OK fits statements that return no rows; a SELECT would come back
// as false. PQfinish is needed even after a failed connect, because libpq hands out an object then
// too.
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

// Own rows (ids apart from the RTC lookup test's, which may run at the same time).
const char* kRemoveRows =
    "DELETE FROM diag WHERE diag_id BETWEEN 90011 AND 90013;"
    "DELETE FROM host WHERE host_id BETWEEN 90011 AND 90013;";

class QrtLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    vdz::setDefaultIniPath(VDZ_SOURCE_DIR "/etc/client.ini");
    host_ = vdz_test::pgHost();
    ASSERT_FALSE(host_.empty()) << "needs the PostgreSQL fixture";
    // Rows left by a run that ended before TearDown are cleared first, so the inserts start from a
    // known state.
    ASSERT_TRUE(admin(kRemoveRows));
    // Diagnostic 90012 points at host 99999, for which no row is added; that is what the "host row
    // missing" case needs.
    ASSERT_TRUE(
        admin("INSERT INTO host VALUES (90013, '127.0.0.1');"
              "INSERT INTO diag VALUES (90012, 'QrtNoHost', 99999, 1, 1),"
              " (90013, 'QrtLocal', 90013, 1, 1);"));
  }
  void TearDown() override {
    // The environment belongs to the whole process, so the next test would otherwise inherit this
    // server.
    unsetenv("INDEXSERVERNAME");
    admin(kRemoveRows);
  }
  std::string host_;
};

}  // namespace

TEST_F(QrtLookup, ResultsByCase) {
  struct Case {
    const char* name;
    std::string server;  // "" unset
    const char* diag;
    int rc;
    const char* host;
  } cases[] = {
      {"unset", "", "Magnetics", 4, ""},
      {"site", host_ + "/TKV", "Magnetics", 0, "storage2.invalid"},
      {"a database part is ignored", host_ + "/TKV::nosuchdb", "Magnetics", 0, "storage2.invalid"},
      {"unknown diagnostic", host_ + "/TKV", "NoSuchDiag", 55, ""},
      {"host row missing", host_, "QrtNoHost", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.server.empty())
      unsetenv("INDEXSERVERNAME");
    else
      setenv("INDEXSERVERNAME", c.server.c_str(), 1);
    // Starting empty means the failing cases also show that no host text was left behind.
    char out[128] = "";
    EXPECT_EQ(qxGetRTFerryServerName(c.diag, out), c.rc);
    EXPECT_STREQ(out, c.host);
  }
}

TEST_F(QrtLookup, OpenWithoutServerConnectsToTheLookedUpHost) {
  FakeRTServer s;
  // The port is set before the open, which is given neither a server nor the fake server's port.
  qrtSetServicePort(s.ctrlPort());
  setenv("INDEXSERVERNAME", (host_ + "/TKV").c_str(), 1);
  RT_FerryClient_HANDLE h{};
  char diag[] = "QrtLocal";
  ASSERT_EQ(QRTOpen2(diag, 2, 1, &h, 0, 1400, nullptr), 0);
  EXPECT_STREQ(h.server, "127.0.0.1");
  EXPECT_EQ(masked(s.lines()).at(0), "Open,2,P,1400");
  EXPECT_EQ(QRTClose(&h), 0);
  char missing[] = "QrtNoHost";
  // Zeroed, so a null diag after the failed open shows the handle was not filled. The 1 returned
  // is the lookup's own code for a missing host row.
  RT_FerryClient_HANDLE h2{};
  EXPECT_EQ(QRTOpen(missing, 2, 1, &h2, 0, 1400), 1);
  EXPECT_EQ(h2.diag, nullptr);  // nothing opened
}
