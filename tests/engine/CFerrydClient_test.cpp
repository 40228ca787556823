// A pooled client's own connection on the gRPC path, its cursor over borrowed records and
// its acknowledgement readers.
#include "CFerrydClient.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CFerrydComm.h"
#include "Calias_arc_shot_data.h"
#include "CquorixDataClient.h"
#include "grpc_double.h"
#include "loopback.h"

namespace {

class GrpcOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = server_.start();
    ASSERT_NE(port_, 0);
    unsetenv("RETRIEVE_USER");
  }
  void TearDown() override { unsetenv("RETRIEVE_USER"); }
  // A client on the gRPC path for site "site1" with the given TLS choice.
  std::unique_ptr<CFerrydClient> client(int tlsMode = 0) {
    std::unique_ptr<CFerrydClient> c(new CFerrydClient);
    c->setAttrFromMain("Magnetics", 99, 1, 1, true, false, tlsMode, false, "site1");
    return c;
  }
  GrpcDouble server_;
  int port_ = 0;
};

TEST_F(GrpcOpen, OpensTheSiteOfTheClientAsTheSettingsUser) {
  setenv("RETRIEVE_USER", "alice", 1);
  auto c = client();
  EXPECT_EQ(c->ferrydOpen("127.0.0.1", port_, 5), 0);
  EXPECT_EQ(c->errorCode, 0);
  EXPECT_EQ(c->errorStep, 2000);
  ASSERT_NE(c->dataClient, nullptr);
  EXPECT_FALSE(c->dataClient->tls);
  EXPECT_FALSE(c->dataClient->tlsAuto);
  EXPECT_EQ(server_.calls(), std::vector<std::string>{"OpenSite site1,0,unsigned"});
  EXPECT_EQ(server_.users(), std::vector<std::string>{"alice"});
  // Already connected to the same target: no second site open.
  EXPECT_EQ(c->ferrydOpenV2("127.0.0.1", port_), 0);
  EXPECT_EQ(server_.calls().size(), 1u);
  c->Close();
}

TEST_F(GrpcOpen, FailuresGiveTheirCodeAtTheOpenStep) {
  struct Case {
    const char* name;
    int tlsMode;
    bool refuse;
    bool closed;
    int code;
  } cases[] = {
      {"site refused", 0, true, false, -30107},
      {"nothing listens", 0, false, true, -599},
      {"TLS to a plain server", 1, false, false, -599},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    if (k.refuse) server_.refuse("OpenSite", 30107, 1, "Unauthorized site");
    auto c = client(k.tlsMode);
    vdz_test::RefusingPort closed;
    EXPECT_EQ(c->ferrydOpenV2("127.0.0.1", k.closed ? closed.port() : port_), k.code);
    EXPECT_EQ(c->errorCode, k.code);
    EXPECT_EQ(c->errorStep, 2000);
    ASSERT_NE(c->dataClient, nullptr);
    EXPECT_EQ(c->dataClient->tls, k.tlsMode == 1);
    c->Close();
  }
}

// The site override is process-wide and cannot be unset: this test stays the last that
// opens a site in this program.
TEST_F(GrpcOpen, TheSiteOverrideWinsOverTheClientsSite) {
  CFerrydClient::setChangedSiteName("other");
  CFerrydClient::setChangedSiteName(nullptr);  // changes nothing
  auto c = client();
  EXPECT_EQ(c->ferrydOpen("127.0.0.1", port_, 5), 0);
  EXPECT_EQ(server_.calls(), std::vector<std::string>{"OpenSite other,0,unsigned"});
  c->Close();
}

