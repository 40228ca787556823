/*
 * Runs the data port against loopback sockets that play the server, over UDP and over TCP. A UDP
 * block arrives as numbered datagrams that are joined by serial and division flag; a TCP block is
 * cut out of the stream by its header. The packet size chosen before setup selects the transport,
 * 0 for UDP and -1 for TCP, and a TCP connection is usable only after checkTCPport has confirmed
 * it. Tests send bytes, then collect blocks with readData, directly or through readUntil, and
 * compare block, loss flag and error pair. The port range, buffer size and allocation limit are
 * process-wide, so the fixture restores them after each test.
 */
#include "CRTFerryDataPort.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <sys/resource.h>
#include <sys/select.h>
#include <thread>
#include <vector>

#include "RTBlock.h"
#include "RTBytes.h"
#include "RTSockets.h"
#include "loopback.h"
#include "RTTestWaits.h"

using namespace rtfake;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(milliseconds(ms)); }

long msSince(steady_clock::time_point t) {
  return long(std::chrono::duration_cast<milliseconds>(steady_clock::now() - t).count());
}

// Keeps the process-wide port settings of one test from leaking into the next.
class DataPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start_ = CRTFerryDataPort::FreePortStart;
    end_ = CRTFerryDataPort::FreePortEnd;
    rcv_ = CRTFerryDataPort::SockRCVBUFsize;
  }
  void TearDown() override {
    CRTFerryDataPort::FreePortStart = start_;
    CRTFerryDataPort::FreePortEnd = end_;
    CRTFerryDataPort::SockRCVBUFsize = rcv_;
    // A test left early by a failed ASSERT would otherwise pass its allocation limit on to the
    // tests after it.
    rtblock::setAllocLimitForTest(SIZE_MAX);
  }
  // Size 0 selects UDP. The ASSERT leaves only this helper, so after a failure the calling test
  // still runs on.
  void udpPort(CRTFerryDataPort& p, int packetSize = 0, int channel = 1) {
    p.setDataPacketSize(packetSize);
    ASSERT_TRUE(p.setupDataPort(channel, 0, "127.0.0.1", nullptr, 0))
        << std::hex << p.getErrorCode() << " " << p.getErrorPos();
  }
  // A TCP port connected to a loopback listener; `conn` is the server's end.
  void tcpPort(CRTFerryDataPort& p, Fd& listener, Fd& conn, bool nonBlocking, int channel = 1) {
    // The order matters: the listener must exist before setup starts the connect, and the packet
    // size and read mode are chosen before setup too. Only checkTCPport establishes that the
    // connect has finished.
    listener = tcpListen();
    p.setDataPacketSize(-1);
    p.setNonBlockingRead(nonBlocking);
    ASSERT_TRUE(p.setupDataPort(channel, 0, "127.0.0.1", nullptr, portOf(listener.fd)));
    conn = acceptOne(listener);
    ASSERT_GE(conn.fd, 0);
    ASSERT_TRUE(p.checkTCPport());
  }
  int start_ = 0, end_ = 0, rcv_ = 0;
};

}  // namespace

TEST_F(DataPortTest, UdpDatagramSequencesGiveTheirBlocks) {
  std::string b = dataBlock(1, 1, 3000);
  uint32_t serial = 1;
  // With its 44-byte header the block has 3044 bytes, hence four pieces. The serial is advanced by
  // the call: the pieces carry 1 to 4, and the next datagram sent below uses 5.
  std::vector<std::string> pieces = splitBlock(b, 1000, serial);
  ASSERT_EQ(pieces.size(), 4u);
  CRTFerryDataPort p;
  p.setVerbose(true);
  udpPort(p);
  Fd srv = udpFrom("127.0.0.1");
  Fd foreign = udpFrom("127.0.0.2");
  // A foreign datagram in the middle is ignored; the block still completes.
  sendTo(srv, p.getLocalPort(), pieces[0]);
  // Carries the same serial as the genuine piece sent next. If it were let through, the genuine
  // one would look like a repeat and be ignored.
  sendTo(foreign, p.getLocalPort(), pieces[1]);
  for (size_t i = 1; i < pieces.size(); ++i) sendTo(srv, p.getLocalPort(), pieces[i]);
  ReadResult r = readUntil(p, kLongWaitMs);
  ASSERT_TRUE(r.ok) << std::hex << r.code;
  EXPECT_EQ(r.block, b);
  EXPECT_FALSE(r.loss);
  // A repeat of the last datagram is ignored; the next whole block arrives with no loss.
  sendTo(srv, p.getLocalPort(), pieces[3]);
  std::string w = dataBlock(1, 2, 10);
  // Division flag 0 marks a datagram that holds a whole block.
  sendTo(srv, p.getLocalPort(), datagram(serial, 0, w));
  r = readUntil(p, kLongWaitMs);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.block, w);
  EXPECT_FALSE(r.loss);
}

