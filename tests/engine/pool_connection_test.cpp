// What the channel pool borrows and gives back: the location records its clients walk, the
// descriptor's connection and data client, the protocol of each location, and the threads
// and sockets of one prefetch.
#include <dirent.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CFerrydClient.h"
#include "CFerrydComm.h"
#include "Calias_arc_shot_data.h"
#include "CretrieveDescriptor.h"
#include "grpc_double.h"
#include "pool_fixture.h"
#include "pool_grpc_shot.h"
#include "sample_shots.h"
#include "transfer_server.h"

namespace {

using ferryd_test::Fault;
using ferryd_test::FaultKind;
using Desc = std::shared_ptr<CretrieveDescriptor>;

const char* const kPath = "\\\\store\\vol1";
const char* const kDiag = "Magnetics";

// One location: alias sub-shot, the real sub-shot it reads, where, and its protocol under
// a gRPC descriptor (line: registered for the line protocol).
struct Place {
  unsigned alias;
  unsigned real;
  std::string host;
  int port;
  bool line;
  const char* path;
};

Calias_arc_shot_data* records(const std::vector<Place>& places) {
  auto* r = new Calias_arc_shot_data[places.size()];
  for (size_t i = 0; i < places.size(); ++i) {
    const Place& p = places[i];
    r[i].set(p.alias, 99u, p.real, p.host.c_str(), "vol", p.path, p.line ? -1 : 0, 5);
    r[i].port = p.port;
  }
  return r;
}

std::string text(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  return all;
}

// Entries of a /proc folder; with socketsOnly the descriptors that are sockets (the test
// server in this process also keeps archive files open).
int entries(const char* dir, bool socketsOnly = false) {
  int n = 0;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      char target[64] = {0};
      std::string path = std::string(dir) + "/" + e->d_name;
      if (socketsOnly && (readlink(path.c_str(), target, sizeof target - 1) < 0 ||
                          std::string(target).compare(0, 7, "socket:") != 0))
        continue;
      ++n;
    }
    closedir(d);
  }
  return n;
}

int sockets() { return entries("/proc/self/fd", true); }

// The threads of the process once a server thread that just finished its connection has
// gone (waiting up to 5 s for the count to reach want).
int tasks(int want) {
  int n = entries("/proc/self/task");
  for (int i = 0; i < 500 && n != want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    n = entries("/proc/self/task");
  }
  return n;
}

class PoolConnections : public PoolDescriptorFixture {
 protected:
  // A request over the given locations, from sub-shot first to last, opened.
  Desc open(const std::vector<Place>& places, unsigned first, short last, bool v2,
            int expectOpen = 0) {
    int h = 0;
    Desc d = CretrieveDescriptor::newDescriptor(&h);
    EXPECT_TRUE(d);
    handles_.push_back(h);
    EXPECT_EQ(0, d->SetDirect(kDiag, "127.0.0.1", kPath, 99, static_cast<unsigned short>(first),
                              server_->port(), 0));
    d->useV2 = v2;
    d->locations.clear();
    d->locations.setRef(records(places), int(places.size()));
    d->lastSubShot = last;
    EXPECT_EQ(expectOpen, d->Open());
    return d;
  }

  Place line(unsigned alias, unsigned real, int port = 0, const char* path = kPath) {
    return Place{alias, real, "127.0.0.1", port ? port : server_->port(), true, path};
  }
  Place grpc(unsigned alias, unsigned real, int port) {
    return Place{alias, real, "127.0.0.1:" + std::to_string(port), port, false, kPath};
  }
};

// The records a pooled cursor walks belong to the descriptor: replacing them keeps the
// selection where an equal record exists and frees nothing.
TEST(PooledCursor, ReplacingRecordsKeepsTheSelectionAndFreesNothing) {
  std::unique_ptr<Calias_arc_shot_data[]> a(new Calias_arc_shot_data[3]);
  std::unique_ptr<Calias_arc_shot_data[]> b(new Calias_arc_shot_data[2]);
  std::unique_ptr<Calias_arc_shot_data[]> c(new Calias_arc_shot_data[1]);
  a[0].set(1u, 99u, 1u, "h1", "m", "p1", 7);
  a[1].set(2u, 99u, 2u, "h2", "m", "p2", 7);
  a[2].set(2u, 99u, 2u, "h3", "m", "p3", 7);
  b[0].set(1u, 99u, 1u, "h9", "m", "p9", 7);
  b[1].set(2u, 99u, 2u, "h2", "m", "p2", 7);
  c[0].set(2u, 99u, 2u, "other", "m", "p2", 7);
  {
    CShotIndexCtl cursor;
    cursor.setRef(a.get(), 3);
    cursor.setCurrent(1);
    EXPECT_EQ(1, cursor.resetRef(b.get(), 2));
    EXPECT_EQ(1, cursor.getCurrentIndex());
    EXPECT_STREQ("h2", cursor.getServerName());
    EXPECT_EQ(b.get(), cursor.getRecords());
    EXPECT_EQ(0, cursor.resetRef(c.get(), 1));
    EXPECT_FALSE(cursor.hasCurrent());
    EXPECT_EQ(1, cursor.resetRef(a.get(), 3));  // nothing current: nothing to keep
  }
  // Every record is still its owner's, whole.
  EXPECT_STREQ("h3", a[2].host);
  EXPECT_STREQ("p9", b[0].note);
  EXPECT_STREQ("other", c[0].host);
}

