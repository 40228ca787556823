// The gRPC road waits as long as the line road's reply time-out: a connect and a unary call
// get it as their deadline, a data stream as the longest wait for its next piece. A service
// that stops answering ends the call with -504 after that time-out; a stream that keeps
// delivering is never cut, however long it lasts. The upper bounds below only guard
// against a hang (the old waits were 60 s per call and 300 s per stream).
//
// This program runs with RetrieveTimeout=3 (see core.cmake).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Calias_arc_shot_data.h"
#include "CFerrydClient.h"
#include "CFerrydComm.h"
#include "CquorixDataClient.h"
#include "CretrieveDescriptor.h"
#include "DTSretrieve.h"
#include "grpc_double.h"
#include "line_peer.h"
#include "loopback.h"
#include "quorix_dts.grpc.pb.h"

namespace qd = quorix::data;

namespace {

using Clock = std::chrono::steady_clock;
// Milliseconds since t0, and the bound that only guards against a hang.
long msSince(Clock::time_point t0) {
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}
constexpr long kHangGuardMs = 30000;

// A timing service that never answers a link query.
class SilentTiming : public qd::QuorixDts::Service {
 public:
  grpc::Status DtsInfoX(grpc::ServerContext* ctx, const qd::DtsLinkRequest*,
                        qd::DtsInfoXReply*) override {
    auto until = Clock::now() + std::chrono::minutes(2);
    while (!ctx->IsCancelled() && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return grpc::Status(grpc::StatusCode::CANCELLED, "stalled");
  }
};

class ReplyTimeout : public ::testing::Test {
 protected:
  void SetUp() override {
    server.addService(&timing);
    ASSERT_NE(server.start(), 0);
    host = "127.0.0.1:" + std::to_string(server.port());
    GrpcDouble::Blob b;
    for (int i = 0; i < 3000; ++i) b.bytes.push_back(char(i * 13 + 1));
    b.method = "NONE";
    b.dataLength = 3000;
    server.setData("d", 1, 1, 1, b);
    server.setFrame("d", 1, 1, 1, 1, b);
    server.setSegment("d", 1, 1, 1, 1, b);
    server.setShotText("d", 1, 1, "S,a,1,4\n");
    bytes = b.bytes;
  }

  // A connected client with the given reply time-out (0: the setting's).
  std::unique_ptr<CquorixDataClient> client(int seconds) {
    auto c = std::make_unique<CquorixDataClient>();
    c->tlsAuto = false;
    c->setReplyTimeout(seconds);
    EXPECT_EQ(c->connect(host.c_str(), 0), 0);
    return c;
  }

