// Request layer over both paths: retries, refusals, frame numbering, configuration and
// whole-file requests, and the codes of the gRPC layer as the descriptor reports them.
#include "CretrieveDescriptor.h"

#include <gtest/gtest.h>

#include <chrono>

#include "CFerrydComm.h"
#include "CParamSet.h"
#include "Calias_arc_shot_data.h"
#include "CarcChInfo.h"
#include "engine_fixture.h"
#include "ferryd_wire.h"
#include "grpc_double.h"
#include "line_peer.h"

using namespace enginefx;

namespace {

// The request layer runs here against an in-process line peer. The port override, the critical
// section and the descriptor registry are static, so TearDown has to undo what a case leaves in
// them.
class Requests : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(peer.start(), 0);
    CFerrydComm::TEST_PORT = peer.port();
    // The peer answers only for what is loaded, so all three sub-shots are there before a
    // descriptor opens one of them.
    for (unsigned sub : {1u, 2u, 3u}) loadLine(peer, SHOT, sub);
    CretrieveDescriptor::SetCritical();
  }
  void TearDown() override {
    // Descriptors close while the peer is still running. open_ shares ownership, so d stays valid
    // after deleteDescriptor has taken its handle out of the registry.
    for (auto& d : open_) {
      d->Close();
      CretrieveDescriptor::deleteDescriptor(d->handle);
    }
    // The override is static and would otherwise send later connections in this process to a port
    // that is no longer served.
    CFerrydComm::TEST_PORT = 0;
    peer.stop();
  }
  // A direct open of one sub-shot at the line peer.
  std::shared_ptr<CretrieveDescriptor> direct(unsigned sub = 1, int wait = 0) {
    int h = 0;
    auto d = CretrieveDescriptor::newDescriptor(&h);
    // Port 9825 selects the line protocol, while TEST_PORT leads the connection to the peer. With
    // wait 0 the descriptor gets no retries, so a case that wants them sets retryCount itself.
    EXPECT_EQ(d->SetDirect(DIAG, "127.0.0.1", pathOf(SHOT, sub).c_str(), SHOT, sub, 9825, wait), 0);
    EXPECT_EQ(d->Open(), 0);
    open_.push_back(d);
    return d;
  }
  // A request over sub-shots 1 to 3, connected to sub-shot 3.
  std::shared_ptr<CretrieveDescriptor> threeSubShots() {
    auto d = direct(3);
    // The first connection is given up so that the Open below works from the new list of
    // locations. Both opens leave their lines in the peer's log, which is why a case that counts
    // or compares lines calls clear() first.
    d->Close();
    Calias_arc_shot_data* r = new Calias_arc_shot_data[3];
    for (unsigned s = 1; s <= 3; ++s) {
      r[s - 1].set(s, SHOT, s, "127.0.0.1", "em01", pathOf(SHOT, s).c_str(), 1);
      r[s - 1].port = 9825;
    }
    d->locations.clear();
    d->locations.setRef(r, 3);
    // SetDirect left the range at the single sub-shot 3. These fields widen it to 1 to 3 to match
    // the three locations just set.
    d->subShot = 1;
    d->firstSubShot = 1;
    d->lastSubShot = 3;
    EXPECT_EQ(d->Open(), 0);
    return d;
  }
  LinePeer peer;
  std::vector<std::shared_ptr<CretrieveDescriptor>> open_;
};

}  // namespace

