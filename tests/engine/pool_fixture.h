// The sample shot (with its image channel) under a temporary root, served by a fresh
// loopback test transfer server for every test.
#ifndef VDZ_TESTS_POOL_FIXTURE_H
#define VDZ_TESTS_POOL_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CretrieveDescriptor.h"
#include "sample_shots.h"
#include "transfer_server.h"

// ChData of a channel into a buffer of size bytes; the bytes written, the code in *rc.
inline std::string readChannel(CretrieveDescriptor& d, int ch, long size, int* rc) {
  std::string buf(size_t(size > 0 ? size : 0), '\0');
  long got = 0;
  *rc = d.ChData(ch, &buf[0], size, &got);
  buf.resize(size_t(std::max(0L, std::min(got, size))));
  return buf;
}

class PoolServerFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/vdz_pool_XXXXXX";
    root_ = mkdtemp(tmpl);
    std::string error;
    ASSERT_TRUE(ferryd_test::writeSampleShots(
        root_, ferryd_test::SampleShot(),
        std::string(VDZ_SOURCE_DIR) + "/tests/data/jpegls/t16e3.jls", &error))
        << error;
  }
  static void TearDownTestSuite() { std::system(("rm -rf '" + root_ + "'").c_str()); }

  void SetUp() override {
    ferryd_test::TransferServer::Options o;
    o.root = root_;
    o.commandTimeout = 10;
    server_.reset(new ferryd_test::TransferServer(o));
    ASSERT_TRUE(server_->start());
  }
  void TearDown() override { server_->stop(); }

  static std::string root_;
  std::unique_ptr<ferryd_test::TransferServer> server_;
};

inline std::string PoolServerFixture::root_;

// The same with descriptors made by the test, deleted after each test.
class PoolDescriptorFixture : public PoolServerFixture {
 protected:
  static void SetUpTestSuite() {
    PoolServerFixture::SetUpTestSuite();
    CretrieveDescriptor::SetCritical();
  }
  void TearDown() override {
    for (int h : handles_) CretrieveDescriptor::deleteDescriptor(h);
    handles_.clear();
    PoolServerFixture::TearDown();
  }
  static std::string read(CretrieveDescriptor& d, int ch, long size, int* rc) {
    return readChannel(d, ch, size, rc);
  }

  std::vector<int> handles_;
};

#endif