TEST_F(DataPortTest, UdpPauseInsideABlockLosesItsPieces) {
  std::string b = dataBlock(1, 1, 300);
  uint32_t serial = 1;
  auto pieces = splitBlock(b, 200, serial);
  CRTFerryDataPort p;
  udpPort(p);
  Fd srv = udpFrom("127.0.0.1");
  sendTo(srv, p.getLocalPort(), pieces[0]);
  char* blk = nullptr;
  bool loss = false;
  auto t = steady_clock::now();
  EXPECT_FALSE(p.readData(&blk, loss));
  // The read waits 500 ms for the next datagram; the check leaves some tolerance.
  EXPECT_GE(msSince(t), 450);
  EXPECT_EQ(p.getErrorCode(), 0x8000ff02u);
  EXPECT_EQ(p.getErrorPos(), 0x80009400u);
  // The end arrives in a later call: it has no start there and is dropped.
  sendTo(srv, p.getLocalPort(), pieces[1]);
  EXPECT_FALSE(p.readData(&blk, loss));
  // The dropped end piece is reported as a loss even though the call returns no block.
  EXPECT_TRUE(loss);
}

TEST_F(DataPortTest, UdpDatagramShorterThanItsHeaderIsDroppedAndTheReadGoesOn) {
  // Datagrams of 0 to 7 bytes before a block, between its pieces and between blocks: each is
  // dropped with the loss flag, and every block still arrives whole.
  const std::string shorts[] = {std::string(), "1", "1234", "1234567"};
  std::string a = dataBlock(1, 1, 500), b = dataBlock(1, 2, 30), c = dataBlock(1, 3, 30);
  uint32_t serial = 1;
  auto pa = splitBlock(a, 200, serial);  // serials 1 to 3
  ASSERT_EQ(pa.size(), 3u);
  auto pb = splitBlock(b, 200, serial);
  auto pc = splitBlock(c, 200, serial);
  CRTFerryDataPort p;
  udpPort(p);
  Fd srv = udpFrom("127.0.0.1");
  // Three short datagrams come before or inside the first block, none between the first and the
  // second, and one before the third. The loss flags are therefore true, false, true, which also
  // shows that the flag starts afresh with each read.
  for (const std::string& d :
       {shorts[0], pa[0], shorts[1], pa[1], shorts[2], pa[2], pb[0], shorts[3], pc[0]})
    sendTo(srv, p.getLocalPort(), d);
  struct Expect {
    const std::string& block;
    bool loss;
  } expect[] = {{a, true}, {b, false}, {c, true}};
  for (const Expect& e : expect) {
    ReadResult r = readUntil(p, kLongWaitMs);
    ASSERT_TRUE(r.ok) << std::hex << r.code << " " << r.pos;
    EXPECT_EQ(r.block, e.block);
    EXPECT_EQ(r.loss, e.loss);
  }
}

TEST_F(DataPortTest, UdpBindsInThePortRangeOrFallsBackToASystemPort) {
  // The range's one port is free when probed, but another process may take it before the
  // data port binds it: only then (the port held by someone else) is the case tried again
  // on another, a bounded number of times.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Binding to port 0 makes the system choose a free port. It is closed again so that the data
    // port can take it.
    Fd probe = udpFrom("0.0.0.0");
    int free = portOf(probe.fd);
    probe.reset();
    CRTFerryDataPort::FreePortStart = free;
    CRTFerryDataPort::FreePortEnd = free;
    CRTFerryDataPort p;
    udpPort(p);
    if (p.getLocalPort() != free) {
      // Tells the two reasons for a different port apart. If this bind fails, somebody else holds
      // the port and the attempt is repeated; if it succeeds, the port was free and the data port
      // passed it over, so the check below fails.
      Fd again(socket(AF_INET, SOCK_DGRAM, 0));
      sockaddr_in a = addr("0.0.0.0", free);
      if (bind(again.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) continue;
    }
    EXPECT_EQ(p.getLocalPort(), free);
    // The only port of the range is now taken: the next port gets one from the system.
    CRTFerryDataPort q;
    udpPort(q);
    EXPECT_NE(q.getLocalPort(), free);
    EXPECT_GT(q.getLocalPort(), 0);
    return;
  }
  FAIL() << "the probed port was taken by another process every time";
}

TEST_F(DataPortTest, ReceiveBufferIsRaisedToTheSetting) {
  CRTFerryDataPort::SockRCVBUFsize = 400000;
  // The kernel may cap the requested size, and Linux reports twice the value that was set. A plain
  // socket given the same request therefore supplies the number to compare with.
  auto expected = [](int value) {
    Fd s(socket(AF_INET, SOCK_DGRAM, 0));
    setsockopt(s.fd, SOL_SOCKET, SO_RCVBUF, &value, sizeof value);
    int got = 0;
    socklen_t l = sizeof got;
    getsockopt(s.fd, SOL_SOCKET, SO_RCVBUF, &got, &l);
    return got;
  };
  auto actual = [](int fd) {
    int got = 0;
    socklen_t l = sizeof got;
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &got, &l);
    return got;
  };
  CRTFerryDataPort u;
  udpPort(u);
  EXPECT_EQ(actual(u.getSocket()), expected(200000));  // UDP asks for half
  CRTFerryDataPort t;
  Fd l, c;
  tcpPort(t, l, c, true);
  EXPECT_EQ(actual(t.getSocket()), expected(400000));
}