TEST_F(Requests, not_found_refusals_are_retried_while_the_count_lasts) {
  auto d = direct();
  // A million refusals never run out here, so only the descriptor's own count can end the loop.
  peer.refuse("GS,CHPR", 20004, 1000000, "Channel data not found");
  d->retryCount = 3;
  d->retryIntervalMs = 200;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(d->getChParams(1), nullptr);
  auto elapsed = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(d->errorCode, -20004);
  EXPECT_EQ(d->errorStep, 4004);
  EXPECT_STREQ(d->ngMessage, "Channel data not found");
  // One first try plus three retries.
  EXPECT_EQ(peer.count("GS,CHPR"), 4);
  // Three pauses of 200 ms make 600 ms; the bound leaves 50 ms for timer tolerance.
  EXPECT_GE(elapsed, std::chrono::milliseconds(550));
  EXPECT_LT(elapsed, std::chrono::seconds(20));  // generous: only a wait far too long shows
  // The request uses up the member itself, so a later request has no retries until the count is
  // set again.
  EXPECT_EQ(d->retryCount, 0);

  // Not a not-found code: no retry; the connection stays for the next request.
  peer.refuse("GS,CHPR", 20006, 1);
  // Retries are available again, so the peer's count going only from 4 to 5 shows that the code,
  // not an empty count, stopped the repeat.
  d->retryCount = 3;
  EXPECT_EQ(d->getChParams(1), nullptr);
  EXPECT_EQ(d->errorCode, -20006);
  EXPECT_EQ(peer.count("GS,CHPR"), 5);
  // The single refusal is spent and the same connection now yields the loaded parameters. The
  // caller owns the returned set.
  CParamSet* s = d->getChParams(1);
  ASSERT_NE(s, nullptr);
  delete s;
  EXPECT_EQ(d->errorStep, 4000);
}

TEST_F(Requests, a_direct_open_with_a_wait_retries_a_shot_not_yet_there) {
  // The refusals must be in place before direct(), because Open already sends GS,STPR.
  peer.refuse("GS,STPR", 20002, 2, "Shot (channel?) file not found");
  auto t0 = std::chrono::steady_clock::now();
  auto d = direct(1, 1);  // wait 1 s: 5 retries 200 ms apart
  EXPECT_EQ(d->errorCode, 0);
  EXPECT_EQ(peer.count("GS,STPR"), 3);
  // Two refusals cost two pauses of 200 ms, 400 ms in all. They also use two of the five retries,
  // which leaves at most 3.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(350));
  EXPECT_LE(d->retryCount, 3);
}

TEST_F(Requests, a_lower_case_ok_is_a_refusal) {
  auto d = direct();
  // The data part follows, since the status reads "ok" in any case.
  peer.refuseRaw("GS,CHPR", "ok", "x,20003,lower", 1, ",0,");
  // The body "x,20003,lower" gives the code from its second field, negated, and the message from
  // its third. The empty data part has to be read as well, or the next request on this connection
  // would take it for its own reply.
  EXPECT_EQ(d->getChParams(2), nullptr);
  EXPECT_EQ(d->errorCode, -20003);
  EXPECT_STREQ(d->ngMessage, "lower");
  peer.refuseRaw("GS,CHPR", "NG", "no comma here", 1);
  EXPECT_EQ(d->getChParams(2), nullptr);
  // A body without a comma holds no code to report, so the fixed code -112 stands in for it.
  EXPECT_EQ(d->errorCode, -112);
}

TEST_F(Requests, failed_receives_close_the_socket_and_later_requests_fail_to_send) {
  auto d = direct();
  peer.closeOn("GS,CHPR", 1);
  EXPECT_EQ(d->getChParams(1), nullptr);
  EXPECT_EQ(d->errorCode, -110);
  EXPECT_EQ(d->errorStep, 4003);
  // The second call differs from the first in both code and step: -110 at 4003 is a reply that
  // never came, -109 at 4002 a request that could not be sent.
  EXPECT_EQ(d->getChParams(1), nullptr);
  EXPECT_EQ(d->errorCode, -109);
  EXPECT_EQ(d->errorStep, 4002);
}

