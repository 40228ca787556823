/*
 * Runs the control port's text commands against a scripted server in the same process. A table of
 * commands goes through one parameterized test, which takes each from a refusal to sends on a dead
 * connection; the other tests cover value parsing, reply framing, time-outs and setup errors. A
 * reply is scripted before the command that will receive it, because the call sends its line and
 * waits for the answer before it returns. Failures are checked as a pair of error code and
 * position, and for failed sends and receives the position also carries the bits of the command
 * that was running.
 */
#include "CRTFerryCtrlPort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeRTServer.h"
#include "RTSockets.h"

using namespace rtfake;

namespace {

// The server is declared first, so it is listening before the port connects and is destroyed after
// the port. A constructor cannot use ASSERT, so a failed connect marks the test as failed but lets
// it run on.
struct Connected {
  FakeRTServer server;
  CRTFerryCtrlPort port;
  Connected() { EXPECT_TRUE(port.setupCtrl("127.0.0.1", server.ctrlPort())); }
};

struct CommandCase {
  const char* name;
  std::function<bool(CRTFerryCtrlPort&)> call;
  const char* line;
  // The refusal pair is expected after a "201" reply. The step is what gets OR-ed into the
  // position when the send or receive itself fails: 0x80000005 with step 0x80000d00 gives
  // 0x80000d05.
  uint32_t refusalCode, refusalPos, step;
  const char* badReply;  // a positive reply without the values, or null
  // Read only when badReply is set; rows without one fill in zeros.
  uint32_t formatCode, formatPos;
};

// Targets for the commands' outputs, at namespace scope so that the lambdas in the table need no
// captures.
std::string g_text;
int g_int = 0;
getch_params g_ch;
getimage_params g_img;

// The entries follow the member order of CommandCase. The two SetCh rows differ in the last
// argument: 1 is left out of the line, while 3 is appended to it. The bad GetCh replies are one
// value short of what their output takes, four instead of five and six instead of seven.
const CommandCase kCommands[] = {
    {"open control", [](CRTFerryCtrlPort& p) { return p.ctrlOpen("MYDIAG", &g_int); },
     "Open,Control,MYDIAG", 0x80010101, 0x80000c00, 0x80000d00, "100\n", 0x80010101, 0x80000b00},
    {"open channel", [](CRTFerryCtrlPort& p) { return p.ctrlOpen(3, 40001, -1); },
     "Open,3,40001,-1", 0x80010201, 0x80000900, 0x80000a00, nullptr, 0, 0},
    {"close control", [](CRTFerryCtrlPort& p) { return p.ctrlClose(); }, "Close,Control",
     0x80010301, 0x80001200, 0x80001300, nullptr, 0, 0},
    {"close channel", [](CRTFerryCtrlPort& p) { return p.ctrlClose(7); }, "Close,7", 0x80010401,
     0x80000f00, 0x80001000, nullptr, 0, 0},
    {"setch short", [](CRTFerryCtrlPort& p) { return p.ctrlSetCh(2, 4, 1, 1); }, "SetCh,2,4,1",
     0x80010501, 0x80002100, 0x80002200, nullptr, 0, 0},
    {"setch long", [](CRTFerryCtrlPort& p) { return p.ctrlSetCh(2, 4, 0, 3); }, "SetCh,2,4,0,3",
     0x80010501, 0x80002100, 0x80002200, nullptr, 0, 0},
    {"getch", [](CRTFerryCtrlPort& p) { return p.ctrlGetCh(5, &g_ch); }, "GetCh,5", 0x80010601,
     0x80003200, 0x80003300, "100,1,2,3,4\n", 0x80002101, 0x80003100},
    {"getch image", [](CRTFerryCtrlPort& p) { return p.ctrlGetCh(5, &g_img); }, "GetCh,5",
     0x80010601, 0x80003200, 0x80003300, "100,1,2,3,4,5,6\n", 0x80002101, 0x80003100},
    {"start channel", [](CRTFerryCtrlPort& p) { return p.ctrlStartTransfer(1); }, "StartTran,1",
     0x80010701, 0x80005100, 0x80005200, nullptr, 0, 0},
    {"start all", [](CRTFerryCtrlPort& p) { return p.ctrlStartTransfer(); }, "StartTran,ALL",
     0x80010801, 0x80005400, 0x80005500, nullptr, 0, 0},
    {"end channel", [](CRTFerryCtrlPort& p) { return p.ctrlEndTransfer(1); }, "EndTran,1",
     0x80010901, 0x80005700, 0x80005800, nullptr, 0, 0},
    {"end all", [](CRTFerryCtrlPort& p) { return p.ctrlEndTransfer(); }, "EndTran,ALL", 0x80010a01,
     0x80005a00, 0x80005b00, nullptr, 0, 0},
    {"params num", [](CRTFerryCtrlPort& p) { return p.ctrlGetParamsNum(6, &g_int); },
     "GetParamsNum,6", 0x80010c01, 0x80003600, 0x80003700, "100\n", 0x80002401, 0x80003500},
    {"all params",
     [](CRTFerryCtrlPort& p) {
       // Starts as null so that a call that fails without setting it can still be followed by
       // delete[]. On success the caller owns the array.
       char* t = nullptr;
       bool ok = p.ctrlGetAllParams(6, &t);
       g_text = t ? t : "";
       delete[] t;
       return ok;
     },
     "GetAllParams,6", 0x80010d01, 0x80003a00, 0x80003b00, "100\n", 0x80002301, 0x80003900},
    {"param",
     [](CRTFerryCtrlPort& p) {
       char* t = nullptr;
       bool ok = p.ctrlGetParam(6, "Gain", &t);
       g_text = t ? t : "";
       delete[] t;
       return ok;
     },
     "GetParam,6,'Gain'", 0x80010e01, 0x80003e00, 0x80003f00, "100\n", 0x80002201, 0x80003d00},
    {"reset packet size",
     [](CRTFerryCtrlPort& p) { return p.ctrlResetPacketSize(6, 1400, &g_int); },
     "ResetPacketSize,6,1400", 0x80010f01, 0x80002600, 0x80002700, "100\n", 0x80002501, 0x80002500},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CommandCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class Commands : public ::testing::TestWithParam<CommandCase> {};

}  // namespace

TEST_P(Commands, SendsItsLineAndHandlesEachReplyKind) {
  const CommandCase& c = GetParam();
  Connected k;
  // Replies are scripted by the command word alone: "Open,Control,MYDIAG" gives "Open".
  std::string prefix = std::string(c.line).substr(0, std::string(c.line).find(','));
  // positive, refused, then (where values are expected) positive without them
  k.server.script(prefix, Reply::text("201,refused\n"), 1);
  EXPECT_FALSE(c.call(k.port));
  EXPECT_EQ(k.port.getErrorCode(), c.refusalCode);
  EXPECT_EQ(k.port.getErrorPos(), c.refusalPos);
  if (c.badReply) {
    k.server.script(prefix, Reply::text(c.badReply), 1);
    EXPECT_FALSE(c.call(k.port));
    EXPECT_EQ(k.port.getErrorCode(), c.formatCode);
    EXPECT_EQ(k.port.getErrorPos(), c.formatPos);
  }
  // The scripted replies are used up and the server answers by itself. Success here also shows
  // that a refused or incomplete reply leaves the connection usable.
  EXPECT_TRUE(c.call(k.port)) << std::hex << k.port.getErrorCode();
  // The server is gone: the failure step is OR-ed into the primitive's position.
  k.server.script(prefix, [] {
    Reply r;
    r.closeControl = true;
    return r;
  }());
  EXPECT_FALSE(c.call(k.port));
  EXPECT_EQ(k.port.getErrorCode(), 0xf0000000u);
  EXPECT_EQ(k.port.getErrorPos(), 0x80000005u | c.step);
  // The log must hold the expected line and nothing else, whichever reply each call got.
  auto lines = k.server.lines();
  ASSERT_GE(lines.size(), 2u);  // after "Close,Control" the server hangs up itself
  for (const auto& l : lines) EXPECT_EQ(l, c.line);
  // Sending on the closed connection is an error code, never a signal.
  bool sendFailed = false;
  // The first send after the peer has closed can still succeed, because the kernel learns of the
  // close only from the reset that answers it. Hence the repeats until the position is that of the
  // send (2) and no longer that of the receive (5).
  for (int i = 0; i < 20 && !sendFailed; ++i) {
    c.call(k.port);
    sendFailed = k.port.getErrorPos() == (0x80000002u | c.step);
  }
  EXPECT_TRUE(sendFailed);
  EXPECT_EQ(k.port.getErrorCode(), 0xf0000000u);
  EXPECT_EQ(k.port.getErrnoSys(), EPIPE);
}

// GoogleTest accepts only letters, digits and underscores in these names, so "open control"
// becomes "open_control".
INSTANTIATE_TEST_SUITE_P(All, Commands, ::testing::ValuesIn(kCommands), [](const auto& i) {
  std::string n = i.param.name;
  for (char& ch : n)
    if (ch == ' ') ch = '_';
  return n;
});

TEST(CtrlPort, ValuesAreTakenFromPositiveReplies) {
  Connected k;
  k.port.setVerbose(true);
  // A port number that is not positive is replaced by 9833, and parsing stops at the first
  // character that is no digit, so "777x" gives 777.
  struct Case {
    const char* reply;
    int want;
  } opens[] = {{"100,0\n", 9833}, {"100,-4\n", 9833}, {"100,12345\n", 12345}, {"100,777x\n", 777}};
  for (const Case& c : opens) {
    SCOPED_TRACE(c.reply);
    k.server.script("Open,Control", Reply::text(c.reply), 1);
    int port = 0;
    // Without a name the line ends after "Control", as the check below the loop confirms.
    ASSERT_TRUE(k.port.ctrlOpen(nullptr, &port));
    EXPECT_EQ(port, c.want);
  }
  EXPECT_EQ(k.server.lines().back(), "Open,Control");

  k.server.script("GetCh", Reply::text("100,1,2,3,4,5\n"), 1);
  getch_params ch{};
  ASSERT_TRUE(k.port.ctrlGetCh(1, &ch));
  EXPECT_EQ(ch.v[0], 1);
  EXPECT_EQ(ch.v[4], 5);
  // The command is the same as before; the type of the output decides that seven values are read.
  // The status 100 is not one of them, so v[0] is 0 and v[5] is the second 640.
  k.server.script("GetCh", Reply::text("100,0,640,480,9,1400,640,480\n"), 1);
  getimage_params img{};
  ASSERT_TRUE(k.port.ctrlGetCh(1, &img));
  EXPECT_EQ(img.v[5], 640);
  EXPECT_EQ(img.v[6], 480);

  // The quotes around a single value are removed, and the array returned belongs to the caller.
  k.server.script("GetParam", Reply::text("100,'abc'\n"), 1);
  char* v = nullptr;
  ASSERT_TRUE(k.port.ctrlGetParam(1, "key", &v));
  EXPECT_STREQ(v, "abc");
  delete[] v;
  // Here the commas are part of the value: everything between "100," and the line end is returned.
  k.server.script("GetAllParams", Reply::text("100,a=1,b=2\n"), 1);
  char* t = nullptr;
  ASSERT_TRUE(k.port.ctrlGetAllParams(1, &t));
  EXPECT_STREQ(t, "a=1,b=2");
  delete[] t;
  k.server.script("GetParamsNum", Reply::text("100,17\n"), 1);
  int n = 0;
  ASSERT_TRUE(k.port.ctrlGetParamsNum(1, &n));
  EXPECT_EQ(n, 17);
  // Without an output nothing is sent.
  size_t before = k.server.lines().size();
  EXPECT_TRUE(k.port.ctrlGetParam(1, "key", nullptr));
  EXPECT_TRUE(k.port.ctrlGetAllParams(1, nullptr));
  EXPECT_EQ(k.server.lines().size(), before);
}

TEST(CtrlPort, ReplyInPiecesIsJoinedAndLongReplyCutInStep) {
  Connected k;
  Reply pieces;
  // The cuts fall inside the status number and inside the value, and the line end comes alone, so
  // a reader that took one receive for one reply would fail.
  pieces.pieces = {"10", "0,'sp", "lit'", "\n"};
  pieces.pauseMs = 30;
  k.server.script("GetParam", pieces, 1);
  char* v = nullptr;
  ASSERT_TRUE(k.port.ctrlGetParam(1, "k", &v));
  EXPECT_STREQ(v, "split");
  delete[] v;

  k.server.script("GetAllParams", Reply::text("100," + std::string(9000, 'p') + "\n"), 1);
  char* t = nullptr;
  ASSERT_TRUE(k.port.ctrlGetAllParams(1, &t));
  // A reply is kept up to 8191 characters. "100," takes 4 of them, which leaves 8187 of the 9000
  // sent.
  EXPECT_EQ(std::string(t), std::string(8191 - 4, 'p'));
  delete[] t;
  // The next exchange reads its own reply, not the rest of the long one.
  k.server.script("GetParamsNum", Reply::text("100,3\n"), 1);
  int n = 0;
  ASSERT_TRUE(k.port.ctrlGetParamsNum(1, &n));
  EXPECT_EQ(n, 3);
}

TEST(CtrlPort, NoReplyWithinFiveSecondsTimesOut) {
  Connected k;
  Reply none;
  none.silent = true;
  k.server.script("StartTran", none, 1);
  auto t = std::chrono::steady_clock::now();
  EXPECT_FALSE(k.port.ctrlStartTransfer());
  auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t);
  // Leaves 100 ms of tolerance below the five seconds.
  EXPECT_GE(took.count(), 4900);
  EXPECT_EQ(k.port.getErrorCode(), 0x8000ff01u);
  // The same step as in the "start all" row, now combined with the position of the reply wait:
  // 0x8000d500.
  EXPECT_EQ(k.port.getErrorPos(), 0x80009400u | 0x80005500u);
  // The connection is given up: the next command fails at once and sends nothing.
  EXPECT_EQ(k.port.getSocket(), -1);
  t = std::chrono::steady_clock::now();
  EXPECT_FALSE(k.port.ctrlEndTransfer());
  took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t);
  EXPECT_LT(took.count(), 4000);
  EXPECT_EQ(k.port.getErrorCode(), 0x8fff0003u);
  EXPECT_EQ(k.port.getErrorPos(), 0x80000001u | 0x80005b00u);
  EXPECT_EQ(k.server.lines(), std::vector<std::string>{"StartTran,ALL"});
}

