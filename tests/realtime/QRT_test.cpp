// The single-channel QRT interface against the scripted server: control lines, reply codes,
// positions, and block reception from datagrams.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "FakeRTServer.h"
#include "loopback.h"
#include "QRTFerryClient.h"
#include "QRTinternal.h"
#include "QRTwire.h"
#include "RTBytes.h"
#include "RTFerryImage.h"
#include "RTSockets.h"
#include "RTTestSetup.h"
#include "RTTestWaits.h"

using namespace rtfake;
using Lines = std::vector<std::string>;

namespace {

// Closes the handle at the end of a test. QRTClose sets diag to null, so a handle the test has
// closed itself is not closed a second time. Declare it after the FakeRTServer: locals are
// destroyed in reverse order, so the closing lines then still find a running server.
struct Handle {
  RT_FerryClient_HANDLE h{};
  ~Handle() {
    if (h.diag) QRTClose(&h);
  }
};

// Writable arrays, because the server column of the failure table is a plain char*, to which a
// string literal does not convert.
char kDiag[] = "DIAG";
char kLocal[] = "127.0.0.1";

// The port has to be set before the open, as QRTOpen2 has no argument for the control port. The
// handle's own ctrlPort does not show this setting; the first test expects 9831 there.
int openOn(FakeRTServer& s, Handle& hd, int channel = 1, int thinning = 1, int packetSize = 1400) {
  qrtSetServicePort(s.ctrlPort());
  return QRTOpen2(kDiag, channel, thinning, &hd.h, 0, packetSize, kLocal);
}

// Derives both 64-bit values from the block number, so a received block can be checked from that
// number alone: block 5 carries 1005 and -5. Pass dataLen only for a block whose header is to
// announce a length other than that of its data.
std::string blockOf(int status, int blockNo, const std::string& data, int dataLen = INT32_MIN) {
  BlockSpec b;
  b.status = status;
  b.shot = 1300;
  b.subShot = 2;
  b.channel = 1;
  b.block = blockNo;
  b.value1 = 1000 + blockNo;
  b.value2 = -blockNo;
  b.data = data;
  b.dataLen = dataLen;
  return block(b);
}

// The starting values differ from what a call is expected to write. A failed reception must give
// status -1 and length 0, so a 99 left in either shows that the output was not written.
struct Got {
  int rc = -1, status = 99, shot = 0, subshot = 0, block = 0, length = 99;
  int64_t first = 0, second = 0;
  std::string data;
};

Got receive(Handle& hd) {
  Got g;
  std::vector<char> buf(4096);
  g.rc = QRTGetChannelData(&hd.h, &g.status, &g.shot, &g.subshot, &g.block, &g.first, &g.second,
                           buf.data(), &g.length);
  // The length describes received bytes only when the call succeeds, so data stays empty after a
  // failure.
  if (g.rc == 0) g.data.assign(buf.data(), size_t(g.length));
  return g;
}

}  // namespace