  // The service outlives the server that answers through it: members go in reverse order,
  // so the server stops (and its handler threads end) before the service is destroyed.
  SilentTiming timing;
  GrpcDouble server;
  std::string host;
  std::string bytes;
};

struct Call {
  const char* op;  // the double's name of the operation
  int (*run)(CquorixDataClient&);
};

int shotParams(CquorixDataClient& c) {
  std::string text;
  return c.getShotParams("d", 1, 1, "p", &text, nullptr);
}
int chParams(CquorixDataClient& c) {
  std::string text;
  return c.getChParams("d", 1, 1, 1, "p", &text, nullptr, nullptr);
}
int signalParams(CquorixDataClient& c) {
  std::string text;
  int ch = 0;
  return c.getSignalParams("d", 1, 1, "s", "p", &ch, &text, nullptr, nullptr);
}
int frameAttr(CquorixDataClient& c) {
  long a = 0, b = 0;
  std::string m, t;
  int w = 0, h = 0;
  return c.getFrameAttr("d", 1, 1, 1, 1, "p", &a, &b, &m, &t, &w, &h);
}
int locations(CquorixDataClient& c) {
  Calias_arc_shot_data* r = nullptr;
  int n = 0;
  int code = c.getLocations("d", 1, 1, 0, 1, &r, &n);
  delete[] r;
  return code;
}
int openSite(CquorixDataClient& c) { return c.openSite("tkv", 0); }
int linkQuery(CquorixDataClient& c) {
  std::string k;
  return c.dtsInfoX("d", 1, 1, 1, 1, &k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr, nullptr, nullptr, nullptr);
}

// A data call of each stream kind; the bytes must not be handed out on failure.
int streamCall(CquorixDataClient& c, const char* op, std::string* got) {
  long raw = -1, comp = -1;
  std::string method, type;
  int w = 0, h = 0;
  char* data = nullptr;
  int code;
  if (std::string(op) == "GetChData")
    code = c.getChData("d", 1, 1, 1, "p", &raw, &comp, &method, &data);
  else if (std::string(op) == "GetFrameData")
    code = c.getFrameData("d", 1, 1, 1, 1, "p", &raw, &comp, &method, &type, &w, &h, &data);
  else
    code = c.getSegData("d", 1, 1, 1, 1, "p", &raw, &comp, &method, &data);
  if (data) got->assign(data, size_t(comp));
  if (code != 0 && data) got->assign("bytes handed out on failure");
  delete[] data;
  return code;
}

}  // namespace

TEST_F(ReplyTimeout, the_time_out_is_the_clients_else_the_setting_else_30_seconds) {
  CquorixDataClient c;
  EXPECT_EQ(c.replyTimeout(), 3);  // RetrieveTimeout of this program
  const struct { int set, used; } rows[] = {{2, 2}, {45, 45}, {0, 3}, {-5, 3}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.set);
    c.setReplyTimeout(r.set);
    EXPECT_EQ(c.replyTimeout(), r.used);
  }
  // Without the setting: the time-out a location record starts with.
  EXPECT_EQ(CquorixDataClient::DEFAULT_REPLY_SECONDS, 30);
}

TEST_F(ReplyTimeout, a_connect_without_handshake_waits_the_time_out_not_a_fixed_time) {
  // A listener of the test's own that never speaks: the TCP connection comes up, the
  // service's handshake never does. The time-out (11 s) lies above the old fixed wait of
  // 10 s, and a deadline never fires early, so the lower bound shows whose time it was.
  int port = 0;
  const int fd = vdz_test::listeningLoopbackSocket(&port);
  ASSERT_GE(fd, 0);
  CquorixDataClient c;
  c.tlsAuto = false;
  c.setReplyTimeout(11);
  auto t0 = Clock::now();
  EXPECT_EQ(c.connect("127.0.0.1", port), -599);
  const long took = msSince(t0);
  EXPECT_GE(took, 10500);
  EXPECT_LT(took, 11000 + kHangGuardMs);
  close(fd);
}

TEST_F(ReplyTimeout, a_unary_call_to_a_silent_service_ends_with_504_after_the_time_out) {
  const Call calls[] = {{"GetShotParams", shotParams},     {"GetChParams", chParams},
                        {"GetSignalParams", signalParams}, {"GetFrameAttr", frameAttr},
                        {"GetLocations", locations},       {"OpenSite", openSite}};
  // Each operation on a client of its own, all at once.
  constexpr size_t n = sizeof calls / sizeof calls[0];
  std::unique_ptr<CquorixDataClient> clients[n];
  for (size_t i = 0; i < n; ++i) {
    clients[i] = client(2);
    server.stall(calls[i].op, GrpcDouble::Stall::Silent);
  }
  int codes[n];
  long took[n];
  std::vector<std::thread> threads;
  for (size_t i = 0; i < n; ++i)
    threads.emplace_back([&, i] {
      auto t0 = Clock::now();
      codes[i] = calls[i].run(*clients[i]);
      took[i] = msSince(t0);
    });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(calls[i].op);
    EXPECT_EQ(codes[i], -504);
    EXPECT_GE(took[i], 1500);  // a deadline never fires early
    EXPECT_LT(took[i], kHangGuardMs);
    server.stall(calls[i].op, GrpcDouble::Stall::None);
  }
  // The timing services of the same connection have the same time-out, here the setting's.
  auto c = client(0);
  auto t0 = Clock::now();
  EXPECT_EQ(linkQuery(*c), -504);
  EXPECT_LT(msSince(t0), kHangGuardMs);
}