TEST_F(DataPortTest, SetupRefusesASecondSetupAndBadPacketSizes) {
  CRTFerryDataPort p;
  udpPort(p);
  EXPECT_FALSE(p.setupDataPort(1, 0, "127.0.0.1", nullptr, 0));
  EXPECT_EQ(p.getErrorCode(), 0x80000102u);
  EXPECT_EQ(p.getErrorPos(), 0x80008000u);

  CRTFerryDataPort bad;
  bad.setDataPacketSize(-5);
  EXPECT_FALSE(bad.setupDataPort(1, 0, "127.0.0.1", nullptr, 0));
  EXPECT_EQ(bad.getErrorCode(), 0x80000302u);

  CRTFerryDataPort none;
  char* b = nullptr;
  // Starts as true to show that readData clears the flag even when it fails at once for lack of a
  // socket.
  bool loss = true;
  EXPECT_FALSE(none.readData(&b, loss));
  EXPECT_FALSE(loss);
  EXPECT_EQ(none.getErrorCode(), 0x80000202u);
  EXPECT_EQ(none.getErrorPos(), 0x80009000u);

  CRTFerryDataPort unresolved;
  unresolved.setDataPacketSize(0);
  EXPECT_FALSE(unresolved.setupDataPort(1, 0, "no-such-host.invalid", nullptr, 0));
  EXPECT_EQ(unresolved.getErrorCode(), 0xf0000000u);
  EXPECT_EQ(unresolved.getErrorPos(), 0x80008500u);
  EXPECT_EQ(unresolved.getSocket(), -1);
}

// A renewal drops what waited and keeps the port the whole time: another client that keeps
// trying to bind it (as one scanning the free port range does) never gets it, so the server's
// datagrams never go astray.
TEST_F(DataPortTest, UdpResetKeepsTheLocalPort) {
  CRTFerryDataPort p;
  udpPort(p);
  const int port = p.getLocalPort();
  Fd srv = udpFrom("127.0.0.1");
  // Waits in the socket during the resets. If it survived them, the read at the end would return
  // this block instead of the later one.
  sendTo(srv, port, datagram(5, 0, dataBlock(1, 1, 9)));

  std::atomic<bool> stop{false};
  std::atomic<int> taken{0};
  std::thread other([&] {
    sockaddr_in a = addr("0.0.0.0", port);
    while (!stop.load()) {
      // Closed at the end of each round, so a bind that does succeed is counted and the port is
      // given back.
      Fd s(socket(AF_INET, SOCK_DGRAM, 0));
      if (bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) ++taken;
    }
  });
  int failed = 0;
  // The many repetitions give the other thread a chance to hit even a short gap in which the port
  // is unbound.
  for (int i = 0; i < 500; ++i) failed += p.resetUDPport() ? 0 : 1;
  stop = true;
  other.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(taken.load(), 0);
  EXPECT_EQ(p.getLocalPort(), port);

  std::string w = dataBlock(1, 2, 5);
  sendTo(srv, port, datagram(77, 0, w));
  ReadResult r = readUntil(p, kLongWaitMs);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.block, w);
}

TEST_F(DataPortTest, RefusedTcpConnectIsNotEstablished) {
  vdz_test::RefusingPort closed;
  int port = closed.port();
  CRTFerryDataPort p;
  p.setDataPacketSize(-1);
  // The connect does not block, so the refusal may show up in setup already or only when the
  // connection is checked. Either is accepted, each with its own position.
  if (!p.setupDataPort(1, 0, "127.0.0.1", nullptr, port)) {
    EXPECT_EQ(p.getErrorPos(), 0x80008a00u);  // refused at once
    return;
  }
  EXPECT_FALSE(p.checkTCPport());
  EXPECT_EQ(p.getErrorCode(), 0x80000502u);
  EXPECT_EQ(p.getErrorPos(), 0x80008b00u);
  EXPECT_EQ(p.getErrnoSys(), ECONNREFUSED);
}