// Thinning 0 and 1 both send no SetCh line; 4 adds "SetCh,1,4" between Open and Close.
TEST(QrtOpen, ThinningDecidesTheSetChLineAndCloseEndsTheHandle) {
  struct Case {
    int thinning;
    Lines lines;
  } cases[] = {
      {1, {"Open,1,P,1400", "Close,1"}},
      {0, {"Open,1,P,1400", "Close,1"}},
      {4, {"Open,1,P,1400", "SetCh,1,4", "Close,1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.thinning);
    FakeRTServer s;
    Handle hd;
    ASSERT_EQ(openOn(s, hd, 1, c.thinning), 0);
    EXPECT_STREQ(hd.h.diag, "DIAG");
    EXPECT_STREQ(hd.h.server, "127.0.0.1");
    EXPECT_EQ(hd.h.channel, 1);
    EXPECT_EQ(hd.h.thinning, c.thinning);
    EXPECT_EQ(hd.h.ctrlPort, 9831);
    // The packet size given to the open waits in getch[3] until a GetCh reply replaces it with the
    // server's own value.
    EXPECT_EQ(hd.h.getch[3], 1400);
    EXPECT_GE(hd.h.ctrlSocket, 0);
    EXPECT_EQ(hd.h.udpPort, portOf(hd.h.udpSocket));
    ASSERT_TRUE(s.waitLines(1, kLongWaitMs));
    // The UDP port differs from run to run, so it is compared here with the handle's real port;
    // the comparison of all lines below uses the masked form, with P in its place.
    EXPECT_EQ(s.lines()[0], "Open,1," + std::to_string(hd.h.udpPort) + ",1400");
    EXPECT_EQ(QRTClose(&hd.h), 0);
    // A null diag is what marks a handle as closed, and the destructor of Handle relies on it.
    EXPECT_EQ(hd.h.diag, nullptr);
    EXPECT_EQ(hd.h.ctrlSocket, -1);
    EXPECT_EQ(hd.h.udpSocket, -1);
    ASSERT_TRUE(s.waitLines(c.lines.size(), kLongWaitMs));
    EXPECT_EQ(masked(s.lines()), c.lines);
  }
}

// A refusal by the server comes back as the server's own code with position 0. Failures found on
// the client side have small codes of their own, and the position tells the place: 6 at 1 for the
// address, 7 at 2 for the connection, 9 at 4 for the missing reply.
TEST(QrtOpen, FailuresGiveTheirResultAndPosition) {
  vdz_test::RefusingPort closed;
  int closedPort = closed.port();
  struct Case {
    const char* what;
    const char* prefix;  // scripted reply prefix ("" none)
    Reply reply;
    bool closedServer;
    char* server;
    int rc, position;
  };
  // The .invalid domain is reserved and never resolves, so the lookup fails on any network.
  static char bad[] = "no-such-host.invalid";
  Case cases[] = {
      {"refused open", "Open,", Reply::text("201\n"), false, kLocal, 201, 0},
      {"refused SetCh", "SetCh,", Reply::text("203\n"), false, kLocal, 203, 0},
      {"server closes at open", "Open,", Reply{{}, 0, false, true}, false, kLocal, 9, 4},
      {"no connection", "", Reply{}, true, kLocal, 7, 2},
      {"no address", "", Reply{}, false, bad, 6, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRTServer s;
    // An empty prefix scripts nothing, which leaves the server with its default replies.
    if (*c.prefix) s.script(c.prefix, c.reply);
    qrtSetServicePort(c.closedServer ? closedPort : s.ctrlPort());
    Handle hd;
    // Thinning is 4 in each case because the SetCh line, which one case refuses, is not sent for 0
    // or 1.
    EXPECT_EQ(QRTOpen2(kDiag, 1, 4, &hd.h, 0, 1400, c.server), c.rc);
    EXPECT_EQ(QRTget_last_error(), c.position);
    EXPECT_EQ(hd.h.ctrlSocket, -1);  // closed again
    EXPECT_EQ(hd.h.udpSocket, -1);
    EXPECT_STREQ(hd.h.diag, "DIAG");  // the names stay
    // The channel was already open on the server when SetCh was refused, so the failing open has
    // to send Close as well: Open, SetCh, Close.
    if (std::string(c.what) == "refused SetCh") {
      ASSERT_TRUE(s.waitLines(3, kLongWaitMs));
      EXPECT_EQ(s.lines()[2], "Close,1");
    }
    // After a failed open the two names still belong to the caller and are arrays from new[].
    // Setting diag to null afterwards keeps the destructor of Handle from calling QRTClose with
    // freed names.
    delete[] hd.h.diag;
    delete[] hd.h.server;
    hd.h.diag = nullptr;
  }
  EXPECT_EQ(QRTOpen2(kDiag, 1, 1, nullptr, 0, 1400, kLocal), 18);
}

// A zeroed handle counts as closed because its diag is null. The outputs share variables, since
// only the results matter here.
TEST(QrtHandle, EveryCallOnAClosedHandleGives10) {
  RT_FerryClient_HANDLE h{};
  int first = 0, count = 0, a = 0, status = 0, len = 0;
  qrtparam p{};
  qrtcameraparam cp{};
  char value[16];
  int64_t x = 0;
  int results[] = {
      QRTClose(&h),
      QRTCameraClose(&h),
      QRTSetInf(&h, 2),
      QRTCameraSetInf(&h, 2),
      QRTGetChannelParam(&h, &first, &p),
      QRTGetChannelParam2(&h, &first, &a, &a, &a, &a),
      QRTCameraGetChannelParam(&h, &first, &cp),
      QRTCameraGetChannelParam2(&h, &first, &a, &a, &a, &a, &a, &a),
      QRTGetChParamsNum(&h, &count),
      QRTGetChAllParams(&h, nullptr, nullptr),
      QRTGetChParam(&h, "k", value),
      QRTGetChannelData(&h, &status, &a, &a, &a, &x, &x, value, &len),
      QRTCameraGetChannelData(&h, &status, &a, &a, &a, &x, &x, value, &len),
      QRTYUVCameraGetChannelData(&h, &status, &a, &a, &a, &x, &x, value, &len, 0),
      QRTClose(nullptr),
  };
  // The index is printed on failure and gives the place of the call in the list above; the last
  // entry is a null handle.
  for (size_t i = 0; i < sizeof results / sizeof results[0]; ++i) EXPECT_EQ(results[i], 10) << i;
  EXPECT_EQ(QRTStart() + QRTEnd() + QRTCameraStart() + QRTCameraEnd(), 0);
}

// A plain reply needs exactly five values after the code 101 and a camera reply seven; any other
// count gives 16 or 17. A different code is returned as it is, even 100, which is a success for
// Open.
TEST(QrtGetCh, ReplyValuesGoToTheRecordAndTheHandle) {
  struct Case {
    const char* reply;
    bool camera;
    int rc;
    std::vector<int> values;  // first, then the record
  } cases[] = {
      {"101,1,20,30,4096,1400\n", false, 0, {1, 20, 30, 4096, 1400}},
      {"101,1,20,30,4096\n", false, 16, {}},
      {"101\n", false, 16, {}},
      {"101,1,20,30,4096,1400,7\n", false, 16, {}},
      {"100,1,20,30,4096,1400\n", false, 100, {}},
      {"101,1,2,3,4,5,6,7\n", true, 0, {1, 3, 2, 6, 7, 4, 5}},
      {"101,1,2,3,4,5,6\n", true, 17, {}},
      {"204\n", true, 204, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    FakeRTServer s;
    s.script("GetCh,1", Reply::text(c.reply));
    Handle hd;
    ASSERT_EQ(openOn(s, hd), 0);
    // A marker for the slot that a camera reply has no value for. It must survive the camera call,
    // while the plain call overwrites it with 30.
    hd.h.getch[1] = -77;
    int v[7] = {-1, -1, -1, -1, -1, -1, -1};
    int rc;
    if (c.camera) {
      // The camera outputs are not in reply order. For "101,1,2,3,4,5,6,7" they come out as 1, 3,
      // 2, 6, 7, 4, 5: the second and third values change places, and the last two move ahead of
      // the fourth and fifth.
      rc = QRTCameraGetChannelParam2(&hd.h, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]);
    } else {
      rc = QRTGetChannelParam2(&hd.h, &v[0], &v[1], &v[2], &v[3], &v[4]);
    }
    EXPECT_EQ(rc, c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(std::vector<int>(v, v + c.values.size()), c.values);
      if (c.camera) {
        // The same reply is split over two arrays: 3, 4 and 5 go to getch, and 2, 6 and 7 to
        // camera. The first value, 1, goes only to the caller.
        EXPECT_EQ(std::vector<int>(hd.h.getch, hd.h.getch + 4), (std::vector<int>{3, -77, 4, 5}));
        EXPECT_EQ(std::vector<int>(hd.h.camera, hd.h.camera + 3), (std::vector<int>{2, 6, 7}));
      } else {
        EXPECT_EQ(std::vector<int>(hd.h.getch, hd.h.getch + 4),
                  (std::vector<int>{20, 30, 4096, 1400}));
      }
    } else {
      EXPECT_EQ(v[0], -1);  // written only on success
    }
    EXPECT_EQ(s.lines().back(), "GetCh,1");
  }
}

// Keys travel in single quotes and values come back in them; the quotes are removed before the
// caller sees a value. A blank inside the quotes is kept, as in 'a b'.
TEST(QrtParams, CountPairsAndValues) {
  FakeRTServer s;
  s.script("GetParamsNum,1", Reply::text("103,2\n"));
  s.script("GetAllParams,1", Reply::text("104,'gain','2.5','name','a b','extra','x'\n"));
  s.script("GetParam,1,'gain'", Reply::text("105,'2.5'\n"));
  s.script("GetParam,1,'none'", Reply::text("202\n"));
  Handle hd;
  ASSERT_EQ(openOn(s, hd), 0);
  int count = 0;
  ASSERT_EQ(QRTGetChParamsNum(&hd.h, &count), 0);
  EXPECT_EQ(count, 2);
  // QRTGetChAllParams takes no array size, so the caller must provide room for as many pairs as
  // the server counts. The third slot is spare: the scripted reply holds three pairs against a
  // count of 2, and a write of the extra pair would show there.
  char k[3][256] = {}, v[3][256] = {};
  char* keys[3] = {k[0], k[1], k[2]};
  char* values[3] = {v[0], v[1], v[2]};
  ASSERT_EQ(QRTGetChAllParams(&hd.h, keys, values), 0);
  EXPECT_STREQ(k[0], "gain");
  EXPECT_STREQ(v[0], "2.5");
  EXPECT_STREQ(k[1], "name");
  EXPECT_STREQ(v[1], "a b");
  EXPECT_STREQ(k[2], "");  // beyond the count the server reported
  char value[4096] = "?";
  ASSERT_EQ(QRTGetChParam(&hd.h, "gain", value), 0);
  EXPECT_STREQ(value, "2.5");
  EXPECT_EQ(QRTGetChParam(&hd.h, "none", value), 202);
  // A line break in the key would split the control line in two, so the key is refused with 8
  // before anything is sent. The overlong key below gets the same result.
  EXPECT_EQ(QRTGetChParam(&hd.h, "two\nlines", value), 8);
  EXPECT_EQ(QRTget_last_error(), 9);
  std::string longKey(5000, 'k');
  EXPECT_EQ(QRTGetChParam(&hd.h, longKey.c_str(), value), 8);
  EXPECT_EQ(s.lines().back(), "GetParam,1,'none'");  // neither was sent
  // The global reply holds the last line received, without its line end. It still shows the answer
  // for 'none' because the two refused keys caused no exchange.
  EXPECT_STREQ(reply, "202");
}

TEST(QrtClose, EndTranAnswered102CountsAndTheSocketFormCloses) {
  FakeRTServer s;
  s.script("EndTran,1", Reply::text("102\n"));
  Handle hd;
  ASSERT_EQ(openOn(s, hd), 0);
  // Set by hand to stand for a running transmission, which makes the close send EndTran before
  // Close. No data call is needed for this.
  hd.h.started = 1;
  EXPECT_EQ(QRTClose(&hd.h), 0);
  ASSERT_TRUE(s.waitLines(3, kLongWaitMs));
  EXPECT_EQ(masked(s.lines()), (Lines{"Open,1,P,1400", "EndTran,1", "Close,1"}));

  FakeRTServer s2;
  s2.script("Close,5", Reply::text("201\n"));
  // The address and the port are both passed in network byte order.
  int sock = qxEstablishConnection(inet_addr("127.0.0.1"), htons(uint16_t(s2.ctrlPort())), true);
  ASSERT_GE(sock, 0);
  // The server's refusal is returned, yet the socket is closed and the variable set to -1, so the
  // caller must not use or close it again.
  EXPECT_EQ(qxCloseRTFerryd(&sock, 5), 201);
  EXPECT_EQ(sock, -1);
  int none = -1;
  EXPECT_EQ(qxCloseRTFerryd(&none, 5), 8);
}

// Both failures give 9, and only the position tells them apart: 14 when the line end never
// arrives, 6 when the server closes the connection.
TEST(QrtReply, AnUnendedReplyAndAClosedServerGive9WithTheReceivePosition) {
  FakeRTServer s;
  Handle hd;
  ASSERT_EQ(openOn(s, hd), 0);
  s.script("GetCh,1", Reply{{"101,1,2"}, 0, false, false});  // the line never ends
  s.script("GetParamsNum,1", Reply{{}, 0, false, true});     // the server closes
  int first = 0;
  qrtparam p{};
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(QRTGetChannelParam(&hd.h, &first, &p), 9);
  EXPECT_EQ(QRTget_last_error(), 14);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));  // bounded wait
  int count = 0;
  EXPECT_EQ(QRTGetChParamsNum(&hd.h, &count), 9);
  EXPECT_EQ(QRTget_last_error(), 6);
}

// Each datagram has a sequence number, a flag and a payload after 8 leading bytes. Flag 0 is a
// whole block, 1 a first piece, 2 a middle one, 3 the last, and 99 ends a block without data of
// its own. Eighteen items give eleven results, because one call reads on until a block is complete
// or an error is found.
TEST(QrtData, DatagramSequencesDeliverOrFailWithTheirPositions) {
  FakeRTServer s;
  // block data size 200 (buffer 244), packet size 108: pieces carry 100 bytes
  s.script("GetCh,1", Reply::text("101,1,0,0,200,108\n"));
  std::string a = blockOf(8, 1, "small");
  std::string big(200, 'b');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 26);
  std::string b = blockOf(8, 2, big);  // 244 bytes: 100 + 100 + 44
  std::string e = blockOf(8, 5, "end");
  // Item order and sequence numbers both matter, as a piece's place follows from its distance to
  // the first piece. 18 followed by 21 is three pieces on, at byte 300, beyond the 244-byte
  // buffer. After the two first pieces 13 and 14 both are dropped, so 15 arrives with nothing
  // begun.
  std::vector<Item> items = {
      Item::data(datagram(5, 0, a)),                    // delivered
      Item::data(datagram(6, 0, blockOf(11, 3, "x"))),  // status 11
      Item::data(datagram(7, 1, b.substr(0, 100))),     // three pieces
      Item::data(datagram(8, 2, b.substr(100, 100))),
      Item::data(datagram(9, 3, b.substr(200))),
      Item::data(datagram(10, 1, b.substr(0, 100))),  // 10, 12: lost
      Item::data(datagram(12, 3, b.substr(200))),
      Item::data(datagram(13, 1, b.substr(0, 100))),  // two first pieces
      Item::data(datagram(14, 1, b.substr(0, 100))),
      Item::data(datagram(15, 2, b.substr(100, 100))),  // middle first
      Item::data(datagram(16, 1, e)),                   // end flag
      Item::data(datagram(17, 99, "")),
      Item::data(datagram(18, 1, b.substr(0, 100))),  // too far behind
      Item::data(datagram(21, 2, b.substr(100, 100))),
      Item::data(datagram(22, 0, blockOf(8, 6, "abc", 150))),  // announces more
      Item::data(datagram(23, 7, "x")),                        // other flag: a piece
      Item::data(datagram(24, 0, a)),
      Item::data("short"),  // under 8 bytes
  };
  s.setData(1, items);
  Handle hd;
  ASSERT_EQ(openOn(s, hd, 1, 1, 1400), 0);
  int first = 0;
  qrtparam p{};
  // Has to come before the first reception: it puts the block size 200 and the packet size 108
  // into the handle. The pieces are placed by this 108, not by the 1400 given to the open.
  ASSERT_EQ(QRTGetChannelParam(&hd.h, &first, &p), 0);
  struct Expect {
    int rc, position, block;
    std::string data;
  } expect[] = {
      {0, -1, 1, "small"}, {11, 21, 0, ""},     {0, -1, 2, big},   {11, 33, 0, ""},
      {11, 28, 0, ""},     {11, 30, 0, ""},     {0, -1, 5, "end"}, {11, 31, 0, ""},
      {11, 21, 0, ""},     {0, -1, 1, "small"}, {11, 26, 0, ""},
  };
  int step = 0;
  for (const Expect& x : expect) {
    SCOPED_TRACE(step++);
    // Successful calls leave the last position alone, so -1 put in beforehand and still there
    // afterwards proves that no error was recorded.
    qrtSetLastError(-1);
    Got g = receive(hd);
    EXPECT_EQ(g.rc, x.rc);
    EXPECT_EQ(QRTget_last_error(), x.position);
    if (x.rc == 0) {
      EXPECT_EQ(g.block, x.block);
      EXPECT_EQ(g.data, x.data);
      EXPECT_EQ(g.shot, 1300);
      EXPECT_EQ(g.subshot, 2);
      EXPECT_EQ(g.first, 1000 + x.block);
      EXPECT_EQ(g.second, -x.block);
    } else {
      EXPECT_EQ(g.status, -1);
      EXPECT_EQ(g.length, 0);
    }
  }
  // StartTran appears once for eleven receptions: the first one sends it and the later ones only
  // read.
  EXPECT_EQ(masked(s.lines()), (Lines{"Open,1,P,1400", "GetCh,1", "StartTran,1"}));
  auto t0 = std::chrono::steady_clock::now();
  qrtSetLastError(-1);
  Got none = receive(hd);
  EXPECT_EQ(none.rc, 14);
  EXPECT_EQ(none.status, -1);
  EXPECT_EQ(QRTget_last_error(), -1);  // a time-out sets no position
  // The wait is about five seconds; the limit lies 100 ms lower to allow for timer differences.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(4900));
  EXPECT_EQ(QRTClose(&hd.h), 0);
  EXPECT_EQ(masked(s.lines()).back(), "Close,1");
}