TEST_F(Requests, a_parameter_reply_announced_beyond_any_parameter_set_is_a_failed_receive) {
  // Refused before its bytes, not waited for: the descriptor's reply limit is 30 s.
  const std::string over(static_cast<std::size_t>(ferryd_wire::kMaxTextBytes) + 1, 'x');
  // Each row announces too much in a different place: the first in the acknowledgement itself, the
  // second in the length of the text after it. The second sends only "abc" of 1073741824 bytes, so
  // a reader that trusted the length would wait until its time limit.
  const struct {
    const char* name;
    std::string body, tail;
  } rows[] = {
      {"acknowledgement one byte over", over, ""},
      {"parameter text of 1 GiB", "", ",1073741824,abc"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row needs a fresh descriptor, since the refused reply costs the previous one its
    // connection.
    auto d = direct();
    peer.refuseRaw("GS,CHPR", "OK", row.body, 1, row.tail);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(d->getChParams(1), nullptr);
    // Ten seconds lies well below the 30 s limit, so a receive that waited for the announced bytes
    // would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_EQ(d->errorCode, -110);
    EXPECT_EQ(d->errorStep, 4003);
    // The rest of the reply is never read as the next one: the connection is gone.
    EXPECT_EQ(d->getChParams(1), nullptr);
    EXPECT_EQ(d->errorCode, -109);
  }
}

TEST_F(Requests, config_keeps_success_but_closes_the_socket_after_a_failed_exchange) {
  auto d = direct();
  EXPECT_EQ(d->configToServer(5), 0);
  EXPECT_EQ(d->errorStep, 13000);
  EXPECT_EQ(peer.count("CF"), 1);
  peer.closeOn("CF", 1);
  // The return value, errorCode and errorStep are the same as after the good exchange above. Only
  // the next request shows that the connection was lost.
  EXPECT_EQ(d->configToServer(5), 0);
  EXPECT_EQ(d->errorCode, 0);
  EXPECT_EQ(d->errorStep, 13000);
  // No request reads a late reply of the failed exchange: the socket is gone.
  EXPECT_EQ(d->getChParams(1), nullptr);
  EXPECT_EQ(d->errorCode, -109);
  d->Close();
  // Even with no connection at all the call reports success.
  EXPECT_EQ(d->configToServer(5), 0);
  EXPECT_EQ(d->errorStep, 13000);
}

TEST_F(Requests, channel_segment_and_frame_requests_take_their_acknowledgements) {
  // The peer hands out the bytes as they are and the length as stated: 4000 is the announced raw
  // size, 10 the number of characters in "compressed". Nothing is unpacked at this layer, so the
  // two need not agree.
  LinePeer::Blob data{"compressed", "ZLIB", 4000, "", 0, 0};
  peer.setData(pathOf(SHOT, 1), DIAG, SHOT, 1, 1, data);
  peer.setSegment(pathOf(SHOT, 1), DIAG, SHOT, 1, 1, 2,
                  LinePeer::Blob{"seg", "GZIP", 30, "", 0, 0});
  peer.setFrame(pathOf(SHOT, 1), DIAG, SHOT, 1, 2, 4,
                LinePeer::Blob{"frame!", "JPEG-LS", 256, "MONO16", 16, 8});
  auto d = direct();
  long raw = 0, comp = 0, bytes = 0;
  char* method = nullptr;
  char* bytesOut = nullptr;
  ASSERT_EQ(d->getChData(1, &raw, &comp, &method, &bytesOut, &bytes), 0);
  EXPECT_EQ(raw, 4000);
  EXPECT_EQ(comp, 10);
  EXPECT_EQ(bytes, 10);
  EXPECT_STREQ(method, "ZLIB");
  // The string is built from the pointer and the length, so no terminating zero is assumed in the
  // data.
  EXPECT_EQ(std::string(bytesOut, size_t(bytes)), "compressed");
  // Both buffers belong to the caller and are freed before the variables are used for the next
  // request.
  delete[] method;
  delete[] bytesOut;
  ASSERT_EQ(d->getSegData(1, 2, &raw, &comp, &method, &bytesOut, &bytes), 0);
  EXPECT_STREQ(method, "GZIP");
  EXPECT_EQ(bytes, 3);
  delete[] method;
  delete[] bytesOut;
  EXPECT_EQ(d->getSegData(1, 3, &raw, &comp, &method, &bytesOut, &bytes), -20008);
  ASSERT_EQ(d->getFrameAttr(2, 4), 0);
  EXPECT_EQ(d->frameDataLength, 256);
  EXPECT_EQ(d->frameCompLength, 6);
  EXPECT_STREQ(d->frameImageType, "MONO16");
  EXPECT_STREQ(d->frameMethod, "JPEG-LS");
  EXPECT_EQ(d->frameX, 16);
  EXPECT_EQ(d->frameY, 8);
  // frameKey names the frame whose attributes the descriptor holds, as channel and frame number.
  EXPECT_EQ(d->frameKey[0], 2);
  EXPECT_EQ(d->frameKey[1], 4);
  ASSERT_EQ(d->getFrameData(2, 4, &bytesOut, &bytes), 0);
  EXPECT_EQ(std::string(bytesOut, size_t(bytes)), "frame!");
  delete[] bytesOut;
  EXPECT_EQ(d->getFrameData(2, 5, &bytesOut, &bytes), -20005);
  EXPECT_EQ(d->errorStep, 11034);
  // Frame requests are not repeated.
  d->retryCount = 3;
  EXPECT_EQ(d->getFrameAttr(2, 5), -20005);
  // The four frame calls above put two GT,FRDT lines on the wire. With retryCount at 3, repeating
  // the last refusal would have added more.
  EXPECT_EQ(peer.count("GT,FRDT"), 2);
}

TEST_F(Requests, frame_numbers_over_sub_shots_go_to_their_sub_shot) {
  // Each sub-shot holds the same frame numbers 5 and 10, so success alone does not prove the right
  // sub-shot was asked. The lines the peer received are compared for that.
  for (unsigned s = 1; s <= 3; ++s)
    for (int f : {5, 10})
      peer.setFrame(pathOf(SHOT, s), DIAG, SHOT, s, 2, f,
                    LinePeer::Blob{"f", "JPEG-LS", 1, "MONO8", 1, 1});
  auto d = threeSubShots();
  // This must come before the frame requests, as it fills in the frames per sub-shot by which a
  // frame number is split.
  ASSERT_EQ(d->setChInfos(2), 0);
  ASSERT_EQ(d->errorCode, 0);
  ASSERT_EQ(d->chInfo->subShotLength, 10);  // camera rate 1 Hz x 10 s
  peer.clear();
  // Frames count from 1 with 10 to a sub-shot. Frame 25 is (25 - 1) / 10 = 2 full sub-shots and
  // then frame 5, so sub-shot 3. Frame 20 is (20 - 1) / 10 = 1 and then frame 10, so the last
  // frame of sub-shot 2 and not the start of sub-shot 3. The second request therefore has to move
  // back from the connected sub-shot.
  ASSERT_EQ(d->getFrameAttr(2, 25), 0);
  ASSERT_EQ(d->getFrameAttr(2, 20), 0);
  std::vector<std::string> gt;
  for (const std::string& l : peer.lines())
    if (l.compare(0, 7, "GT,FRDT") == 0) gt.push_back(l);
  ASSERT_EQ(gt.size(), 2u);
  EXPECT_EQ(gt[0], "GT,FRDT,\\\\127.0.0.1\\" + pathOf(SHOT, 3) + ",EngineCore,770001,3,2,5");
  EXPECT_EQ(gt[1], "GT,FRDT,\\\\127.0.0.1\\" + pathOf(SHOT, 2) + ",EngineCore,770001,2,2,10");
  // The key keeps the number the caller gave, 20, not the sub-shot's own number 10 that was sent.
  EXPECT_EQ(d->frameKey[1], 20);

  // A frame beyond the sub-shots of the request: nothing moves, nothing is sent.
  unsigned before = d->locations.getAliasSub();
  peer.clear();
  // (45 - 1) / 10 = 4 would be the fifth sub-shot, past the last one, 3.
  EXPECT_EQ(d->getFrameAttr(2, 45), -105);
  EXPECT_EQ(d->locations.getAliasSub(), before);
  EXPECT_NE(d->comm, nullptr);
  EXPECT_EQ(peer.count("GT,FRDT"), 0);
  // Pooled frames with the caller's frames per sub-shot.
  char* bytes = nullptr;
  long n = 0, raw = 0, comp = 0;
  char *type = nullptr, *method = nullptr;
  int w = 0, h = 0, chOut = 0, frameOut = 0;
  // A value no sub-shot here has, so an output left unwritten would show.
  unsigned subOut = 99;
  // With 10 frames per sub-shot, frame 15 is frame 5 of sub-shot 2. The sub-shot comes back
  // separately, and frameOut keeps the caller's number 15.
  ASSERT_EQ(d->getFrameDataAtPool(2, 15, 10, &bytes, &n, &raw, &comp, &type, &w, &h, &method,
                                  &chOut, &frameOut, &subOut),
            0);
  EXPECT_EQ(subOut, 2u);
  EXPECT_EQ(frameOut, 15);
  EXPECT_STREQ(type, "MONO8");
  delete[] bytes;
  delete[] type;
  delete[] method;
  EXPECT_EQ(d->frameKey[1], 20);  // the cache is not touched
}

TEST_F(Requests, requests_without_connection_or_current_location_give_111) {
  auto d = direct();
  // Running the cursor past the last location leaves the connection open, so the first -111 codes
  // come from the missing location. Those after Close() come from the missing connection.
  while (d->locations.nextSet()) {
  }
  EXPECT_EQ(d->getChParams(1), nullptr);
  EXPECT_EQ(d->errorCode, -111);
  unsigned shot;
  unsigned short sub;
  EXPECT_EQ(d->GetRealShotNumber(&shot, &sub), -111);
  d->Close();
  EXPECT_EQ(d->getShotInfo(true), -111);
  long l;
  char* p;
  EXPECT_EQ(d->getFileInfo(&l, &p), -111);
  char buf[4];
  int got;
  EXPECT_EQ(d->FileRead(buf, 4, &got, nullptr), -111);
}

TEST_F(Requests, file_requests_report_refusals_and_stay_v1) {
  auto d = direct();
  long length = 0;
  char* common = nullptr;
  EXPECT_EQ(d->getFileInfo(&length, &common), -20002);
  EXPECT_EQ(d->errorStep, 3044);
  // Only the flag changes; the connection stays the same line connection. Each file call is tried
  // both ways to show that -514 depends on useV2 alone.
  d->useV2 = true;
  EXPECT_EQ(d->getFileInfo(&length, &common), -514);
  char buf[8];
  int got = 0;
  EXPECT_EQ(d->FileRead(buf, 8, &got, nullptr), -514);
  d->useV2 = false;
  EXPECT_EQ(d->FileOpen(&length, &common), -20002);
  d->useV2 = true;
  EXPECT_EQ(d->FileOpen(&length, &common), -514);
}

namespace {

// The same request layer runs here over the gRPC path, with one descriptor open on sub-shot 1 for
// the whole case.
class RequestsV2 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(server.start(), 0);
    loadGrpc(server, SHOT, 1);
    server.setData(DIAG, SHOT, 1, 1, GrpcDouble::Blob{"0123456789", "ZLIB", 40, "", 0, 0});
    CretrieveDescriptor::SetCritical();
    int h = 0;
    d = CretrieveDescriptor::newDescriptor(&h);
    // The server's real port travels in the host text. The 443 passed below selects the protocol,
    // and the assertion on useV2 stops the case if that choice ever changes.
    std::string host = "127.0.0.1:" + std::to_string(server.port());
    ASSERT_EQ(d->SetDirect(DIAG, host.c_str(), pathOf(SHOT, 1).c_str(), SHOT, 1, 443, 0), 0);
    ASSERT_TRUE(d->useV2);
    ASSERT_EQ(d->Open(), 0);
  }
  void TearDown() override {
    d->Close();
    CretrieveDescriptor::deleteDescriptor(d->handle);
  }
  GrpcDouble server;
  // Declared after server and so destroyed before it.
  std::shared_ptr<CretrieveDescriptor> d;
};

}  // namespace

