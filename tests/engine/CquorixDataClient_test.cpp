/*
 * Runs CquorixDataClient against GrpcDouble, a gRPC server inside the test process, and checks
 * return codes, output values and the calls the server recorded. A test fills the server, connects
 * a client and then makes its calls; without a connection they fail. Results are 0 for success,
 * the negated code for a refusal by the server, -500 minus the status for a gRPC error, and
 * further negative codes for faults the client finds itself. User name, key file and pass phrase
 * are static settings shared by all clients, so they have to be cleared between tests.
 */
#include "CquorixDataClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

#include "Calias_arc_shot_data.h"
#include "CmonoQuorixDataClient.h"
#include "grpc_double.h"
#include "loopback.h"
#include "quorix_dts.grpc.pb.h"
#include "quorix_dtsmodules.grpc.pb.h"

namespace qd = quorix::data;

namespace {

// Gives each test a running server. The static user settings are cleared before and after the
// test, because a key file or user name left behind would change the calls of the next one.
class QuorixClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = server.start();
    ASSERT_NE(port, 0);
    // The port is part of the host text, which is why most tests pass 0 as the port argument.
    host = "127.0.0.1:" + std::to_string(port);
    CquorixClient::setExtraUserName(nullptr);
    CquorixClient::setExtraKeyFile(nullptr);
    CquorixClient::setExtraPassPhrase(nullptr);
  }
  void TearDown() override {
    CquorixClient::setExtraUserName(nullptr);
    CquorixClient::setExtraKeyFile(nullptr);
    CquorixClient::setExtraPassPhrase(nullptr);
  }
  GrpcDouble server;
  int port = 0;
  std::string host;
};

}  // namespace

TEST_F(QuorixClientTest, connect_gives_0_then_1_while_ready_to_the_same_target) {
  CquorixDataClient c;
  c.tlsAuto = false;
  EXPECT_EQ(c.connect(host.c_str(), 0), 0);
  EXPECT_EQ(c.connect(host.c_str(), 0), 1);
  // The port of the host text wins over the port argument.
  EXPECT_EQ(c.connect(host.c_str(), 1), 1);
  // Host and port given separately name the same target as the combined text, so the existing
  // connection is kept and the result is again 1.
  EXPECT_EQ(c.connect("127.0.0.1", port), 1);
}

TEST_F(QuorixClientTest, connect_to_nothing_fails_fast_with_599) {
  CquorixDataClient c;
  c.tlsAuto = false;
  // A refused connection ends at once, long before the reply time-out would.
  c.setReplyTimeout(60);
  vdz_test::RefusingPort closed;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(c.connect("127.0.0.1", closed.port()), -599);
  // Half of the 60 seconds set above: a connect that waited for the time-out could not pass, while
  // a slow machine still can.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
  // A null or empty host ends with the same code as a refused connection.
  EXPECT_EQ(c.connect(nullptr, 1), -599);
  EXPECT_EQ(c.connect("", 1), -599);
}

TEST_F(QuorixClientTest, calls_without_connection_give_599) {
  CquorixDataClient c;
  std::string text;
  long a, b;
  char* data = nullptr;
  EXPECT_EQ(c.getShotParams("d", 1, 1, "p", &text, nullptr), -599);
  EXPECT_EQ(c.getChData("d", 1, 1, 1, "p", &a, &b, &text, &data), -599);
  EXPECT_EQ(c.openSite("tkv", 0), -599);
  Calias_arc_shot_data* r = nullptr;
  int n = 0;
  EXPECT_EQ(c.getLocations("d", 1, 1, 0, 1, &r, &n), -599);
}

TEST_F(QuorixClientTest, each_grpc_status_maps_to_minus_500_plus_status) {
  CquorixDataClient c;
  c.tlsAuto = false;
  ASSERT_EQ(c.connect(host.c_str(), 0), 0);
  // 1 to 16 are the gRPC status codes other than OK. Status 4, for example, must arrive as -504.
  for (int s = 1; s <= 16; ++s) {
    if (s == int(grpc::StatusCode::UNAVAILABLE))
      continue;  // the connection would be dropped; mapped like the rest
    SCOPED_TRACE(s);
    server.failStatus("GetShotParams", grpc::StatusCode(s), 1);
    server.failStatus("GetChData", grpc::StatusCode(s), 1);
    std::string text;
    EXPECT_EQ(c.getShotParams("d", 1, 1, "p", &text, nullptr), -(500 + s));
    long a = 0, b = 0;
    char* data = nullptr;
    EXPECT_EQ(c.getChData("d", 1, 1, 1, "p", &a, &b, &text, &data), -(500 + s));
    // A failed call leaves the pointer null, so there is nothing for the caller to free.
    EXPECT_EQ(data, nullptr);
  }
}

