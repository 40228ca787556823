// TLS connections to the test double; its own process, since gRPC reads the trusted roots
// once per process.
#include "CquorixDataClient.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "CretrieveDescriptor.h"
#include "engine_fixture.h"
#include "grpc_double.h"

namespace {

class QuorixTlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = makeTempDir("quorix-tls");
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(makeTestCertificate(dir, &cert, &key));
    // The file the server presents as its certificate is also the clients' root, so a TLS
    // handshake can verify without an outside authority. It is set once for the suite, before a
    // test opens its first TLS channel, because a later change would no longer be read.
    setenv("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", cert.c_str(), 1);
  }
  static std::string dir, cert, key;
};

std::string QuorixTlsTest::dir;
std::string QuorixTlsTest::cert;
std::string QuorixTlsTest::key;

}  // namespace

TEST_F(QuorixTlsTest, tls_client_reaches_a_tls_server_and_plain_does_not) {
  GrpcDouble server;
  int port = server.start(true, cert, key);
  ASSERT_NE(port, 0);
  server.setShotText("d", 1, 1, "S,a,1,4\n");

  CquorixDataClient c;
  c.tls = true;
  c.tlsAuto = false;
  ASSERT_EQ(c.connect("127.0.0.1", port), 0);
  EXPECT_EQ(c.openSite("tkv", 0), 0);
  std::string text;
  EXPECT_EQ(c.getShotParams("d", 1, 1, "p", &text, nullptr), 0);
  EXPECT_EQ(text, "S,a,1,4\n");
  // A repeated connect to the same address with the same TLS choice returns 1, not 0: the open
  // connection is kept.
  EXPECT_EQ(c.connect("127.0.0.1", port), 1);

  // Another TLS choice is another connection.
  c.tls = false;
  // Only tls differs from the call that returned 1, so -599 shows that the flag counts when
  // deciding whether the connection can be kept.
  EXPECT_EQ(c.connect("127.0.0.1", port), -599);

  CquorixDataClient plain;
  plain.tlsAuto = false;
  // Here the port travels inside the host string and the port argument is 0.
  EXPECT_EQ(plain.connect(("127.0.0.1:" + std::to_string(port)).c_str(), 0), -599);
}

TEST_F(QuorixTlsTest, tls_client_refuses_a_plain_server) {
  GrpcDouble server;
  int port = server.start();
  ASSERT_NE(port, 0);
  CquorixDataClient c;
  c.tls = true;
  c.tlsAuto = false;
  // The failed handshake has to surface as -599; a silent fall back to plain text would connect
  // and return 0.
  EXPECT_EQ(c.connect("127.0.0.1", port), -599);
}

TEST_F(QuorixTlsTest, a_grpcs_identifier_opens_over_tls) {
  GrpcDouble server;
  int port = server.start(true, cert, key);
  ASSERT_NE(port, 0);
  std::string target = "127.0.0.1:" + std::to_string(port);
  enginefx::loadGrpc(server, enginefx::SHOT, 1);
  quorix::data::Location l;
  l.set_alias_subshot(1);
  l.set_real_arcshot(enginefx::SHOT);
  l.set_real_subshot(1);
  // The location names this same server as its data host, so the lookup and the later data calls
  // both need TLS on one port.
  l.set_host(target);
  l.set_note(enginefx::pathOf(enginefx::SHOT, 1));
  l.set_regist_no(1);
  server.addLocation(enginefx::DIAG, enginefx::SHOT, l);
  setenv("FERRYD_GRPC", ("grpcs://" + target + "/tkv").c_str(), 1);
  // The environment changes while the process runs, so the index server name is reset after setenv
  // and before Set.
  CretrieveDescriptor::ResetIndexServerName();
  CretrieveDescriptor::SetCritical();
  int h = 0;
  auto d = CretrieveDescriptor::newDescriptor(&h);
  ASSERT_EQ(d->Set(enginefx::DIAG, nullptr, enginefx::SHOT, 1, 1, 0, 0, nullptr, 0, nullptr), 0);
  // Nothing here sets tlsMode by hand; the grpcs scheme alone has to turn it to 1.
  EXPECT_EQ(d->tlsMode, 1);
  ASSERT_EQ(d->Initialize(), 0);
  ASSERT_EQ(d->Open(), 0);
  unsigned channels = 0;
  short y, mo, day, hh, mi, s;
  char m[64], c[64], srv[64];
  EXPECT_EQ(d->ShotInfo(&channels, &y, &mo, &day, &hh, &mi, &s, m, c, 64, srv), 0);
  EXPECT_EQ(channels, 3u);
  d->Close();
  CretrieveDescriptor::deleteDescriptor(h);
  // The same service as plain gRPC cannot be reached.
  setenv("FERRYD_GRPC", ("grpc://" + target + "/tkv").c_str(), 1);
  CretrieveDescriptor::ResetIndexServerName();
  d = CretrieveDescriptor::newDescriptor(&h);
  ASSERT_EQ(d->Set(enginefx::DIAG, nullptr, enginefx::SHOT, 1, 1, 0, 0, nullptr, 0, nullptr), 0);
  // Set still succeeds with the wrong scheme; the failure shows in Initialize, as -599 together
  // with cannotConnect.
  EXPECT_EQ(d->Initialize(), -599);
  EXPECT_TRUE(d->cannotConnect);
  CretrieveDescriptor::deleteDescriptor(h);
  unsetenv("FERRYD_GRPC");
}