TEST_F(ReplyTimeout, a_stream_that_stalls_anywhere_ends_with_504_and_hands_out_nothing) {
  const struct {
    const char* op;
    GrpcDouble::Stall stall;
  } rows[] = {
      {"GetChData", GrpcDouble::Stall::Silent},       {"GetChData", GrpcDouble::Stall::AfterMeta},
      {"GetChData", GrpcDouble::Stall::AfterLast},    {"GetFrameData", GrpcDouble::Stall::Silent},
      {"GetFrameData", GrpcDouble::Stall::AfterMeta}, {"GetSegData", GrpcDouble::Stall::AfterMeta},
      {"GetSegData", GrpcDouble::Stall::AfterLast},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.op) + " stall " + std::to_string(int(r.stall)));
    auto c = client(2);
    server.setChunkSize(1000);
    server.stall(r.op, r.stall);
    std::string got;
    auto t0 = Clock::now();
    EXPECT_EQ(streamCall(*c, r.op, &got), -504);
    const long took = msSince(t0);
    EXPECT_GE(took, 1500);
    EXPECT_LT(took, kHangGuardMs);
    EXPECT_EQ(got, "");
    server.stall(r.op, GrpcDouble::Stall::None);
    // The connection serves the next call as before.
    EXPECT_EQ(streamCall(*c, r.op, &got), 0);
    EXPECT_EQ(got, bytes);
  }
}

TEST_F(ReplyTimeout, a_stream_of_empty_chunks_ends_with_504_within_the_time_out_of_the_last_byte) {
  // After the meta piece and a first chunk of bytes, empty chunks come as fast as the
  // service can write them: they bring nothing, so the call ends as a stall does.
  for (const char* op : {"GetChData", "GetFrameData", "GetSegData"}) {
    SCOPED_TRACE(op);
    auto c = client(2);
    server.setChunkSize(1000);
    server.stall(op, GrpcDouble::Stall::EmptyChunks);
    std::string got;
    auto t0 = Clock::now();
    EXPECT_EQ(streamCall(*c, op, &got), -504);
    // The first chunk came at the start: an empty chunk taken as activity never ends the
    // call before the service gives up after 20 s.
    EXPECT_LT(msSince(t0), 2000 + 5000);
    EXPECT_EQ(got, "");
    server.stall(op, GrpcDouble::Stall::None);
    EXPECT_EQ(streamCall(*c, op, &got), 0);
    EXPECT_EQ(got, bytes);
  }
}

TEST_F(ReplyTimeout, a_slow_stream_that_keeps_delivering_is_not_cut) {
  // 30 pieces half a second apart: 15 s in all, five times the 3 s time-out, so a deadline on
  // the whole stream of that time-out (or of twice or four times it) would cut it, while
  // each gap stays far below the time-out.
  server.setChunkSize(100);
  server.pace("GetChData", 500);
  auto c = client(3);
  std::string got;
  auto t0 = Clock::now();
  ASSERT_EQ(streamCall(*c, "GetChData", &got), 0);
  EXPECT_EQ(got, bytes);
  EXPECT_GE(msSince(t0), 14000);  // it did last that long
}