// A prefetch leaves no socket behind and only the descriptor's two thread pools, which go
// with the descriptor; also when a client cannot connect and a transfer breaks off.
TEST_F(PoolConnections, NoSocketOrThreadOutlivesThePrefetch) {
  auto settle = [&](int live) {
    for (int i = 0; i < 500 && server_->liveConnections() != live; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(live, server_->liveConnections());
  };
  settle(0);
  const int fds = sockets();
  const int baseTasks = entries("/proc/self/task");
  struct Case {
    const char* what;
    std::vector<Fault> faults;
  } cases[] = {
      {"clean", {}},
      {"a client refused", {Fault{0, "OP", 0, FaultKind::Refuse, "10003", -1, -1, -1, 2}}},
      {"a transfer broken off",
       [] {
         Fault f{0, "GS,CHDT", 0, FaultKind::TruncateData, ""};
         f.channel = 2;
         return std::vector<Fault>{f};
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_->setFaults(c.faults);
    {
      Desc d = open({line(1, 1), line(2, 2)}, 1, 2, false);
      settle(1);
      // The descriptor's own connection: a socket of each side.
      EXPECT_EQ(fds + 2, sockets());
      int channels[] = {1, 2, 3};
      EXPECT_GT(d->CreateChannelPool(3, channels, false), 0);
      settle(1);
      EXPECT_EQ(fds + 2, sockets());

      // The two pools; the server's thread of the descriptor's connection.
      EXPECT_EQ(baseTasks + 1 + d->poolWorkers(), tasks(baseTasks + 1 + d->poolWorkers()));
      CretrieveDescriptor::deleteDescriptor(handles_.back());
      handles_.pop_back();
    }
    settle(0);
    EXPECT_EQ(fds, sockets());
    EXPECT_EQ(baseTasks, tasks(baseTasks));
  }
}

// A pooled client moving between locations speaks each location's own protocol: the line
// server never sees the gRPC client's bytes, the gRPC double never misses a request.
TEST_F(PoolConnections, ClientMovesFollowEachLocationsProtocol) {
  GrpcDouble g;
  ASSERT_NE(0, g.start());
  serveOverGrpc(g, root_, "vol1", kDiag, 99, 2, 2, 3);
  std::unique_ptr<Calias_arc_shot_data[]> r(
      records({line(1, 1), grpc(2, 2, g.port()), line(3, 1)}));
  CFerrydClient c;
  c.setAttrFromMain(kDiag, 99, 1, 3, true, false, 0, false, "site");
  c.setShotIndex(r.get(), 3);
  ASSERT_EQ(0, c.Open(1));
  const unsigned subs[] = {1, 2, 3, 2};
  for (unsigned sub : subs) {
    SCOPED_TRACE(sub);
    ASSERT_EQ(0, c.resetWithSubShot(sub, true));
    long dl = 0, cl = 0, recv = 0;
    char *method = nullptr, *data = nullptr;
    EXPECT_EQ(0, c.getChData(1, &dl, &cl, &method, &data, &recv));
    EXPECT_EQ(long(ferryd_test::sampleChannelBytes(1, sub == 2 ? 2 : 1).size()), dl);
    delete[] method;
    delete[] data;
  }
  c.Close();
  for (const auto& l : server_->requests())
    EXPECT_TRUE(l.line.compare(0, 3, "OP,") == 0 || l.line.compare(0, 3, "GS,") == 0 ||
                l.line == "CL")
        << text(server_->requestLines(l.connection));
  EXPECT_EQ(2, g.count("GetChData"));
}

// A failed read over sub-shots leaves the descriptor without a current location; the
// pool's first client then opens the tail by itself, yet the data client it was lent stays
// the descriptor's: the descriptor reads and closes with it afterwards.
TEST_F(PoolConnections, LentDataClientStaysTheDescriptorsWhenTheFirstClientReopens) {
  GrpcDouble g;
  ASSERT_NE(0, g.start());
  for (unsigned sub = 1; sub <= 2; ++sub) serveOverGrpc(g, root_, "vol1", kDiag, 99, sub, sub, 3);
  Desc d = open({grpc(1, 1, g.port()), grpc(2, 2, 1), grpc(3, 2, g.port())}, 1, 3, true);
  int rc = 0;
  std::string got = read(*d, 1, 8000, &rc);
  EXPECT_EQ(-105, rc);
  EXPECT_EQ(ferryd_test::sampleChannelBytes(1, 1), got);
  ASSERT_FALSE(d->locations.hasCurrent());
  int channels[] = {1, 2};
  d->CreateChannelPool(2, channels, false);
  ASSERT_NE(nullptr, d->dataClient);
  // The descriptor opens again and reads the tail alone (a channel outside the pool) with
  // the data client given back.
  d->firstSubShot = d->subShot = 3;
  d->lastSubShot = 3;
  ASSERT_EQ(0, d->Open());
  got = read(*d, 3, 8000, &rc);
  EXPECT_EQ(0, rc);
  std::string want;
  for (int seg = 1; seg <= ferryd_test::kSampleSegments; ++seg)
    want += ferryd_test::sampleSegmentBytes(seg, 2);
  EXPECT_TRUE(want == got) << got.size();
  EXPECT_EQ(0, d->Close());
}

// A gRPC stream announcing 2^40 bytes for a channel whose parameters give a few thousand
// is refused at its meta piece: the pooled read answers -113 without the stream's bytes.
TEST_F(PoolConnections, StreamAnnouncedBeyondTheChannelsParametersIsRefusedAtItsMeta) {
  GrpcDouble g;
  ASSERT_NE(0, g.start());
  serveOverGrpc(g, root_, "vol1", kDiag, 99, 1, 1, 3);
  g.fault("GetChData", GrpcDouble::Fault::TerabyteLength);
  Desc d = open({grpc(1, 1, g.port())}, 1, 1, true);
  int channels[] = {1, 2};
  d->CreateChannelPool(2, channels, false);
  int rc = 0;
  EXPECT_EQ("", read(*d, 1, 8000, &rc));
  EXPECT_EQ(-113, rc);
}

// The connection given back serves the descriptor's own location: a client that ended on
// another server's record of the same sub-shot does not leave the descriptor's requests
// going to that server for the descriptor's record.
TEST_F(PoolConnections, ConnectionGivenBackServesTheDescriptorsLocation) {
  char tmpl[] = "/tmp/vdz_pool_other_XXXXXX";
  std::string other = mkdtemp(tmpl);
  ferryd_test::SampleShot shot2;
  shot2.media = "vol2";
  std::string error;
  ASSERT_TRUE(ferryd_test::writeSampleShots(other, shot2, "", &error)) << error;
  ferryd_test::TransferServer::Options o;
  o.root = other;
  ferryd_test::TransferServer b(o);
  ASSERT_TRUE(b.start());
  // The descriptor's open is refused by server A, so it opens server B's record; later
  // connections to A are served.
  server_->setFaults({Fault{1, "OP", 1, FaultKind::Refuse, "10003"}});
  Desc d = open({line(1, 1), line(2, 2), line(2, 2, b.port(), "\\\\store\\vol2")}, 1, 2, false);
  ASSERT_EQ(b.port(), d->locations.getFerrydPort());
  int channels[] = {1, 2};
  EXPECT_EQ(2, d->CreateChannelPool(2, channels, false));
  ASSERT_TRUE(d->locations.hasCurrent());
  // Connection and cursor agree: a channel outside the pool reads right. (Its length over
  // the sub-shots is the last one's, 1800 bytes, which sub-shot 1's segments fill.)
  int rc = 0;
  std::string want;
  for (int seg = 1; seg <= ferryd_test::kSampleSegments; ++seg)
    want += ferryd_test::sampleSegmentBytes(seg, 1);
  EXPECT_EQ(want, read(*d, 3, 4000, &rc));
  EXPECT_EQ(0, rc);
  b.stop();
  std::system(("rm -rf '" + other + "'").c_str());
}

}  // namespace
