// A test transfer server on loopback over a shot tree written once per test suite.
#ifndef VALUES_SERVER_FIXTURE_H
#define VALUES_SERVER_FIXTURE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "transfer_server.h"
#include "voridevedoz.h"

class ServerOnShotTree : public ::testing::Test {
 protected:
  // A new directory for the shot tree, removed by removeTree().
  static std::string makeTree(const char* prefix) {
    std::string tmpl = std::string("/tmp/") + prefix + "_XXXXXX";
    return mkdtemp(&tmpl[0]) ? tmpl : std::string();
  }
  static void removeTree(const std::string& root) {
    if (!root.empty()) std::system(("rm -rf '" + root + "'").c_str());
  }

  void startServer(const std::string& root) {
    ferryd_test::TransferServer::Options o;
    o.root = root;
    o.commandTimeout = 10;
    server_.reset(new ferryd_test::TransferServer(o));
    ASSERT_TRUE(server_->start());
  }
  void TearDown() override {
    if (handle_ > 0) retrieveClose(handle_);
    if (server_) server_->stop();
  }
  // Opens one sub-shot of the diagnostic at the server's single location.
  int openDirect(const char* diag, unsigned shot, unsigned sub) {
    handle_ = retrieveOpenDirect(diag, "127.0.0.1", "\\\\store\\vol1", shot, int(sub),
                                 server_->port());
    return handle_;
  }

  std::unique_ptr<ferryd_test::TransferServer> server_;
  int handle_ = 0;
};

#endif