// A reply that arrives a byte a second, each byte well within the five seconds of the one
// before: it would take 18 s as a whole.
Reply dripped(const std::string& text) {
  Reply r;
  // Builds a one-character string for each byte. The 19 characters of "100,dripped slowly" and its
  // line end have 18 pauses between them.
  for (char c : text) r.pieces.emplace_back(1, c);
  r.pauseMs = 1000;
  return r;
}

TEST(CtrlPort, WholeReplyMustArriveWithinTheTimeOut) {
  // The lambda holds its own share of the objects, so they are not destroyed under a call that is
  // still running when the ASSERT leaves the test.
  auto k = std::make_shared<Connected>();
  k->server.script("StartTran", dripped("100,dripped slowly\n"), 1);
  auto ok = returnsWithin(60, [k] { return k->port.ctrlStartTransfer(); });
  ASSERT_TRUE(ok.has_value()) << "the exchange did not return";
  EXPECT_FALSE(*ok);
  // The same pair as for a silent server: the limit covers the whole exchange, and an arriving
  // byte does not start it again.
  EXPECT_EQ(k->port.getErrorCode(), 0x8000ff01u);
  EXPECT_EQ(k->port.getErrorPos(), 0x80009400u | 0x80005500u);
}

TEST(CtrlPort, ConnectionToAFullAcceptQueueTimesOut) {
  // Has to live until the connect has returned, since it keeps the queue full.
  FullListener full = fullListener();
  ASSERT_TRUE(full.ok);
  auto port = std::make_shared<CRTFerryCtrlPort>();
  int to = full.port;
  auto ok = returnsWithin(60, [port, to] { return port->setupCtrl("127.0.0.1", to); });
  ASSERT_TRUE(ok.has_value()) << "the connect did not return";
  EXPECT_FALSE(*ok);
  EXPECT_EQ(port->getErrorCode(), 0xf0000000u);
  EXPECT_EQ(port->getErrorPos(), 0x80000500u);
  EXPECT_EQ(port->getErrnoSys(), ETIMEDOUT);
  EXPECT_EQ(port->getSocket(), -1);
}