// The reply announces blocks of 16 bytes and an image of 4 by 2. That is two bytes a pixel in YUV,
// 4 * 2 * 2 = 16, and three in RGB, 4 * 2 * 3 = 24.
TEST(QrtData, CameraBlocksConvertOnlyAtTheImageSize) {
  FakeRTServer s;
  s.script("GetCh,1", Reply::text("101,1,2,3,16,108,4,2\n"));
  std::string yuv;
  for (int i = 0; i < 16; ++i) yuv.push_back(char(20 + 11 * i));
  s.setData(1, {Item::data(datagram(1, 0, blockOf(8, 1, yuv))),
                Item::data(datagram(2, 0, blockOf(8, 2, yuv.substr(0, 12))))});
  Handle hd;
  ASSERT_EQ(openOn(s, hd), 0);
  int first = 0;
  qrtcameraparam cp{};
  ASSERT_EQ(QRTCameraGetChannelParam(&hd.h, &first, &cp), 0);
  EXPECT_EQ(hd.h.camera[1], 4);
  EXPECT_EQ(hd.h.camera[2], 2);
  int status = 0, shot = 0, sub = 0, blk = 0, rgbLength = -3;
  int64_t f = 0, sec = 0;
  std::vector<char> rgb(24, 0), expect(24, 0);
  ASSERT_EQ(QRTYUVCameraGetChannelData(&hd.h, &status, &shot, &sub, &blk, &f, &sec, rgb.data(),
                                       &rgbLength, 1),
            0);
  EXPECT_EQ(blk, 1);
  EXPECT_EQ(rgbLength, 24);
  // The expected image comes from the library's own converter, so this checks that the data, size
  // and last argument reach it, not the colours themselves.
  qxConvertYUVtoRGB(&yuv[0], expect.data(), 4, 2, 1);
  EXPECT_EQ(rgb, expect);
  std::vector<char> untouched(24, 0x33);
  rgbLength = -3;
  // A 12-byte block does not fill the 16-byte image. The call still returns 0 and gives the block
  // number, but neither the RGB buffer nor its length is written, so a caller has to preset the
  // length to notice.
  ASSERT_EQ(QRTYUVCameraGetChannelData(&hd.h, &status, &shot, &sub, &blk, &f, &sec,
                                       untouched.data(), &rgbLength, 1),
            0);
  EXPECT_EQ(blk, 2);
  EXPECT_EQ(rgbLength, -3);
  EXPECT_EQ(untouched, std::vector<char>(24, 0x33));
}