TEST_F(ReplyTimeout, a_location_opened_on_the_grpc_road_brings_its_own_time_out) {
  // The line road sets the location's time-out on its connection; so does the gRPC road,
  // for the descriptor and for a pooled transfer client.
  CretrieveDescriptor::SetCritical();
  int h = 0;
  auto d = CretrieveDescriptor::newDescriptor(&h);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->SetDirect("d", host.c_str(), "p", 1, 1, 443, 0), 0);
  d->tlsMode = 0;
  EXPECT_EQ(d->ferrydOpen("127.0.0.1", server.port(), 2), 0);
  ASSERT_NE(d->dataClient, nullptr);
  EXPECT_EQ(d->dataClient->replyTimeout(), 2);
  server.stall("GetShotParams", GrpcDouble::Stall::Silent);
  auto t0 = Clock::now();
  std::string text;
  EXPECT_EQ(d->dataClient->getShotParams("d", 1, 1, "p", &text, nullptr), -504);
  EXPECT_LT(msSince(t0), kHangGuardMs);
  server.stall("GetShotParams", GrpcDouble::Stall::None);
  // A location without a time-out of its own takes the setting's.
  EXPECT_EQ(d->ferrydOpen("127.0.0.1", server.port(), 0), 0);
  EXPECT_EQ(d->dataClient->replyTimeout(), 3);
  d->Close();
  CretrieveDescriptor::deleteDescriptor(h);

  CFerrydClient pooled;
  pooled.setAttrFromMain("d", 1, 1, 1, true, false, 0, false, "tkv");
  const struct { int location, used; } rows[] = {{2, 2}, {7, 7}, {0, 3}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.location);
    EXPECT_EQ(pooled.ferrydOpen("127.0.0.1", server.port(), r.location), 0);
    ASSERT_NE(pooled.dataClient, nullptr);
    EXPECT_EQ(pooled.dataClient->replyTimeout(), r.used);
  }
  pooled.Close();
}

TEST(RetrieveTimeoutSetting, a_value_that_is_no_positive_count_keeps_the_default_on_both_roads) {
  // A location whose own time-out is not positive (an index row with -1) waits as long
  // as the default, on the line road and on the gRPC road; a setting that is no positive
  // decimal count within the int range changes no default.
  struct Row {
    const char* setting;
    int taken;  // 0: ignored
  };
  const Row rows[] = {{"abc", 0},
                      {"0", 0},
                      {"-5", 0},
                      {"-2147483648", 0},
                      {"2147483648", 0},
                      {"99999999999999999999", 0},
                      {"12abc", 0},
                      {"", 0},
                      {"+5", 0},
                      {" 12 ", 12},
                      {"2147483647", 2147483647}};
  LinePeer peer;
  ASSERT_NE(peer.start(), 0);
  peer.delay("OP", 200);  // an answer that a wait of no time would miss
  const int saved = Calias_arc_shot_data::defaultRetrieveTimeout;
  ASSERT_GT(saved, 0);
  CretrieveDescriptor::SetCritical();
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string("RetrieveTimeout=\"") + r.setting + "\"");
    setenv("RetrieveTimeout", r.setting, 1);
    CquorixDataClient grpcRoad;
    for (int own : {-1, 0}) {
      grpcRoad.setReplyTimeout(own);
      EXPECT_EQ(grpcRoad.replyTimeout(),
                r.taken ? r.taken : CquorixDataClient::DEFAULT_REPLY_SECONDS);
    }
    Calias_arc_shot_data::defaultRetrieveTimeout = saved;
    int h = 0;
    auto d = CretrieveDescriptor::newDescriptor(&h);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->SetDirect("d", "127.0.0.1", "p", 1, 1, peer.port(), 0), 0);
    const int expected = r.taken ? r.taken : saved;
    EXPECT_EQ(Calias_arc_shot_data::defaultRetrieveTimeout, expected);
    for (int own : {-1, 0}) {
      EXPECT_EQ(d->ferrydOpen("127.0.0.1", peer.port(), own), 0);
      ASSERT_NE(d->comm, nullptr);
      EXPECT_EQ(d->comm->replyTimeout, expected);
      EXPECT_EQ(d->comm->commandTimeout, expected);
      d->Close();
    }
    CretrieveDescriptor::deleteDescriptor(h);
  }
  Calias_arc_shot_data::defaultRetrieveTimeout = saved;
  setenv("RetrieveTimeout", "3", 1);
}