TEST_F(DataPortTest, SilentTcpConnectTimesOutAfterOneAndATenthSeconds) {
  Fd l = tcpListen(0);
  int port = portOf(l.fd);
  // Fill the listener's backlog so that further connection attempts get no answer.
  std::vector<Fd> fillers;
  // A connect that is still pending after 200 ms shows that the queue is full. The sockets stay in
  // the vector because closing them could free places in it.
  for (int i = 0; i < 8; ++i) {
    Fd c(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    sockaddr_in a = addr("127.0.0.1", port);
    connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    pollfd pf{c.fd, POLLOUT, 0};
    bool done = poll(&pf, 1, 200) > 0;
    fillers.push_back(std::move(c));
    if (!done) break;
  }
  CRTFerryDataPort p;
  p.setDataPacketSize(-1);
  // Setup succeeds while the connect is still under way; the waiting is done in checkTCPport.
  ASSERT_TRUE(p.setupDataPort(1, 0, "127.0.0.1", nullptr, port));
  auto t = steady_clock::now();
  EXPECT_FALSE(p.checkTCPport());
  long took = msSince(t);
  EXPECT_GE(took, 1050);
  EXPECT_LT(took, kLongWaitMs);
  EXPECT_EQ(p.getErrorCode(), 0x80000502u);
  EXPECT_EQ(p.getErrorPos(), 0x80008b00u);
}

// The parameter is true for the non-blocking reader and false for the blocking one, so both must
// pass the same tests.
class TcpReaders : public DataPortTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TcpReaders, BlocksSurvivePausesInHeaderAndData) {
  CRTFerryDataPort p;
  Fd l, c;
  tcpPort(p, l, c, GetParam(), 4);
  std::string a = dataBlock(4, 1, 5000), b = dataBlock(4, 2, 0, 5);
  std::string stream = a + b;
  // header split with a pause longer than the readers' wait, then data split likewise
  sendAll(c, stream.substr(0, 20));
  ReadResult r = readUntil(p, 0);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.code, 0x8000ff02u);
  // Completes the header and stops at byte 1020 of the 5044 in the first block. The rest of it is
  // sent later together with the second block.
  sendAll(c, stream.substr(20, 1000));
  sleepMs(120);
  r = readUntil(p, 0);
  EXPECT_FALSE(r.ok);
  sendAll(c, stream.substr(1020));
  r = readUntil(p, kLongWaitMs);
  ASSERT_TRUE(r.ok) << std::hex << r.code << " " << r.pos;
  EXPECT_EQ(r.block, a);
  r = readUntil(p, kLongWaitMs);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.block, b);
}

TEST_P(TcpReaders, BufferedBlocksAreHandedOutWithoutMoreData) {
  CRTFerryDataPort p;
  Fd l, c;
  tcpPort(p, l, c, GetParam(), 2);
  std::string s;
  // The first block carries no data, so a header alone must count as a complete block.
  for (int i = 0; i < 5; ++i) s += dataBlock(2, i, size_t(100 * i));
  sendAll(c, s);
  // The first read receives all five blocks; the clock runs for the four that it buffered.
  steady_clock::time_point t;
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    ReadResult r = readUntil(p, kLongWaitMs);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.block, dataBlock(2, i, size_t(100 * i)));
    if (i == 0) t = steady_clock::now();
  }
  // A reader wait (500 ms each) before each buffered block would take 2000 ms.
  EXPECT_LT(msSince(t), 1900);
  // The close is reported only now that the buffered blocks have been handed out.
  c.reset();
  ReadResult r = readUntil(p, kLongWaitMs);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.code, 0x80000502u);
  EXPECT_EQ(r.pos, 0x80009500u);
}

TEST_P(TcpReaders, CloseInTheMiddleOfAHeaderFails) {
  CRTFerryDataPort p;
  Fd l, c;
  tcpPort(p, l, c, GetParam());
  // The header is 44 bytes long, so the connection ends 14 bytes short of it.
  sendAll(c, dataBlock(1, 1, 10).substr(0, 30));
  sleepMs(20);
  c.reset();
  ReadResult r = readUntil(p, kLongWaitMs);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.code, 0x80000502u);
  EXPECT_EQ(r.pos, 0x80009500u);
}

TEST_P(TcpReaders, BrokenHeaderIsSkippedAndTheNextBlockRead) {
  CRTFerryDataPort p;
  p.setVerbose(true);
  Fd l, c;
  tcpPort(p, l, c, GetParam(), 1);
  rtfake::BlockSpec wrong;
  // The port was set up for channel 1, so a header that names channel 9 does not belong to it.
  wrong.channel = 9;
  wrong.data = "junk";
  sendAll(c, block(wrong));
  // Lets the junk arrive in full before the read. A part that came later would stand in front of
  // the good block.
  sleepMs(20);
  char* b = nullptr;
  bool loss = false;
  EXPECT_FALSE(p.readData(&b, loss));
  EXPECT_EQ(p.getErrorCode(), 0x8000ff02u);
  // The non-blocking reader reports the broken header; the blocking one drains and waits.
  EXPECT_EQ(p.getErrorPos(), GetParam() ? 0x80009600u : 0x80009400u);
  ReadResult r;
  std::string good = dataBlock(1, 5, 64);
  // Sent only after the failed read, which throws away what has arrived; sent earlier, the good
  // block could go with it.
  sendAll(c, good);
  r = readUntil(p, kLongWaitMs);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.block, good);
}

TEST_P(TcpReaders, FailedBlockAllocationKeepsTheHeader) {
  CRTFerryDataPort p;
  Fd l, c;
  tcpPort(p, l, c, GetParam(), 1);
  std::string big = dataBlock(1, 1, 100000);
  sendAll(c, big);
  sleepMs(20);
  // Lower than the 100044 bytes of the block but high enough for small allocations, so it is the
  // block's own allocation that fails.
  rtblock::setAllocLimitForTest(50000);
  char* b = nullptr;
  bool loss = false;
  EXPECT_FALSE(p.readData(&b, loss));
  // The code is the one for "nothing complete yet", so a caller simply reads again. The header
  // already taken from the stream must be kept, or the next read would take data bytes for a
  // header.
  EXPECT_EQ(p.getErrorCode(), 0x8000ff02u);
  EXPECT_EQ(p.getErrorPos(), 0x80009300u);
  rtblock::setAllocLimitForTest(SIZE_MAX);
  ReadResult r = readUntil(p, kLongWaitMs);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.block, big);
}

