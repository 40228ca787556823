// A test transfer server on loopback over a shot tree written once per test suite.
#ifndef VALUES_SERVER_FIXTURE_H
#define VALUES_SERVER_FIXTURE_H

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "transfer_server.h"
#include "voridevedoz.h"

// Writes bytes to path, making its directories.
inline bool writeTreeFile(const std::string& path, const std::string& bytes) {
  if (std::system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str()) != 0)
    return false;
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(out);
}

// A zlib stream of raw.
inline std::string zlibStreamOf(const std::string& raw) {
  uLongf n = compressBound(uLong(raw.size()));
  std::string z(n, '\0');
  compress2(reinterpret_cast<Bytef*>(&z[0]), &n, reinterpret_cast<const Bytef*>(raw.data()),
            uLong(raw.size()), 6);
  z.resize(n);
  return z;
}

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
    handle_ =
        retrieveOpenDirect(diag, "127.0.0.1", "\\\\store\\vol1", shot, int(sub), server_->port());
    return handle_;
  }

  std::unique_ptr<ferryd_test::TransferServer> server_;
  int handle_ = 0;
};

#endif