TEST_F(QuorixClientTest, refusals_give_the_negated_server_code_and_keep_the_message) {
  CquorixDataClient c;
  c.tlsAuto = false;
  ASSERT_EQ(c.connect(host.c_str(), 0), 0);
  std::string text;
  int count, length;
  // Channel 3 was never given to the server, which refuses with 20003. The client returns that
  // number negated and keeps the server's text for lastMessage.
  EXPECT_EQ(c.getChParams("d", 1, 1, 3, "p", &text, &count, &length), -20003);
  EXPECT_EQ(c.lastMessage(), "Channel parameter not found");
  server.refuse("OpenSite", 30107, 1, "Unauthorized site");
  EXPECT_EQ(c.openSite("elsewhere", 0), -30107);
  // The refusal was set for one call. The same request now succeeds over the same connection, so a
  // refusal does not cost the client its link.
  EXPECT_EQ(c.openSite("elsewhere", 0), 0);
}

TEST_F(QuorixClientTest, parameter_texts_arrive_with_the_request_fields) {
  server.setShotText("diag1", 70, 2, "S,a,1,4\n");
  server.setChText("diag1", 70, 2, 5, "S,b,2,4\n", "sig5");
  CquorixDataClient c;
  c.tlsAuto = false;
  ASSERT_EQ(c.connect(host.c_str(), 0), 0);
  std::string text;
  int count = 0, length = 0, ch = 0;
  ASSERT_EQ(c.getShotParams("diag1", 70, 2, "path", &text, &count), 0);
  EXPECT_EQ(text, "S,a,1,4\n");
  ASSERT_EQ(c.getChParams("diag1", 70, 2, 5, "path", &text, &count, &length), 0);
  EXPECT_EQ(text, "S,b,2,4\n");
  // Counts the characters of the text, with the line end included.
  EXPECT_EQ(length, 8);
  // The signal is looked up by its name, and the channel number it belongs to comes back with the
  // text.
  ASSERT_EQ(c.getSignalParams("diag1", 70, 2, "sig5", "path", &ch, &text, &count, &length), 0);
  EXPECT_EQ(ch, 5);
  std::vector<std::string> calls = server.calls();
  // One request for each call, without repeats, in the order the calls were made.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], "GetShotParams diag1,70,2,path");
  EXPECT_EQ(calls[1], "GetChParams diag1,70,2,5,path");
  EXPECT_EQ(calls[2], "GetSignalParams diag1,70,2,sig5,path");
}

TEST_F(QuorixClientTest, channel_data_is_assembled_from_many_chunks) {
  GrpcDouble::Blob b;
  // The bytes start with a zero and repeat it later, so code that treated them as a C string would
  // lose data.
  for (int i = 0; i < 1000; ++i) b.bytes.push_back(char(i * 7));
  b.method = "GZIP";
  // An announced length only: these bytes are no compressed stream. The client returns them as
  // received, with method and both lengths, and leaves the decoding to its caller.
  b.dataLength = 4000;
  server.setData("d", 1, 1, 2, b);
  // 1000 bytes make 30 chunks of 33 and a last one of 10.
  server.setChunkSize(33);
  CquorixDataClient c;
  c.tlsAuto = false;
  ASSERT_EQ(c.connect(host.c_str(), 0), 0);
  long raw = 0, comp = 0;
  std::string method;
  char* data = nullptr;
  ASSERT_EQ(c.getChData("d", 1, 1, 2, "p", &raw, &comp, &method, &data), 0);
  EXPECT_EQ(raw, 4000);
  EXPECT_EQ(comp, 1000);
  EXPECT_EQ(method, "GZIP");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(data, 1000), b.bytes);
  delete[] data;
}