TEST(CtrlPort, SetupAndStateErrors) {
  CRTFerryCtrlPort fresh;
  EXPECT_FALSE(fresh.ctrlStartTransfer());
  EXPECT_EQ(fresh.getErrorCode(), 0x8fff0003u);
  EXPECT_EQ(fresh.getErrorPos(), 0x80000001u | 0x80005500u);
  int len = 0;
  EXPECT_FALSE(fresh.receiveReply(&len));
  EXPECT_EQ(fresh.getErrorCode(), 0x8fff0002u);

  // The .invalid domain is reserved and never resolves, so this fails in the name lookup and needs
  // no server.
  EXPECT_FALSE(fresh.setupCtrl("no-such-host.invalid", 1));
  EXPECT_EQ(fresh.getErrorCode(), 0xf0000000u);
  EXPECT_EQ(fresh.getErrorPos(), 0x80000200u);

  Connected k;
  EXPECT_GT(k.port.getLocalPort(), 0);
  // A second setup is refused, and the connection that was open is closed as well.
  EXPECT_FALSE(k.port.setupCtrl("127.0.0.1", k.server.ctrlPort()));
  EXPECT_EQ(k.port.getErrorCode(), 0x80000101u);
  EXPECT_EQ(k.port.getErrorPos(), 0x80000100u);
  EXPECT_EQ(k.port.getSocket(), -1);

  // A name with a line break of its own is not sent as two commands.
  Connected m;
  // The name is rejected before anything is written, so not even its first half reaches the
  // server.
  EXPECT_FALSE(m.port.ctrlOpen("DIAG\nClose,Control", nullptr));
  EXPECT_TRUE(m.server.lines().empty());
}