INSTANTIATE_TEST_SUITE_P(NonBlockingAndBlocking, TcpReaders, ::testing::Bool(),
                         [](const auto& i) { return i.param ? "nonblocking" : "blocking"; });

TEST_F(DataPortTest, CleaningCountsWhatItThrowsAway) {
  CRTFerryDataPort p;
  Fd l, c;
  tcpPort(p, l, c, false);
  sendAll(c, std::string(10000, 'z'));
  // Gives the bytes time to arrive, since only what is already there can be counted.
  sleepMs(30);
  EXPECT_EQ(p.dataPortClean(3), 10000);
  sendAll(c, std::string(100, 'z'));
  sleepMs(30);
  // After this call nothing may be left, which the count of 0 below confirms.
  EXPECT_TRUE(p.cleanData());
  EXPECT_EQ(p.dataPortClean(0), 0);
}

TEST_F(DataPortTest, SocketsNumberedAboveTheSelectLimitAreWaitedOn) {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  // Room for the descriptors up to just above FD_SETSIZE, which is 1024 on Linux, and for the few
  // sockets opened after them.
  rlim_t want = 1200;
  if (lim.rlim_cur < want) {
    if (lim.rlim_max < want) GTEST_SKIP() << "descriptor limit too low";
    rlimit raised = lim;
    raised.rlim_cur = want;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  }
  std::vector<Fd> filler;
  while (true) {
    // The system hands out the lowest free number, so the duplicates fill the low range and the
    // port's socket gets a number that does not fit into an fd_set. Setting such a number with
    // FD_SET would write outside the set.
    Fd f(dup(0));
    if (f.fd < 0) break;
    bool enough = f.fd > FD_SETSIZE + 10;
    filler.push_back(std::move(f));
    if (enough) break;
  }
  CRTFerryDataPort p;
  udpPort(p);
  ASSERT_GE(p.getSocket(), FD_SETSIZE);
  Fd srv = udpFrom("127.0.0.1");
  std::string w = dataBlock(1, 3, 20);
  sendTo(srv, p.getLocalPort(), datagram(1, 0, w));
  ReadResult r = readUntil(p, kLongWaitMs);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.block, w);
  char* b = nullptr;
  bool loss = false;
  EXPECT_FALSE(p.readData(&b, loss));  // and a wait that times out
  EXPECT_EQ(p.getErrorPos(), 0x80009400u);
  // The high descriptors are closed before the old limit is put back.
  p.Release();
  filler.clear();
  setrlimit(RLIMIT_NOFILE, &lim);
}

namespace {

// One step of a server's data connection: bytes, then a pause; or a change of the block
// allocation limit (SIZE_MAX lifts it); or the end of the connection; or a wait until the
// reader, after taking that many blocks, has found nothing complete (it is done with what
// came so far).
struct Step {
  std::string bytes;
  int pauseMs = 0;
  // Zero means unchanged, so a step cannot set a limit of 0.
  size_t allocLimit = 0;  // 0: unchanged
  bool close = false;
  int awaitEmptyAfter = -1;
};

Step bytesThen(std::string b, int pauseMs = 0) { return Step{std::move(b), pauseMs, 0, false}; }
Step limitAlloc(size_t limit) { return Step{{}, 0, limit, false}; }
Step closeConn() { return Step{{}, 0, 0, true}; }
Step awaitEmptyReadAfter(int blocks) { return Step{{}, 0, 0, false, blocks}; }

struct Outcome {
  std::vector<std::string> blocks;
  uint32_t code = 0, pos = 0;  // the failure that ended the reading
};

}  // namespace