// 10 compressed bytes of 20 decoded ones as channel 1's data, frame 3 and segment 2, sent
// in chunks of 4 bytes.
static GrpcDouble::Blob serveTenOfTwenty(GrpcDouble& server) {
  GrpcDouble::Blob b;
  b.bytes = "0123456789";
  b.method = "ZLIB";
  b.dataLength = 20;
  server.setData("d", 1, 1, 1, b);
  server.setFrame("d", 1, 1, 1, 3, b);
  server.setSegment("d", 1, 1, 1, 2, b);
  // Ten bytes in chunks of 4 arrive as 4, 4 and 2, so a fault can strike in the middle of a
  // stream.
  server.setChunkSize(4);
  return b;
}

TEST_F(QuorixClientTest, faulty_streams_give_their_codes_and_no_data) {
  serveTenOfTwenty(server);
  // A stream without its leading description or with a negative length gives -598, and a huge
  // length -596. Too few bytes give -597, as does a second description, and too many give -595.
  // All three kinds of read share these codes.
  struct Row {
    GrpcDouble::Fault fault;
    int code;
  } rows[] = {
      {GrpcDouble::Fault::NoMeta, -598},     {GrpcDouble::Fault::NegativeLength, -598},
      {GrpcDouble::Fault::HugeLength, -596}, {GrpcDouble::Fault::Short, -597},
      {GrpcDouble::Fault::Surplus, -595},    {GrpcDouble::Fault::TwoMeta, -597},
  };
  CquorixDataClient c;
  c.tlsAuto = false;
  ASSERT_EQ(c.connect(host.c_str(), 0), 0);
  for (const Row& r : rows) {
    SCOPED_TRACE(int(r.fault));
    server.fault("GetChData", r.fault);
    server.fault("GetFrameData", r.fault);
    server.fault("GetSegData", r.fault);
    long raw = -7, comp = -7;
    std::string method, type;
    int w = 0, h = 0;
    char* data = nullptr;
    EXPECT_EQ(c.getChData("d", 1, 1, 1, "p", &raw, &comp, &method, &data), r.code);
    EXPECT_EQ(c.getFrameData("d", 1, 1, 1, 3, "p", &raw, &comp, &method, &type, &w, &h, &data),
              r.code);
    EXPECT_EQ(c.getSegData("d", 1, 1, 1, 2, "p", &raw, &comp, &method, &data), r.code);
    EXPECT_EQ(data, nullptr);
    // Still the starting value: lengths are handed to the caller after the stream has been
    // accepted and not while it is read.
    EXPECT_EQ(raw, -7);
  }
  server.fault("GetChData", GrpcDouble::Fault::None);
  long raw = 0, comp = 0;
  std::string method;
  char* data = nullptr;
  EXPECT_EQ(c.getChData("d", 1, 1, 9, "p", &raw, &comp, &method, &data), -20004);
  // The same client delivers data once the fault is gone, so a broken stream does not spoil the
  // connection for later calls.
  EXPECT_EQ(c.getChData("d", 1, 1, 1, "p", &raw, &comp, &method, &data), 0);
  delete[] data;
}