TEST_F(RequestsV2, the_layer_codes_reach_the_descriptor) {
  long raw = 0, comp = 0, bytes = 0;
  char* method = nullptr;
  char* data = nullptr;
  ASSERT_EQ(d->getChData(1, &raw, &comp, &method, &data, &bytes), 0);
  EXPECT_EQ(bytes, 10);
  EXPECT_EQ(raw, 40);
  EXPECT_STREQ(method, "ZLIB");
  delete[] method;
  delete[] data;
  // Each fault spoils the reply in its own way and must keep its own code, so that a caller can
  // tell them apart.
  struct Row {
    GrpcDouble::Fault fault;
    int code;
  } rows[] = {{GrpcDouble::Fault::NoMeta, -598},
              {GrpcDouble::Fault::Short, -597},
              {GrpcDouble::Fault::Surplus, -595},
              {GrpcDouble::Fault::HugeLength, -596}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    server.fault("GetChData", r.fault);
    // Cleared so that the check below shows that a failed call hands out no buffer.
    data = nullptr;
    EXPECT_EQ(d->getChData(1, &raw, &comp, &method, &data, &bytes), r.code);
    EXPECT_EQ(d->errorStep, 5003);
    EXPECT_EQ(data, nullptr);
  }
  server.fault("GetChData", GrpcDouble::Fault::None);
  server.failStatus("GetChParams", grpc::StatusCode::PERMISSION_DENIED, 1);
  EXPECT_EQ(d->getChParams(1), nullptr);
  // PERMISSION_DENIED has the value 7 in gRPC and arrives as -507.
  EXPECT_EQ(d->errorCode, -507);
  // Not-found refusals are retried on this path too.
  server.refuse("GetChParams", 20003, 2);
  d->retryCount = 3;
  d->retryIntervalMs = 10;
  CParamSet* s = d->getChParams(1);
  ASSERT_NE(s, nullptr);
  delete s;
  // One call denied by status, two refused and one answered make 4.
  EXPECT_EQ(server.count("GetChParams"), 4);
  EXPECT_EQ(d->configToServer(9), 0);  // nothing to configure on this path
}