TEST_F(DataPortTest, BlockingAndNonBlockingReadersAgreeOnStreamsAndFaults) {
  // Exactly 65536 bytes with its header. The other sizes run from blocks without data to more than
  // a megabyte, so that blocks end at many different places in the reader's buffer.
  const std::string big = dataBlock(1, 1, 65536 - 44), huge = dataBlock(1, 2, 1 << 20),
                    odd = dataBlock(1, 3, 100000), small = dataBlock(1, 4, 10),
                    empty5 = dataBlock(1, 5, 0, 5), empty9 = dataBlock(1, 6, 0, 9);
  BlockSpec claim;
  // Together with the 44-byte header this is 0x7fffffff, the largest value of a signed 32-bit
  // integer.
  claim.dataLen = 0x7fffffd3;
  BlockSpec otherChannel;
  otherChannel.channel = 2;
  otherChannel.data = "junk";
  std::string manySmall;
  std::vector<std::string> manySmallBlocks;
  for (int i = 0; i < 200; ++i) {
    // The data lengths repeat through 0, 13, 26 and so on up to 78 bytes.
    manySmallBlocks.push_back(dataBlock(1, 100 + i, size_t(i % 7) * 13));
    manySmall += manySmallBlocks.back();
  }
  // The code and position are those of the failure that ends the reading. A read that merely found
  // nothing complete is not recorded.
  struct Row {
    const char* what;
    std::vector<Step> script;
    std::vector<std::string> blocks;
    uint32_t code, pos;
  };
  const uint32_t kClosed = 0x80000502u, kRecv = 0x80009500u;
  // The scripts finish by closing the connection, which gives the reader a definite end. Only the
  // oversized claim stops it earlier, so the block sent behind that claim is not expected. In the
  // row about memory, the limit of 50000 lets the 54-byte block pass and holds back the one of
  // 100044 bytes until it is lifted 150 ms later.
  const Row rows[] = {
      {"small blocks back to back",
       {bytesThen(manySmall), closeConn()},
       manySmallBlocks,
       kClosed,
       kRecv},
      {"large and small blocks mixed",
       {bytesThen(big + empty5 + huge + small + odd + empty9 + big), closeConn()},
       {big, empty5, huge, small, odd, empty9, big},
       kClosed,
       kRecv},
      {"pauses inside headers and data",
       {bytesThen(big.substr(0, 20), 80), bytesThen(big.substr(20, 30000), 80),
        bytesThen(big.substr(30020) + small.substr(0, 50), 80), bytesThen(small.substr(50)),
        closeConn()},
       {big, small},
       kClosed,
       kRecv},
      {"claim beyond any block ends the reading",
       {bytesThen(small + block(claim) + big), closeConn()},
       {small},
       0x800fff02u,
       0x80009800u},
      {"broken header, then blocks once it is thrown away",
       {bytesThen(big + block(otherChannel) + std::string(3000, 'z')), awaitEmptyReadAfter(1),
        bytesThen(small + big), closeConn()},
       {big, small, big},
       kClosed,
       kRecv},
      {"block without memory waits for it",
       {limitAlloc(50000), bytesThen(small + odd, 150), limitAlloc(SIZE_MAX), bytesThen(small),
        closeConn()},
       {small, odd, small},
       kClosed,
       kRecv},
      {"close in the middle of a block",
       {bytesThen(big + huge.substr(0, 70000)), closeConn()},
       {big},
       kClosed,
       kRecv},
  };
  for (const Row& row : rows) {
    Outcome seen[2];
    for (bool nonBlocking : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << row.what << (nonBlocking ? ", non-blocking" : ", blocking"));
      CRTFerryDataPort p;
      Fd l, c;
      tcpPort(p, l, c, nonBlocking, 1);
      // The number of blocks taken when the reader last found nothing complete.
      std::atomic<int> emptyAfter{-1};
      // The server needs its own thread: the larger scripts can exceed what the socket buffers
      // hold, and sending then blocks until the reader takes bytes.
      std::thread server([&] {
        for (const Step& s : row.script) {
          // Without this wait the good blocks could arrive while the reader is still throwing away
          // the broken one, and be lost with it.
          if (s.awaitEmptyAfter >= 0) eventually([&] { return emptyAfter >= s.awaitEmptyAfter; });
          if (s.allocLimit) rtblock::setAllocLimitForTest(s.allocLimit);
          if (!s.bytes.empty()) sendAll(c, s.bytes);
          if (s.pauseMs) sleepMs(s.pauseMs);
          if (s.close) c.reset();
        }
      });
      // The bool is the index: 0 for the blocking reader, 1 for the non-blocking one.
      Outcome& o = seen[nonBlocking];
      // Bounds the reading if the expected failure does not come; the checks on the outcome then
      // report it.
      auto end = steady_clock::now() + milliseconds(20000);
      while (steady_clock::now() < end) {
        char* b = nullptr;
        bool loss = false;
        if (p.readData(&b, loss)) {
          o.blocks.push_back(takeBlock(b));
          continue;
        }
        if (p.getErrorCode() == 0x8000ff02u) {  // nothing complete yet
          // Tells the server thread that the reader has dealt with what came so far, and after how
          // many blocks.
          emptyAfter = int(o.blocks.size());
          continue;
        }
        o.code = p.getErrorCode();
        o.pos = p.getErrorPos();
        break;
      }
      // The thread uses the connection, the row and the counter by reference, so it must end
      // before they go out of scope.
      server.join();
      rtblock::setAllocLimitForTest(SIZE_MAX);
      EXPECT_EQ(o.blocks.size(), row.blocks.size());
      // Compared as a plain condition, so that a mismatch does not print blocks of up to a
      // megabyte.
      EXPECT_TRUE(o.blocks == row.blocks);
      EXPECT_EQ(o.code, row.code);
      EXPECT_EQ(o.pos, row.pos);
    }
    EXPECT_TRUE(seen[0].blocks == seen[1].blocks) << row.what;
    EXPECT_EQ(seen[0].code, seen[1].code) << row.what;
  }
}

