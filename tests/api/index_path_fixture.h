// Fixture of the C-interface tests on the index-database path: the demo shot (Bolometer
// 12345, two sub-shots) written as sample archives, served by the test transfer server
// (every location's port replaced through the test port), its locations from the
// PostgreSQL fixture's index database.
#ifndef VDZ_TESTS_API_INDEX_PATH_FIXTURE_H
#define VDZ_TESTS_API_INDEX_PATH_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "CFerrydComm.h"
#include "pg_fixture.h"
#include "sample_shots.h"
#include "transfer_server.h"
#include "voridevedoz.h"

namespace vdz_test {

class IndexPathFixture : public ::testing::Test {
 protected:
  using TransferServer = ferryd_test::TransferServer;

  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/vdz_index_path_XXXXXX";
    root() = mkdtemp(tmpl);
    for (int sub = 1; sub <= 2; ++sub) {
      ferryd_test::SampleShot s;
      s.diag = "Bolometer";
      s.shot = 12345;
      s.media = "tkv/Bolometer/12345/" + std::to_string(sub);
      std::string error;
      ASSERT_TRUE(ferryd_test::writeSampleShots(root(), s, "", &error)) << error;
    }
  }
  static void TearDownTestSuite() { std::system(("rm -rf '" + root() + "'").c_str()); }

  void SetUp() override {
    ASSERT_FALSE(pgHost().empty()) << "needs the PostgreSQL fixture";
    TransferServer::Options o;
    o.root = root();
    o.commandTimeout = 10;
    server_.reset(new TransferServer(o));
    ASSERT_TRUE(server_->start());
    CFerrydComm::TEST_PORT = server_->port();
    unsetenv("FERRYD_GRPC");
    setenv("INDEXSERVERNAME", (pgHost() + "/tkv").c_str(), 1);
    retrieveResetIndexServerName();
  }
  void TearDown() override {
    CFerrydComm::TEST_PORT = 0;
    if (server_) server_->stop();
    unsetenv("INDEXSERVERNAME");
    retrieveResetIndexServerName();
  }

  // The folder the sample archives lie in (one per test program).
  static std::string& root() {
    static std::string r;
    return r;
  }

  std::unique_ptr<TransferServer> server_;
};

}  // namespace vdz_test

#endif