TEST_F(RequestsV2, frames_and_segments_come_from_the_service) {
  server.setFrame(DIAG, SHOT, 1, 2, 3, GrpcDouble::Blob{"jls", "JPEG-LS", 64, "MONO8", 8, 8});
  server.setSegment(DIAG, SHOT, 1, 1, 2, GrpcDouble::Blob{"segment", "ZLIB", 70, "", 0, 0});
  ASSERT_EQ(d->getFrameAttr(2, 3), 0);
  EXPECT_EQ(d->frameDataLength, 64);
  EXPECT_STREQ(d->frameImageType, "MONO8");
  EXPECT_EQ(d->frameX, 8);
  char* data = nullptr;
  long bytes = 0;
  ASSERT_EQ(d->getFrameData(2, 3, &data, &bytes), 0);
  EXPECT_EQ(std::string(data, size_t(bytes)), "jls");
  delete[] data;
  // The code and step are those the line protocol gives for a missing frame, so callers need not
  // know which path is in use.
  EXPECT_EQ(d->getFrameData(2, 4, &data, &bytes), -20005);
  EXPECT_EQ(d->errorStep, 11034);
  long raw = 0, comp = 0;
  char* method = nullptr;
  ASSERT_EQ(d->getSegData(1, 2, &raw, &comp, &method, &data, &bytes), 0);
  EXPECT_EQ(raw, 70);
  EXPECT_EQ(bytes, 7);
  EXPECT_STREQ(method, "ZLIB");
  delete[] method;
  delete[] data;
  EXPECT_EQ(d->getSegData(1, 3, &raw, &comp, &method, &data, &bytes), -20008);
  EXPECT_EQ(d->errorStep, 5012);
  long length = 0;
  char* common = nullptr;
  EXPECT_EQ(d->getFileInfo(&length, &common), -514);
}