TEST_F(DataPortTest, SetupFailuresCloseTheSocketAndKeepTheSystemError) {
  Fd udpTaken = udpFrom("0.0.0.0");
  Fd tcpTaken = tcpListen();
  Fd listener = tcpListen();
  struct Case {
    const char* what;
    int packetSize;
    int localPort;
    const char* localAddress;
    bool noDescriptors;
    uint32_t pos;
    int err;
  } cases[] = {
      {"UDP local port in use", 0, portOf(udpTaken.fd), nullptr, false, 0x80008200u, EADDRINUSE},
      {"TCP local port in use", -1, portOf(tcpTaken.fd), nullptr, false, 0x80008200u, EADDRINUSE},
      {"UDP local address of another host", 0, 0, "192.0.2.1", false, 0x80008200u, EADDRNOTAVAIL},
      {"UDP without descriptors", 0, 0, nullptr, true, 0x80008100u, EMFILE},
      {"TCP without descriptors", -1, 0, nullptr, true, 0x80008100u, EMFILE},
  };
  Fd probe = udpFrom("127.0.0.1");
  // The range consists of one port that is already taken, so the UDP cases without a local port of
  // their own find none free in it.
  CRTFerryDataPort::FreePortStart = CRTFerryDataPort::FreePortEnd = portOf(probe.fd);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CRTFerryDataPort p;
    p.setDataPacketSize(c.packetSize);
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    if (c.noDescriptors) {
      // If the lowest free descriptor is 9, a limit of 9 allows the numbers 0 to 8. Those already
      // open keep working, and the next socket call fails with EMFILE.
      int next = open("/dev/null", O_RDONLY | O_CLOEXEC);  // the lowest free descriptor
      close(next);
      rlimit none = saved;
      none.rlim_cur = rlim_t(next);
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    }
    bool ok = p.setupDataPort(1, c.localPort, "127.0.0.1", c.localAddress, portOf(listener.fd));
    // Restored before the checks, so that a failing one does not leave the process short of
    // descriptors.
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_FALSE(ok);
    EXPECT_EQ(p.getErrorCode(), 0xf0000000u);
    EXPECT_EQ(p.getErrorPos(), c.pos);
    EXPECT_EQ(p.getErrnoSys(), c.err);
    EXPECT_EQ(p.getSocket(), -1);
  }
  // Without a server text the UDP setup fails without an error code.
  CRTFerryDataPort none;
  none.setDataPacketSize(0);
  EXPECT_FALSE(none.setupDataPort(1, 0, nullptr, nullptr, 0));
  EXPECT_EQ(none.getErrorCode(), 0u);
  EXPECT_EQ(none.getSocket(), -1);
}

TEST_F(DataPortTest, AReceiveThatFailsEndsTheReadWithTheSystemErrorNumber) {
  for (int kind = 0; kind < 3; ++kind) {
    const char* names[] = {"UDP", "blocking TCP", "non-blocking TCP"};
    SCOPED_TRACE(names[kind]);
    CRTFerryDataPort p;
    Fd l, c;
    if (kind == 0)
      udpPort(p);
    else
      tcpPort(p, l, c, kind == 2);
    // The descriptor stops being a socket underneath the port.
    Fd file(open("/dev/null", O_RDONLY | O_CLOEXEC));
    // The number stays the same, but it now refers to /dev/null. Waiting on that reports it
    // readable at once, so the read goes on to the receive, which fails with ENOTSOCK.
    ASSERT_EQ(dup2(file.fd, p.getSocket()), p.getSocket());
    char* b = nullptr;
    bool loss = false;
    EXPECT_FALSE(p.readData(&b, loss));
    EXPECT_EQ(b, nullptr);
    // Here the error code is the system's number itself, unlike the setup failures, which keep it
    // apart in getErrnoSys.
    EXPECT_EQ(p.getErrorCode(), uint32_t(ENOTSOCK));
    EXPECT_EQ(p.getErrorPos(), 0x80009500u);
  }
}