TEST_F(QuorixClientTest, lengths_announced_beyond_the_data_limit_end_the_call_with_113) {
  const GrpcDouble::Blob b = serveTenOfTwenty(server);
  struct Row {
    const char* name;
    GrpcDouble::Fault fault;
    // Upper bounds for the decoded and the compressed length, where -1 means no bound. The bounds
    // are inclusive: 20 and 10 let this piece through, while 19 or 9 stops it.
    int64_t maxData, maxComp;
    int code;
  } rows[] = {
      {"within both", GrpcDouble::Fault::None, 20, 10, 0},
      {"decoded length beyond", GrpcDouble::Fault::None, 19, -1, -113},
      {"compressed length beyond", GrpcDouble::Fault::None, -1, 9, -113},
      {"2^40 announced, limited", GrpcDouble::Fault::TerabyteLength, 20, 1 << 20, -113},
      {"2^40 announced, no limit: the stream is short", GrpcDouble::Fault::TerabyteLength, -1, -1,
       -597},
  };
  CquorixDataClient c;
  c.tlsAuto = false;
  ASSERT_EQ(c.connect(host.c_str(), 0), 0);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    for (const char* op : {"GetChData", "GetFrameData", "GetSegData"}) server.fault(op, r.fault);
    // The limit is compared with the announced length. A false announcement of 2^40 bytes
    // therefore ends with -113 under a limit, and without one is noticed when the stream ends
    // early, as -597.
    c.setDataLimit(r.maxData, r.maxComp);
    long raw = 0, comp = 0;
    std::string method, type;
    int w = 0, h = 0;
    char* data[3] = {nullptr, nullptr, nullptr};
    EXPECT_EQ(c.getChData("d", 1, 1, 1, "p", &raw, &comp, &method, &data[0]), r.code);
    EXPECT_EQ(c.getFrameData("d", 1, 1, 1, 3, "p", &raw, &comp, &method, &type, &w, &h, &data[1]),
              r.code);
    EXPECT_EQ(c.getSegData("d", 1, 1, 1, 2, "p", &raw, &comp, &method, &data[2]), r.code);
    for (char* d : data) {
      if (r.code == 0) {
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(std::string(d, 10), b.bytes);
      } else {
        EXPECT_EQ(d, nullptr);
      }
      // Runs for failed calls too, where the pointer is null and delete[] does nothing.
      delete[] d;
    }
  }
  for (const char* op : {"GetChData", "GetFrameData", "GetSegData"})
    server.fault(op, GrpcDouble::Fault::None);
  // A limit bounds the calls of the thread that set it only: one client serves the
  // descriptors of several threads, each with its own channel.
  c.setDataLimit(19, -1);
  // Starts at 1, a value the call below is not expected to return, so a 0 has to come from the
  // thread. The join makes it readable here without a lock.
  int other = 1;
  std::thread([&] {
    long raw = 0, comp = 0;
    std::string method;
    char* data = nullptr;
    other = c.getChData("d", 1, 1, 1, "p", &raw, &comp, &method, &data);
    delete[] data;
  }).join();
  EXPECT_EQ(other, 0);
  long raw = 0, comp = 0;
  std::string method;
  char* data = nullptr;
  EXPECT_EQ(c.getChData("d", 1, 1, 1, "p", &raw, &comp, &method, &data), -113);
  delete[] data;
  // Takes the limit off again for this thread, which goes on to run other tests.
  c.setDataLimit(-1, -1);
}

TEST_F(QuorixClientTest, frames_carry_their_attributes) {
  GrpcDouble::Blob b;
  b.bytes = "jls-bytes";
  b.method = "JPEG-LS";
  b.dataLength = 64;
  b.imageType = "MONO8";
  b.width = 8;
  b.height = 8;
  server.setFrame("cam", 5, 1, 1, 4, b);
  CquorixDataClient c;
  c.tlsAuto = false;
  ASSERT_EQ(c.connect(host.c_str(), 0), 0);
  long raw = 0, comp = 0;
  std::string method, type;
  int w = 0, h = 0;
  // Delivers the description of a frame without its bytes, so no pointer is passed and nothing
  // needs freeing. The compressed length of 9 is that of "jls-bytes", and 64 is 8 x 8 pixels of
  // one byte.
  ASSERT_EQ(c.getFrameAttr("cam", 5, 1, 1, 4, "p", &raw, &comp, &method, &type, &w, &h), 0);
  EXPECT_EQ(raw, 64);
  EXPECT_EQ(comp, 9);
  EXPECT_EQ(method, "JPEG-LS");
  EXPECT_EQ(type, "MONO8");
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 8);
  // Frame 5 was never given to the server, so its own refusal code comes back.
  EXPECT_EQ(c.getFrameAttr("cam", 5, 1, 1, 5, "p", &raw, &comp, &method, &type, &w, &h), -20005);
}

TEST_F(QuorixClientTest, locations_become_records_with_their_ports) {
  qd::Location l;
  l.set_alias_subshot(1);
  l.set_real_arcshot(900);
  l.set_real_subshot(3);
  l.set_host("store1");
  l.set_media("m1");
  l.set_note("path1");
  l.set_regist_no(-1);
  l.set_retrieve_timeout(12);
  l.set_port(9825);
  server.addLocation("d", 90, l);
  // The message is reused, so the second record differs from the first in its alias sub-shot and
  // registration number and in nothing else.
  l.set_alias_subshot(2);
  l.set_regist_no(4);
  server.addLocation("d", 90, l);
  CquorixDataClient c;
  c.tlsAuto = false;
  ASSERT_EQ(c.connect(host.c_str(), 0), 0);
  Calias_arc_shot_data* r = nullptr;
  int n = 0;
  // Asking from sub-shot 1 with -1 at the end returns both records; the call with 2 and 2 further
  // down returns one.
  ASSERT_EQ(c.getLocations("d", 90, 1, 0, -1, &r, &n), 0);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(r[0].alias_subshot, 1u);
  EXPECT_EQ(r[0].real_arcshot, 900u);
  EXPECT_EQ(r[0].real_subshot, 3u);
  EXPECT_STREQ(r[0].host, "store1");
  EXPECT_STREQ(r[0].media, "m1");
  EXPECT_STREQ(r[0].note, "path1");
  EXPECT_EQ(r[0].regist_no, -1);
  EXPECT_EQ(r[0].retrieve_timeout, 12);
  EXPECT_EQ(r[0].port, 9825);
  EXPECT_EQ(r[1].alias_subshot, 2u);
  // The records come as an array that the caller owns and frees with delete[].
  delete[] r;
  r = nullptr;
  ASSERT_EQ(c.getLocations("d", 90, 2, 0, 2, &r, &n), 0);
  EXPECT_EQ(n, 1);
  delete[] r;
  EXPECT_EQ(c.getLocations("d", 91, 1, 0, 1, &r, &n), -20001);
}