TEST(QrtWire, ReplyIntsQuotedTextsAndHelpers) {
  struct IntCase {
    const char* reply;
    int count;
  } ints[] = {{"101,1,2,3,4,5", 5}, {"101", 0},      {"101,1,2,", -1}, {"101,1,x", -1},
              {"101,1,2 \r", 2},    {"  101,-4", 1}, {"", -1},         {"101,99999999999", -1}};
  // The result counts the values after the reply code, so a bare "101" gives 0 while an empty text
  // gives -1. Blanks around the numbers and a carriage return are accepted; a missing or
  // non-numeric value, or one too big for 32 bits, gives -1.
  for (const IntCase& c : ints) {
    SCOPED_TRACE(c.reply);
    int v[8];
    EXPECT_EQ(qrtwire::replyInts(c.reply, v, 8), c.count);
  }
  struct QuoteCase {
    const char* src;
    const char* text;
    int consumed;
  } quotes[] = {{"'abc','d'", "abc", 5}, {"x'ab", "ab", 4}, {"none", "", 0}, {"''", "", 2}};
  // The consumed count runs from the start of the source through the closing quote: 'abc' takes 5.
  // Text before the first quote is skipped but counted, and an unclosed quote runs to the end, so
  // x'ab takes 4.
  for (const QuoteCase& c : quotes) {
    SCOPED_TRACE(c.src);
    std::string src = c.src;
    std::vector<char> dst(src.size() + 1, '#');
    EXPECT_EQ(qxGetParamString(&src[0], dst.data()), c.consumed);
    EXPECT_STREQ(dst.data(), c.text);
  }
  char cut[4];
  // The size includes the terminating null, so four bytes hold three characters.
  qrtwire::quoted("'abcdef'", cut, sizeof cut);
  EXPECT_STREQ(cut, "abc");
  const char b[4] = {char(0xff), 0, 0, 1};
  // The bytes are added lowest first and as signed values: 0xff counts as -1, not 255, and the 1
  // in the last place adds 16777216.
  EXPECT_EQ(get4bytesNo(b), -1 + 16777216);
  EXPECT_EQ(qxGetRTFerrydServicePort(), 9831);
  int d1 = qxGetRTFerrydDataPort();
  EXPECT_EQ(d1, 9833);
  EXPECT_EQ(qxGetRTFerrydDataPort(), 9834);
  EXPECT_EQ(qxLookupAddress("127.0.0.1"), inet_addr("127.0.0.1"));
  EXPECT_EQ(qxLookupAddress("no-such-host.invalid"), 0xffffffffu);
  int status = 0, len = 0;
  // A header takes 44 bytes, so 40 cannot be decoded. The result is 11 with status -1, and the
  // outputs passed as null are accepted.
  std::string tiny = blockOf(8, 1, "abcd").substr(0, 40);  // shorter than a header
  EXPECT_EQ(qxTranslateBuffers(tiny.data(), tiny.size(), &status, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, &len),
            11);
  EXPECT_EQ(status, -1);
}