TEST_F(DataPortTest, UdpVerboseMessagesNameEachDroppedOrIgnoredDatagram) {
  const std::string b = dataBlock(1, 1, 100);  // 144 bytes
  struct Dg {
    uint32_t serial;
    // 0 is a whole block, 1 its first piece, 2 a middle piece and 3 the end.
    int flag;
    std::string piece;
    bool foreign;
  };
  struct Row {
    const char* what;
    std::vector<Dg> datagrams;
    std::vector<std::string> lines;  // "P" stands for the local port
  };
  // Follows the message about a piece that breaks the sequence: the block begun so far is given
  // up, and the next one must start anew.
  const std::string reset = "R-PORT(P) occured_loss: last_division is UDP_DIVISION_INITIAL";
  // The size messages show the condition that was not met: a 144-byte block sent with one byte
  // more gives "145 == 144". A last_division of -1 means that no block is open, and 1 that a first
  // piece has been taken. The older datagram has length 152 because its own 8-byte header is
  // counted along with the 144 bytes.
  const Row rows[] = {
      {"whole block one byte long",
       {{1, 0, b + "x", false}},
       {"R-PORT(P) Illegal data_buffer_size 145 == 144 at UDP_DIVISION_START_END", reset}},
      {"first piece longer than its block",
       {{1, 1, b + "xy", false}},
       {"R-PORT(P) Illegal data_buffer_size 146 <= 144 at UDP_DIVISION_START", reset}},
      {"second first piece",
       {{1, 1, b.substr(0, 50), false}, {2, 1, b.substr(0, 50), false}},
       {"R-PORT(P) Illegal last_division 1 at UDP_DIVISION_START", reset}},
      {"whole block inside a block",
       {{1, 1, b.substr(0, 100), false}, {2, 0, b, false}},
       {"R-PORT(P) Illegal last_division 1 at UDP_DIVISION_START_END", reset}},
      {"middle piece first, then an end",
       {{1, 2, b.substr(0, 50), false}, {2, 3, b.substr(0, 50), false}},
       {"R-PORT(P) Illegal last_division -1 at UDP_DIVISION_CONTINUE ", reset,
        "R-PORT(P) Illegal last_division -1 at UDP_DIVISION_END with LOSS", reset}},
      {"middle piece beyond the block",
       {{1, 1, b.substr(0, 100), false}, {2, 2, b.substr(0, 100), false}},
       {"R-PORT(P) Illegal data_buffer_size 100/144 at UDP_DIVISION_CONTINUE", reset}},
      {"end piece short of the block",
       {{1, 1, b.substr(0, 100), false}, {2, 3, b.substr(100, 10), false}},
       {"R-PORT(P) Illegal data_buffer_size 10/144 at UDP_DIVISION_END", reset}},
      {"unknown division flag",
       {{1, 7, b, false}},
       {"R-PORT(P) Illegal dataPacket->division_flag 7 ", reset}},
      {"serial gap",
       {{5, 0, b, false}, {7, 0, b, false}},
       {"R-PORT(P) occured_loss: lastSerial 5:7 last_division -1/0"}},
      {"older serial",
       {{5, 0, b, false}, {4, 0, b, false}},
       {"Warn: R-PORT(P) recv old packet len:152 serial:4 division:0 from 127.0.0.1"}},
      {"other host",
       {{1, 0, b, true}},
       {"Warn: R-PORT(P) recv 152byte packet from 127.0.0.2 (incorrect host)"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CRTFerryDataPort p;
    udpPort(p);
    p.setVerbose(true);
    Fd srv = udpFrom("127.0.0.1"), other = udpFrom("127.0.0.2");
    for (const Dg& d : row.datagrams)
      sendTo(d.foreign ? other : srv, p.getLocalPort(), datagram(d.serial, d.flag, d.piece));
    testing::internal::CaptureStdout();
    // No row sends more than two datagrams, so four reads are enough to use them up and reach the
    // one that times out.
    for (int i = 0; i < 4; ++i) {  // until a read waits in vain
      char* got = nullptr;
      bool loss = false;
      if (p.readData(&got, loss))
        delete[] got;
      else if (p.getErrorPos() == 0x80009400u)
        break;
    }
    std::string out = testing::internal::GetCapturedStdout();
    std::string want;
    // A copy, since the port number is known only now. The text must contain "(P)", because
    // replace throws when find returns npos.
    for (std::string line : row.lines) {
      line.replace(line.find("(P)"), 3, "(" + std::to_string(p.getLocalPort()) + ")");
      want += line + "\n";
    }
    // The whole output is compared, so an additional message fails the row as well.
    EXPECT_EQ(out, want);
  }
}

TEST_F(DataPortTest, UdpBlockWithoutMemoryIsDroppedAndReportedWhateverTheVerboseSwitch) {
  CRTFerryDataPort p;
  udpPort(p);
  Fd srv = udpFrom("127.0.0.1");
  const std::string big = dataBlock(1, 1, 3000), small = dataBlock(1, 2, 10);
  sendTo(srv, p.getLocalPort(), datagram(1, 0, big));
  sendTo(srv, p.getLocalPort(), datagram(2, 0, small));
  // The first block needs 3044 bytes and fails; the second needs 54 and passes.
  rtblock::setAllocLimitForTest(1000);
  testing::internal::CaptureStderr();
  ReadResult r = readUntil(p, kLongWaitMs);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Error memory allocate 3044 in readDataUDP\n");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.block, small);
  // The dropped block shows up as a loss on the one delivered after it, within the same wait.
  EXPECT_TRUE(r.loss);
}

TEST_F(DataPortTest, StreamBufferWithoutMemoryIsAllocatedAgainByTheNextRead) {
  CRTFerryDataPort p;
  Fd l, c;
  tcpPort(p, l, c, true);
  rtblock::setAllocLimitForTest(1000);
  testing::internal::CaptureStderr();
  // Gives up the current stream buffer and asks for a new one of 524288 bytes, which the limit
  // refuses.
  p.resetNonBlockingReadSet(true);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Error memory allocate 524288 in resetNonBlockingReadSet\n");
  const std::string blk = dataBlock(1, 1, 50);
  sendAll(c, blk);
  char* b = nullptr;
  bool loss = false;
  // Only keeps the repeated message out of the test output; its text is not compared.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(p.readData(&b, loss));  // still no memory for it
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(p.getErrorCode(), 0x8000ff02u);
  // The same pair as when a block itself cannot be allocated. Nothing has been taken from the
  // socket yet, so the block is still whole once memory is available.
  EXPECT_EQ(p.getErrorPos(), 0x80009300u);
  rtblock::setAllocLimitForTest(SIZE_MAX);
  ReadResult r = readUntil(p, kLongWaitMs);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.block, blk);
}