TEST_F(QuorixClientTest, the_user_travels_as_call_metadata) {
  CquorixClient::setExtraUserName("physicist7");
  CquorixDataClient c;
  c.tlsAuto = false;
  ASSERT_EQ(c.connect(host.c_str(), 0), 0);
  EXPECT_EQ(c.openSite("tkv", 0), 0);
  // Cleared while the connection stays open. The second call arrives without a user, so the name
  // is read for each call and not fixed when connecting.
  CquorixClient::setExtraUserName(nullptr);
  EXPECT_EQ(c.openSite("tkv", 0), 0);
  std::vector<std::string> users = server.users();
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0], "physicist7");
  EXPECT_EQ(users[1], "");
}

TEST_F(QuorixClientTest, a_key_file_signs_the_site_challenge) {
  std::string dir = makeTempDir("quorix-key");
  ASSERT_FALSE(dir.empty());
  std::string priv, pub;
  ASSERT_TRUE(makeTestKeyPair(dir, "s3cret-phrase", &priv, &pub));
  // From here on the server opens a site only for a request signed with the private key that
  // matches this public one.
  server.requireSignature(pub);
  CquorixDataClient c;
  c.tlsAuto = false;
  ASSERT_EQ(c.connect(host.c_str(), 0), 0);

  // Unsigned, then with the wrong pass phrase, a missing file, a key that cannot sign.
  EXPECT_EQ(c.openSite("tkv", 0), -30102);
  CquorixClient::setExtraKeyFile(priv.c_str());
  CquorixClient::setExtraPassPhrase("wrong");
  EXPECT_EQ(c.openSite("tkv", 0), -590);
  CquorixClient::setExtraPassPhrase(nullptr);
  EXPECT_EQ(c.openSite("tkv", 0), -590);
  CquorixClient::setExtraKeyFile((dir + "/missing.pem").c_str());
  EXPECT_EQ(c.openSite("tkv", 0), -590);
  std::string x = dir + "/x25519.pem";
  // Needs the openssl program on the path. X25519 keys serve key agreement and cannot sign, so
  // this file can be read but fails one stage later than the unreadable ones, with a different
  // code.
  ASSERT_EQ(system(("openssl genpkey -algorithm X25519 -out '" + x + "' >/dev/null 2>&1").c_str()),
            0);
  CquorixClient::setExtraKeyFile(x.c_str());
  EXPECT_EQ(c.openSite("tkv", 0), -589);

  // The right key and pass phrase; the console trace never shows either.
  CquorixClient::ConsoleOn();
  // Empties the buffer before descriptor 2 is redirected, so that earlier output does not end up
  // in the log.
  fflush(stderr);
  std::string log = dir + "/stderr.txt";
  // Keeps a second descriptor for the real standard error, which is needed to put it back
  // afterwards.
  int saved = dup(2);
  int fd = open(log.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  dup2(fd, 2);
  CquorixClient::setExtraKeyFile(priv.c_str());
  CquorixClient::setExtraPassPhrase("s3cret-phrase");
  // The results are stored here and compared after standard error is restored, so the checks write
  // nothing into the log.
  int signedResult = c.openSite("tkv", 0);
  // A wrong pass phrase and a second connection are traced as well, so the search below covers a
  // failure and a connect besides the successful signing.
  CquorixClient::setExtraPassPhrase("wrong");
  int wrongResult = c.openSite("tkv", 0);
  CquorixDataClient other;
  other.tlsAuto = false;
  other.connect(host.c_str(), 0);
  // Pushes the trace into the file while descriptor 2 still points there; after the restore it
  // would go to the terminal and be missing from the log.
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(fd);
  EXPECT_EQ(signedResult, 0);
  EXPECT_EQ(wrongResult, -590);
  FILE* f = fopen(log.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string text;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  // Proves that the trace was captured. With an empty log the searches for secrets below would
  // pass without testing anything.
  EXPECT_NE(text.find("quorix:"), std::string::npos);
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  EXPECT_EQ(text.find("user.pem"), std::string::npos);
  EXPECT_EQ(text.find("PRIVATE"), std::string::npos);
  std::vector<std::string> calls = server.calls();
  // The double notes whether an open request was signed, which confirms that the successful call
  // was not let through unsigned.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "OpenSite tkv,0,signed"), calls.end());
}

namespace {

// Timing services whose result is the first channel (or the channel) of the request.
class ResultDts : public qd::QuorixDts::Service {
  grpc::Status DtsInfoX(grpc::ServerContext*, const qd::DtsLinkRequest* r,
                        qd::DtsInfoXReply* out) override {
    // The test picks the service result through a request field. The text is filled in for every
    // result, so the test can see whether the client ignores it on failure.
    out->set_result(r->first_ch());
    out->set_kind("VME");
    return grpc::Status::OK;
  }
};
class ResultModules : public qd::QuorixDtsModules::Service {
  grpc::Status DtsParameters(grpc::ServerContext*, const qd::DtsModuleRequest* r,
                             qd::DtsParametersReply* out) override {
    // The channel is unsigned in the request. Casting it back restores a negative number: -54
    // travels as 4294967242 and becomes -54 again.
    out->set_result(int32_t(r->channel()));
    out->set_text("S,a,1,4\n");
    return grpc::Status::OK;
  }
};

}  // namespace

TEST(QuorixTimingResults, a_result_of_any_sign_from_the_service_is_a_negative_code) {
  // The services outlive the server that answers through them (reverse order of
  // destruction).
  ResultDts dts;
  ResultModules modules;
  GrpcDouble server;
  server.addService(&dts);
  server.addService(&modules);
  int port = server.start();
  ASSERT_NE(port, 0);
  CquorixDataClient c;
  c.tlsAuto = false;
  ASSERT_EQ(c.connect(("127.0.0.1:" + std::to_string(port)).c_str(), 0), 0);
  const struct {
    // A positive result is negated, so 7 becomes -7, and a negative one stays as it is. INT32_MIN
    // has no positive counterpart and must pass through unchanged, since negating it would
    // overflow.
    int sent, expected;
  } rows[] = {{0, 0}, {-54, -54}, {7, -7}, {INT32_MAX, -INT32_MAX}, {INT32_MIN, INT32_MIN}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.sent);
    // The starting text shows whether a call wrote its output: it may be replaced when the result
    // is 0 and has to survive any other result.
    std::string kind = "keep", text = "keep";
    // The null pointers stand for values the caller does not want, and the call has to accept
    // them.
    EXPECT_EQ(c.dtsInfoX("d", 1, 1, row.sent, row.sent, &kind, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              row.expected);
    EXPECT_EQ(kind, row.expected == 0 ? "VME" : "keep");
    EXPECT_EQ(c.dtsParameters("h", "m", 1, 1, unsigned(row.sent), &text), row.expected);
    EXPECT_EQ(text, row.expected == 0 ? "S,a,1,4\n" : "keep");
  }
  server.stop();
}

TEST(QuorixMonoClient, one_instance_until_released) {
  CmonoQuorixDataClient* a = CmonoQuorixDataClient::getInstance();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(CmonoQuorixDataClient::getInstance(), a);
  CmonoQuorixDataClient::releaseInstance();
  CmonoQuorixDataClient* b = CmonoQuorixDataClient::getInstance();
  // The new instance is not compared with the old pointer, because the allocator may hand out the
  // same address again.
  ASSERT_NE(b, nullptr);
  CmonoQuorixDataClient::releaseInstance();
  // The second release in a row finds no instance and has to be harmless.
  CmonoQuorixDataClient::releaseInstance();
}

TEST(QuorixClientVersion, tls_library_version_is_a_text) {
  const char* v = CquorixClient::OpenSSLversion();
  ASSERT_NE(v, nullptr);
  EXPECT_NE(std::string(v).find("OpenSSL"), std::string::npos);
}