TEST(FerrydClientAck, FormsReadTheValuesOfTheLineProtocolReaders) {
  const char* ack = "DataLength=4294967301,CompLength=-7,CompressionMethod=ZLIB,Length=9";
  EXPECT_EQ(CFerrydClient::getAckParameterInt64("DataLength", ack), 4294967301L);
  EXPECT_EQ(CFerrydClient::getAckParameterUInt("DataLength", ack), 5u);
  EXPECT_EQ(CFerrydClient::getAckParameterInt("DataLength", ack), 5);
  EXPECT_EQ(CFerrydClient::getAckParameterInt("CompLength", ack), -7);
  // "Length" first occurs inside "DataLength".
  EXPECT_EQ(CFerrydClient::getAckParameterInt64("Length", ack), 4294967301L);
  EXPECT_EQ(CFerrydClient::getAckParameterUInt("Missing", ack), 0u);
  std::unique_ptr<char[]> method(CFerrydClient::getAckParameterString("CompressionMethod", ack));
  ASSERT_NE(method, nullptr);
  EXPECT_STREQ(method.get(), "ZLIB");
  EXPECT_EQ(CFerrydClient::getAckParameterString("Missing", ack), nullptr);
  for (const char* key : {"DataLength", "CompLength", "Missing"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(CFerrydClient::getAckParameterUInt(key, ack),
              CFerrydComm::getAckParameterUInt(key, ack));
    EXPECT_EQ(CFerrydClient::getAckParameterInt64(key, ack),
              CFerrydComm::getAckParameterInt64(key, ack));
  }
}

// Records of sub-shots 1, 1 and 2 on hosts a, b and a.
class Cursor : public ::testing::Test {
 protected:
  void SetUp() override {
    records_.reset(new Calias_arc_shot_data[3]);
    records_[0].set(1, 99u, 1, "a", "vol1", "p1", 1);
    records_[1].set(1, 99u, 1, "b", "vol1", "p1", 2);
    records_[2].set(2, 99u, 2, "a", "vol1", "p2", 1);
    for (int i = 0; i < 3; ++i) records_[i].port = closed_[i].port();
  }
  vdz_test::RefusingPort closed_[3];
  std::unique_ptr<Calias_arc_shot_data[]> records_;
};

TEST_F(Cursor, CurrentRecordOutsideTheRecordsIsNone) {
  CShotIndexCtl c;
  c.setRef(records_.get(), 3);
  for (int i : {-1, 3, 7}) {
    SCOPED_TRACE(i);
    c.setCurrent(i);
    EXPECT_FALSE(c.hasCurrent());
    EXPECT_EQ(c.getIndex(), i);
  }
  c.setCurrent(1);
  ASSERT_TRUE(c.hasCurrent());
  EXPECT_EQ(c.getIndex(), 1);
  EXPECT_STREQ(c.getServerName(), "b");
  // Past the last record of the sub-shot the index stands at the record count.
  EXPECT_FALSE(c.nextSet());
  EXPECT_EQ(c.getIndex(), 3);
}

// The records belong to the lender: a new array replaces the old one without freeing it.
TEST_F(Cursor, NewRecordsKeepTheSelectionWhenTheyHoldItsRecord) {
  CShotIndexCtl c;
  c.setRef(records_.get(), 3);
  // No current record: kept.
  EXPECT_EQ(c.resetRef(records_.get(), 3), 1);
  EXPECT_FALSE(c.hasCurrent());

  c.setCurrent(1);
  std::unique_ptr<Calias_arc_shot_data[]> moved(new Calias_arc_shot_data[2]);
  moved[0].set(2, 99u, 2, "a", "vol1", "p2", 1);
  moved[1].set(1, 99u, 1, "b", "vol1", "p1", 2);
  EXPECT_EQ(c.resetRef(moved.get(), 2), 1);
  ASSERT_TRUE(c.hasCurrent());
  EXPECT_EQ(c.getIndex(), 1);
  EXPECT_STREQ(c.getServerName(), "b");
  EXPECT_EQ(c.getRegistNo(), 2);

  std::unique_ptr<Calias_arc_shot_data[]> other(new Calias_arc_shot_data[1]);
  other[0].set(1, 99u, 1, "c", "vol1", "p1", 2);
  EXPECT_EQ(c.resetRef(other.get(), 1), 0);
  EXPECT_FALSE(c.hasCurrent());
  EXPECT_EQ(c.getIndex(), -1);
  c.setRef(nullptr, 0);
}

TEST_F(Cursor, OpeningARecordThatIsNotThereOrNotReachableFails) {
  CFerrydClient c;
  c.setAttrFromMain("Magnetics", 99, 1, 2, false, false, 0, true, "site1");
  c.setShotIndex(records_.get(), 3);
  EXPECT_EQ(c.Open(5), -105);
  EXPECT_EQ(c.errorStep, 2011);
  // Sub-shot 2 has a reachable record by its port, but nothing answers there.
  EXPECT_EQ(c.resetWithSubShot(2, true), -107);
  EXPECT_EQ(c.errorStep, 2001);
  EXPECT_EQ(c.comm, nullptr);
}

}  // namespace