namespace {

// The search goes on one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Runs `f` with the progress messages on and returns what it printed.
template <typename F>
std::string printed(F&& f) {
  // A global switch. It is put back to 0 after the capture so that later calls stay quiet.
  msgdsp = 1;
  testing::internal::CaptureStdout();
  f();
  std::string out = testing::internal::GetCapturedStdout();
  msgdsp = 0;
  return out;
}

}  // namespace

// Follows the same reception errors as the data test, but through the printed texts. The lengths
// in them show the 44-byte header: 5 bytes of data make a source of 49, and 200 make 244.
TEST(QrtMessages, OpenReceptionErrorsAndBlocksPrintTheirTexts) {
  FakeRTServer s;
  s.script("GetCh,1", Reply::text("101,1,0,0,200,108\n"));  // buffer 244, pieces of 100
  std::string big(200, 'q');
  std::string b = blockOf(8, 2, big);
  s.setData(1, {
                   Item::data(datagram(5, 0, blockOf(8, 1, "small"))),
                   Item::data(datagram(7, 1, b.substr(0, 100))),
                   Item::data(datagram(8, 2, b.substr(100, 100))),
                   Item::data(datagram(9, 3, b.substr(200))),
                   Item::data(datagram(13, 1, b.substr(0, 100))),
                   Item::data(datagram(14, 1, b.substr(0, 100))),
                   Item::data(datagram(15, 2, b.substr(100, 100))),
                   Item::data(datagram(16, 3, b.substr(200))),
                   Item::data(datagram(18, 1, b.substr(0, 100))),
                   Item::data(datagram(21, 2, b.substr(100, 100))),
                   Item::data(datagram(30, 1, b.substr(0, 100))),
                   Item::data(datagram(32, 3, b.substr(200))),
               });
  Handle hd;
  // An ASSERT inside the lambda leaves only the lambda, not the test.
  std::string open = printed([&] { ASSERT_EQ(openOn(s, hd), 0); });
  EXPECT_EQ(count(open, "OK.\nReceiving Reply...received - 100\n"), 1u) << open;
  // The open prints "Reply" and the GetCh call "Replay". Both spellings are checked, so changing
  // either message fails here.
  EXPECT_EQ(count(open, "Replay"), 0u) << open;
  std::string getch = printed([&] {
    int first = 0;
    qrtparam p{};
    ASSERT_EQ(QRTGetChannelParam(&hd.h, &first, &p), 0);
  });
  EXPECT_EQ(count(getch, "OK.\nReceiving Replay...received - 101,"), 1u) << getch;

  // The line end is part of the search text, which keeps it from matching the overflow message,
  // where more words follow "Data.".
  const std::string generic = "Error in Receiving Data.\n";
  struct Expect {
    int rc, position;
    const char* text;  // the line the call prints for its outcome
  } expect[] = {
      {0, -1, "status = 8, shotno = 1300, subshot = 2, blkno = 1, len = 5, srcBufLen = 49\n"},
      {0, -1, "status = 8, shotno = 1300, subshot = 2, blkno = 2, len = 200, srcBufLen = 244\n"},
      {11, 28, "Error in Receiving Data : Multiple First Packets.\n"},
      {11, 30, "Error in Receiving Data : Misordered Packets.\n"},
      {11, 32, "Error in Receiving Data : Misordered Packets.\n"},
      {11, 31, "Error in Receiving Data. Buffer Overflow.\n"},
      {11, 33, "Warning : Lost Some Packets.\n"},
  };
  int step = 0;
  for (const Expect& x : expect) {
    SCOPED_TRACE(step++);
    Got g;
    std::string out = printed([&] { g = receive(hd); });
    EXPECT_EQ(g.rc, x.rc);
    // The position is compared only after a failure: nothing resets it in this loop, so a success
    // would show whatever was left from before.
    if (x.rc != 0) {
      EXPECT_EQ(QRTget_last_error(), x.position);
    }
    EXPECT_EQ(count(out, x.text), 1u) << out;
    EXPECT_EQ(count(out, "status = "), x.rc == 0 ? 1u : 0u) << out;  // once per block
    EXPECT_EQ(count(out, generic), 0u) << out;
  }
}
