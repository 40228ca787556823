// Pooled transfer clients against the loopback test transfer server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CBlockData.h"
#include "CFerrydComm.h"
#include "CFerrydManager.h"
#include "CParamSet.h"
#include "Calias_arc_shot_data.h"
#include "CarcShotInfo.h"
#include "sample_shots.h"
#include "pool_fixture.h"
#include "transfer_server.h"

namespace {

using ferryd_test::Fault;
using ferryd_test::FaultKind;
using ferryd_test::TransferServer;

const char* const kPath = "\\\\store\\vol1";

// The decoded bytes of one received block.
std::string decoded(long dataLength, long compLength, char* method, char* data, long bytes) {
  CBlockData b(1, 0, dataLength, compLength, method, data, bytes);
  int rc = b.uncomp();
  EXPECT_EQ(0, rc);
  if (rc != 0 || b.data == nullptr) return "";
  return std::string(b.data, static_cast<size_t>(b.dataLength));
}

// The fixture keeps two location records for sub-shots 1 and 2, both pointing at the same loopback
// server. Managers and clients only receive a pointer to these records, so records_ has to outlive
// each of them.
class PoolClients : public PoolServerFixture {
 protected:
  void SetUp() override {
    PoolServerFixture::SetUp();
    records_.reset(new Calias_arc_shot_data[2]);
    for (unsigned i = 0; i < 2; ++i) {
      records_[i].set(i + 1, 99u, i + 1, "127.0.0.1", "vol1", kPath, 0, 2);
      // set() is given no port, so the port of the running server is written into the record
      // afterwards. This needs the base SetUp to have run first.
      records_[i].port = server_->port();
    }
  }
  // The descriptor's side: an open connection that client 0 borrows.
  CFerrydComm* openComm() {
    auto* c = new CFerrydComm;
    c->replyTimeout = 2;
    EXPECT_TRUE(c->Setup(server_->port(), "127.0.0.1"));
    EXPECT_TRUE(c->sendOPEN2(0));
    char *status = nullptr, *body = nullptr;
    // recvAck hands back arrays that the caller must release with delete[]. The acknowledgement
    // has to be read here, or it would still be waiting on the connection when client 0 sends its
    // first request.
    long n = 0;
    EXPECT_TRUE(c->recvAck(&status, &body, &n, 0));
    delete[] status;
    delete[] body;
    return c;
  }

  std::unique_ptr<CFerrydManager> manager(int clients, short lastSub = 1) {
    std::unique_ptr<CFerrydManager> m(new CFerrydManager("Magnetics", 99, 1, lastSub));
    m->setAttrFromMain(false, false, 0, true, "site");
    m->createClients(clients);
    m->setRefIndexes(records_.get(), 2, 0);
    return m;
  }

  int countLines(int connection, const std::string& prefix) {
    int n = 0;
    // The prefix comparison adds 1 for a match and 0 otherwise; a line shorter than the prefix
    // simply does not match. Connections are numbered from 1 in the order the server accepts them.
    for (const auto& l : server_->requestLines(connection))
      n += l.compare(0, prefix.size(), prefix) == 0;
    return n;
  }

  std::unique_ptr<Calias_arc_shot_data[]> records_;
};

TEST_F(PoolClients, ClientZeroBorrowsTheOpenConnectionAndTheOthersOpenTheirOwn) {
  CFerrydComm* comm = openComm();
  {
    auto m = manager(3);
    EXPECT_EQ(3, m->openClients(comm, nullptr));
    // Client 0 sent nothing on the borrowed connection; the others opened and read the
    // shot information.
    EXPECT_EQ(1, static_cast<int>(server_->requestLines(1).size()));
    for (int c = 2; c <= 3; ++c) {
      SCOPED_TRACE(c);
      EXPECT_EQ(1, countLines(c, "OP,2.0.0"));
      EXPECT_EQ(1, countLines(c, "GS,STPR"));
    }
    ASSERT_NE(nullptr, m->client(1)->shotInfo);
    EXPECT_EQ(m->client(1)->shotInfo->channels, m->client(2)->shotInfo->channels);
    // The borrowed connection is given back once. The second call returns null, so ownership
    // cannot be claimed twice.
    EXPECT_EQ(comm, m->returnFerrydComm());
    EXPECT_EQ(nullptr, m->returnFerrydComm());
  }
  // The manager's end closed the clients it opened, never the borrowed connection.
  EXPECT_TRUE(comm->isSetup());
  delete comm;
}

TEST_F(PoolClients, ClientThatCannotConnectIsNeverHandedOut) {
  // The server refuses the second connection it accepts; clients 1 and 2 open side by side,
  // so either of them may be the one refused.
  server_->setFaults({Fault{2, "OP", 1, FaultKind::Refuse, "10003"}});
  // This open takes connection 1, which leaves connection 2, the one the fault names, to a pooled
  // client.
  CFerrydComm* comm = openComm();
  auto m = manager(3);
  EXPECT_EQ(2, m->openClients(comm, nullptr));
  const bool firstRefused = m->client(1)->errorCode != 0;
  CFerrydClient* refused = m->client(firstRefused ? 1 : 2);
  CFerrydClient* opened = m->client(firstRefused ? 2 : 1);
  // A refusal code is stored negated: the server's "10003" becomes -10003.
  EXPECT_EQ(-10003, refused->errorCode);
  EXPECT_EQ(0, opened->errorCode);
  CFerrydClient* a = m->getClient();
  CFerrydClient* b = m->getClient();
  EXPECT_EQ(m->client(0), a);
  EXPECT_EQ(opened, b);
  // Three clients exist but only two opened, so with both of those held there is nothing left to
  // claim and the result is null. Releasing one makes that same client available again.
  EXPECT_EQ(nullptr, m->getClient());
  m->releaseClient(a);
  EXPECT_EQ(a, m->getClient());
  // The manager is still alive at this point, so the connection is taken back from it before it is
  // freed.
  delete m->returnFerrydComm();
}

TEST_F(PoolClients, FailingFirstClientEndsTheOpeningWithItsCode) {
  auto m = manager(2);
  records_[0].port = -1;  // nothing to connect to for client 0 (it owns no connection)
  server_->setFaults({Fault{1, "GS,STPR", 1, FaultKind::Refuse, "20001"}});
  m->setRefIndexes(records_.get(), 2, 1);
  // The expected -20001 is the refusal of the shot information request on connection 1. Client 0
  // therefore did connect, and a failure after connecting still ends the opening with the client's
  // code instead of a count.
  EXPECT_EQ(-20001, m->openClients(nullptr, nullptr));
  CFerrydManager none;
  EXPECT_EQ(-1, none.openClients(nullptr, nullptr));
  EXPECT_EQ(nullptr, none.getClient());
  EXPECT_EQ(nullptr, none.returnFerrydComm());
}

// Every kind of data a prefetch asks for arrives byte for byte as the plain reads get it.
TEST_F(PoolClients, PooledRequestsDeliverTheArchivedBytes) {
  // The last sub-shot is raised to 2 because the loop below moves the client over both sub-shots.
  auto m = manager(2, 2);
  ASSERT_EQ(2, m->openClients(nullptr, nullptr));
  CFerrydClient* c = m->getClient();
  ASSERT_NE(nullptr, c);
  for (unsigned sub = 1; sub <= 2; ++sub) {
    SCOPED_TRACE(sub);
    ASSERT_EQ(0, c->resetWithSubShot(sub, true));
    for (int ch = 1; ch <= 2; ++ch) {
      SCOPED_TRACE(ch);
      std::unique_ptr<CParamSet> params(c->getChParams(ch));
      ASSERT_NE(nullptr, params);
      long raw = 0, comp = 0, bytes = 0;
      char *method = nullptr, *data = nullptr;
      ASSERT_EQ(0, c->getChData(ch, &raw, &comp, &method, &data, &bytes));
      EXPECT_EQ(ferryd_test::sampleChannelBytes(ch, sub), decoded(raw, comp, method, data, bytes));
    }
    for (int seg = 1; seg <= ferryd_test::kSampleSegments; ++seg) {
      SCOPED_TRACE(seg);
      long raw = 0, comp = 0, bytes = 0;
      char *method = nullptr, *data = nullptr;
      // Channel 3 is read piece by piece, with segments numbered from 1 to kSampleSegments,
      // whereas channels 1 and 2 come back whole from getChData.
      ASSERT_EQ(0, c->getSegData(3, seg, &raw, &comp, &method, &data, &bytes));
      EXPECT_EQ(ferryd_test::sampleSegmentBytes(seg, sub), decoded(raw, comp, method, data, bytes));
    }
  }
  // Frames: frame numbers count over sub-shots (2 per sub-shot here), so frame 3 is the
  // first frame of sub-shot 2.
  for (int f = 1; f <= 3; ++f) {
    SCOPED_TRACE(f);
    long raw = 0, comp = 0, bytes = 0;
    char *data = nullptr, *type = nullptr, *method = nullptr;
    int x = 0, y = 0, outCh = 0, outFrame = 0;
    // The start value 77 matches no expected sub-shot, so an output left unwritten fails the
    // comparison below.
    unsigned outSub = 77;
    ASSERT_EQ(0, c->getFrameDataAtPool(4, f, 2, &data, &bytes, &raw, &comp, &type, &x, &y, &method,
                                       &outCh, &outFrame, &outSub));
    EXPECT_EQ(4, outCh);
    // The frame number reported is the running one: for f = 3 the client answers sub-shot 2 but
    // still frame 3, not frame 1 of that sub-shot.
    EXPECT_EQ(f, outFrame);
    EXPECT_EQ(f <= 2 ? 1u : 2u, outSub);
    EXPECT_STREQ("JPEG-LS", method);
    CBlockData b(int(outSub), f, raw, comp, method, data, bytes, type, x, y, outCh, outFrame);
    EXPECT_EQ(0, b.uncomp());
    // Each pixel decodes to two bytes. The cast to long comes first so that the product is not
    // computed in int.
    EXPECT_EQ(long(x) * y * 2, b.dataLength);
  }
  m->releaseClient(c);
}

TEST_F(PoolClients, MovingWithinTheSameServiceKeepsTheConnection) {
  auto m = manager(1, 2);
  ASSERT_EQ(1, m->openClients(nullptr, nullptr));
  CFerrydClient* c = m->client(0);
  int before = server_->connectionCount();
  EXPECT_EQ(0, c->resetWithSubShot(1, true));
  EXPECT_EQ(before, server_->connectionCount());
  // A sub-shot without a record is refused and the connection stays usable.
  EXPECT_EQ(1, c->resetWithSubShot(3, true));
  // The call itself returns 1, while the reason is kept in errorCode. Reading parameters
  // afterwards shows that the refused move left the old location in use.
  EXPECT_EQ(-105, c->errorCode);
  std::unique_ptr<CParamSet> p(c->getChParams(1));
  EXPECT_NE(nullptr, p);
  // Beyond the limit nothing happens at all.
  EXPECT_EQ(1, c->resetWithSubShot(0xffffffffu, true));
  // Another sub-shot: a new connection, which the client then owns.
  EXPECT_EQ(0, c->resetWithSubShot(2, true));
  // Both records name the same host and port, so it is the change of sub-shot that costs a
  // connection. Exactly one more also shows that the two refused moves opened none.
  EXPECT_EQ(before + 1, server_->connectionCount());
  EXPECT_EQ(2u, c->cursor.getAliasSub());
}

TEST_F(PoolClients, OpeningWithoutIndexTakesTheTailSubShot) {
  CFerrydClient c;
  c.setAttrFromMain("Magnetics", 99, 1, 2, false, false, 0, true, nullptr);
  c.setShotIndex(records_.get(), 2);
  EXPECT_EQ(0, c.Open(-1));
  // With index -1 and two records, the client settles on the last one, which is sub-shot 2.
  EXPECT_EQ(2u, c.cursor.getAliasSub());
  EXPECT_TRUE(c.ownsConnection);
  // The client opened this connection itself, so there is no borrowed one to give back and the
  // result is null.
  EXPECT_EQ(nullptr, c.returnFerrydComm());
  CFerrydClient none;
  // A client without records fails before any connection is tried. errorStep tells where: 2011 for
  // the opening and 3011 for the shot information.
  EXPECT_EQ(-105, none.Open(-1));
  EXPECT_EQ(2011, none.errorStep);
  EXPECT_EQ(-111, none.getShotInfo());
  EXPECT_EQ(3011, none.errorStep);
}

// One row pairs an injected fault with the error code and errorStep the client must report. A
// connection number of 0 in the fault matches whichever connection sends the command, which is
// needed because each row opens a new one.
struct FaultCase {
  const char* name;
  Fault fault;
  int code;
  int step;
};

// Transfer faults end the request with their code, quickly, and leave no data behind.
TEST_F(PoolClients, FaultsEndRequestsWithTheirCodesInBoundedTime) {
  // The step separates two outcomes of the same request: 5004 when the server answered with a
  // refusal, 5003 when the reply was broken or did not come. The segment requests use 5014 and
  // 5013 in the same way.
  const std::vector<FaultCase> cases = {
      {"refusal", {0, "GS,CHDT", 1, FaultKind::Refuse, "20003"}, -20003, 5004},
      {"refusal_without_comma", {0, "GS,CHDT", 1, FaultKind::RefuseNoComma, ""}, -112, 5004},
      {"reset", {0, "GS,CHDT", 1, FaultKind::Reset, ""}, -110, 5003},
      {"cut_data", {0, "GS,CHDT", 1, FaultKind::TruncateData, ""}, -110, 5003},
      {"stall", {0, "GS,CHDT", 1, FaultKind::StallBeforeReply, "30"}, -121, 5003},
      {"garbage_header", {0, "GS,CHDT", 1, FaultKind::GarbageHeader, ""}, -110, 5003},
      {"segment_refusal", {0, "GS,SGDT", 1, FaultKind::Refuse, "20008"}, -20008, 5014},
  };
  for (const FaultCase& fc : cases) {
    SCOPED_TRACE(fc.name);
    server_->setFaults({fc.fault});
    CFerrydClient c;
    c.setAttrFromMain("Magnetics", 99, 1, 1, false, false, 0, true, nullptr);
    c.setShotIndex(records_.get(), 2);
    ASSERT_EQ(0, c.Open(0));
    // A stall of the channel data waits the extra 120 s of channel data; the segment form
    // has no extra time, so time the stall on a segment.
    bool segment = std::string(fc.fault.command) == "GS,SGDT" || fc.code == -121;
    // The stall row names GS,CHDT in the table, so its fault is replaced here by one on GS,SGDT.
    // That is also why the step expected below is 5013 and not the row's 5003.
    if (fc.code == -121)
      server_->setFaults({Fault{0, "GS,SGDT", 1, FaultKind::StallBeforeReply, "30"}});
    long raw = 5, comp = 5, bytes = 5;
    char* method = nullptr;
    char* data = nullptr;
    auto t0 = std::chrono::steady_clock::now();
    int rc = segment ? c.getSegData(3, 1, &raw, &comp, &method, &data, &bytes)
                     : c.getChData(1, &raw, &comp, &method, &data, &bytes);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(fc.code, rc);
    EXPECT_EQ(fc.code, c.errorCode);
    EXPECT_EQ(fc.code == -121 ? 5013 : fc.step, c.errorStep);
    // Both pointers start as null and must still be null, so a caller has nothing to free after a
    // failure.
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(nullptr, method);
    EXPECT_LT(s, 4.0);
    if (fc.code == -20003) {
      EXPECT_NE(nullptr, c.ngMessage);
    }
  }
}

TEST(PoolClientErrors, RefusalBodiesBecomeCodesAndMessages) {
  struct Case {
    const char* body;
    int code;
    const char* message;
  };
  // The code is accepted with either sign and stored negative, so 20003 and -20004 give -20003 and
  // -20004. A code that is missing, zero, not a number or too large gives -112 without a message;
  // a code without a message is still valid.
  const Case cases[] = {
      {"GS,20003,Channel not found", -20003, "Channel not found"},
      {"GS,-20004,x", -20004, "x"},
      {"GS", -112, nullptr},
      {nullptr, -112, nullptr},
      {"GS,0,zero", -112, nullptr},
      {"GS,abc,x", -112, nullptr},
      {"GS,99999999999,x", -112, nullptr},
      {"GS,20005", -20005, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body ? c.body : "(null)");
    CFerrydClient client;
    EXPECT_EQ(c.code, client.set_error_ng_message(c.body, 7));
    EXPECT_EQ(7, client.errorStep);
    if (c.message) {
      EXPECT_STREQ(c.message, client.ngMessage);
    } else {
      EXPECT_EQ(nullptr, client.ngMessage);
    }
    // Only codes from -20005 to -20001 count as not found, so the -112 of an unreadable body does
    // not.
    EXPECT_EQ(c.code <= -20001 && c.code >= -20005, client.isErrorCode_NotFound());
  }
  // 4294967289 is 2^32 - 7, so the value read as a signed 32-bit number is -7.
  EXPECT_EQ(-7, CFerrydClient::getAckParameterInt("A", "A=4294967289"));
}

// Many threads claiming and releasing clients: a client is never held by two at once.
TEST_F(PoolClients, ConcurrentClaimsNeverShareAClient) {
  auto m = manager(4);
  ASSERT_EQ(4, m->openClients(nullptr, nullptr));
  std::atomic<int> holders[4];
  // The counters are set explicitly because, before C++20, a default-constructed atomic holds no
  // defined value.
  for (auto& h : holders) h = 0;
  std::atomic<int> shared{0}, requests{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 40; ++k) {
        CFerrydClient* c = m->getClient();
        // Eight threads compete for four clients, so null is an ordinary result here. The attempt
        // still counts as one of the 40, which keeps the loop bounded.
        if (!c) {
          std::this_thread::yield();
          continue;
        }
        // Clients lie next to each other in one array, so the pointer difference is the client's
        // index into holders.
        int i = int(c - m->client(0));
        // fetch_add returns the value from before the addition; anything but 0 means another
        // thread holds the same client at this moment.
        if (holders[i].fetch_add(1) != 0) shared++;
        // Each thread sends a request in at most 4 of its 40 rounds, offset by its number, so real
        // transfers mix with quick claims and releases.
        if (k % 10 == t % 10) {
          std::unique_ptr<CParamSet> p(c->getChParams(1));
          if (p) requests++;
        }
        // The counter must drop before the client is released. In the other order, the next thread
        // could claim it, still see 1 and report sharing that did not happen.
        holders[i].fetch_sub(1);
        m->releaseClient(c);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, shared.load());
  EXPECT_GT(requests.load(), 0);
}

}  // namespace
