/*
 * Exercises the RTC calls end to end against a FakeRTServer, which records the command lines it
 * receives and can be scripted to refuse, drip or fall silent. A case usually opens a descriptor,
 * starts and stops its transfer and closes it, then compares the recorded lines, the returned
 * codes and the blocks received. The id from an open leads through getDescriptor to the tasks and
 * the common queue behind it. Failures come back as negative ints, so they are compared as
 * uint32_t with their hexadecimal codes.
 */
#include "CRTCdescriptor.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakeRTServer.h"
#include "loopback.h"
#include "RTBytes.h"
#include "RTFerryClient.h"
#include "RTSockets.h"
#include "RTTestSetup.h"
#include "RTTestWaits.h"

using namespace rtfake;
using Lines = std::vector<std::string>;

namespace {

// The comma expression runs testScheduler() during static initialisation, so the scheduler is
// there before the first case opens anything.
const bool kSchedInstalled = (testScheduler(), true);

// Gives an empty string when no block came in time, so a comparison with the expected block fails
// instead of reading a null pointer.
std::string takeBlockOf(CRTCdata* t, int ms) {
  char* b = nullptr;
  if (t->readQueue(&b, ms) != 1) return {};
  return takeBlock(b);
}

// Packet size -1 makes the channels TCP, while 0 or a positive size makes them UDP. Queue mode 0
// gives each channel its own queue and 1 a common one.
int openOn(FakeRTServer& s, const char* channels, int packetSize = 0, int thinning = 1,
           int thinType = 0, int pickup = 1, int queueMode = 0) {
  return RTCopen3("DIAG", "127.0.0.1", channels, s.ctrlPort(), packetSize, thinning, thinType,
                  pickup, queueMode);
}

}  // namespace

TEST(Descriptor, OpenTransferCloseSendTheirLinesInOrder) {
  FakeRTServer s;
  int id = openOn(s, "1,2");
  ASSERT_GT(id, 0) << std::hex << id;
  EXPECT_EQ(RTCtransfer(id, 1), 0);
  EXPECT_EQ(RTCtransfer(id, 0), 0);
  EXPECT_EQ(RTCtransfer(id, 1), 0);
  EXPECT_EQ(RTCtransfer(id, 0), 0);
  EXPECT_EQ(RTCclose(id), 0);
  // Five lines for the open, six for the transfers and four for the close, which sends EndTran,ALL
  // even though the transfer has already been stopped.
  ASSERT_TRUE(s.waitLines(15, kLongWaitMs));
  // The first start asks the channels' parameters (their block sizes) before it starts them;
  // a later one knows them.
  EXPECT_EQ(masked(s.lines()),
            (Lines{"Open,Control,DIAG", "Open,1,P,0", "SetCh,1,1,0", "Open,2,P,0", "SetCh,2,1,0",
                   "GetCh,1", "GetCh,2", "StartTran,ALL", "EndTran,ALL", "StartTran,ALL",
                   "EndTran,ALL", "EndTran,ALL", "Close,1", "Close,2", "Close,Control"}));
}

TEST(Descriptor, FailedOpenClosesWhatItOpened) {
  FakeRTServer s;
  // Channel 1 is complete when channel 2 is refused, so the clean-up sends Close for channel 1 and
  // the control connection but not for channel 2.
  s.script("SetCh,2", Reply::text("201\n"));
  int rc = openOn(s, "1,2");
  EXPECT_EQ(uint32_t(rc), 0x80010501u);
  ASSERT_TRUE(s.waitLines(8, kLongWaitMs));
  EXPECT_EQ(masked(s.lines()),
            (Lines{"Open,Control,DIAG", "Open,1,P,0", "SetCh,1,1,0", "Open,2,P,0", "SetCh,2,1,0",
                   "EndTran,ALL", "Close,1", "Close,Control"}));
}

TEST(Descriptor, RefusedControlOpenReportsTheCommandsCode) {
  FakeRTServer s;
  // The two ways to fail keep different codes: here the server answers and refuses, further down
  // no connection comes about.
  s.script("Open,Control", Reply::text("201\n"));
  EXPECT_EQ(uint32_t(openOn(s, "1")), 0x80010101u);
  vdz_test::RefusingPort closed;
  int closedPort = closed.port();
  int rc = RTCopen("DIAG", "127.0.0.1", "1", closedPort, 0, 1, 0);
  EXPECT_EQ(uint32_t(rc), 0x80000301u);  // the control port's system error
}

TEST(Descriptor, ThinningArgumentsAreNormalisedBeforeSetCh) {
  // Thinning 0 is sent as 1, and pickup 6 under thinning 4 as 2. Type 7 is sent as 0, and a line
  // of type 0 carries no pickup at all.
  struct Case {
    int thinning, type, pickup;
    const char* line;
  } cases[] = {{0, 5, 3, "SetCh,1,1,5,3"},
               {4, 1, 6, "SetCh,1,4,1,2"},
               {4, 7, -3, "SetCh,1,4,0"},
               {4, 1, 3, "SetCh,1,4,1,3"},
               {1, 0, 0, "SetCh,1,1,0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FakeRTServer s;
    int id = openOn(s, "1", 0, c.thinning, c.type, c.pickup);
    ASSERT_GT(id, 0);
    // Index 2, after the control open and the channel's own open.
    EXPECT_EQ(s.lines().at(2), c.line);
    RTCclose(id);
  }
}

TEST(Descriptor, ChannelListIsDecodedInOrderWithoutRepeats) {
  FakeRTServer s;
  // 3 comes first, 1:4 adds 1, 2 and 4, the second 3 and the empty part add nothing, and the
  // descending range 7:6 is empty.
  int id = openOn(s, "3,1:4,3,,7:6");
  ASSERT_GT(id, 0);
  CRTCdescriptor* d = CRTCdescriptor::getDescriptor(id);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->getChannels(), (std::vector<int32_t>{3, 1, 2, 4}));
  EXPECT_EQ(d->getSetupChannels(), 4);
  RTCclose(id);
}

// A list naming more channels than any diagnostic has is refused at once, however far its
// ranges reach; nothing is opened for it.
TEST(Descriptor, HugeChannelListIsRefusedAtOnce) {
  std::string singles;
  for (int ch = 1; ch <= 65537; ++ch) singles += std::to_string(ch) + ",";
  // Repeats within one list count towards the bound: 1:60000 twice names 120000 channels, and
  // 5,1:65536 names 65537, though neither has more than 65536 different ones. The ranges that
  // reach 2147483647 would also overflow a plain int counter stepping past their end.
  const std::string cases[] = {"1:400000",        "1:2147483647", "-2147483648:2147483647",
                               "1:60000,1:60000", singles,        "5,1:65536"};
  for (const std::string& list : cases) {
    SCOPED_TRACE(list.substr(0, 40));
    // Shared with the lambda, so the server stays alive for a call that is still running when
    // returnsWithin gives up.
    auto s = std::make_shared<FakeRTServer>();
    auto t0 = std::chrono::steady_clock::now();
    auto rc = returnsWithin(60, [s, list] { return openOn(*s, list.c_str()); });
    ASSERT_TRUE(rc.has_value()) << "RTCopen3 did not return";
    EXPECT_EQ(uint32_t(*rc), 0x80000b00u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    ASSERT_TRUE(s->waitLines(3, kLongWaitMs));
    // The list is refused after the control open, so the clean-up has just that connection to
    // close and no channel line appears.
    EXPECT_EQ(s->lines(), (Lines{"Open,Control,DIAG", "EndTran,ALL", "Close,Control"}));
  }
}

// The bound counts the whole list of a descriptor: a list within it is taken whole, one that
// would grow the list beyond it leaves the list as it was.
TEST(Descriptor, ChannelListBoundHoldsAcrossCalls) {
  CRTCdescriptor d(1);
  // 65536:1 is empty, 2:65536 adds 65535 channels and the final 1 fills the list to exactly 65536.
  // That puts 65536 at index 65534 and 1 at the back.
  EXPECT_TRUE(d.decodeChannels("65536:1,2:65536,1"));
  ASSERT_EQ(d.getChannels().size(), 65536u);
  EXPECT_EQ(d.getChannels().front(), 2);
  EXPECT_EQ(d.getChannels()[65534], 65536);
  EXPECT_EQ(d.getChannels().back(), 1);
  EXPECT_TRUE(d.decodeChannels("3,1:10"));  // nothing new
  // 7 is known already, but 70000 would be entry 65537, so the call fails and adds nothing.
  EXPECT_FALSE(d.decodeChannels("7,70000"));
  EXPECT_EQ(d.getChannels().size(), 65536u);
  EXPECT_EQ(d.getChannels().back(), 1);
}

TEST(Descriptor, ServerTextWithALocalAddressBindsTheUdpSockets) {
  FakeRTServer s;
  // The part before the colon is the server to connect to, the part after it the local address for
  // the data sockets.
  int id = RTCopen("DIAG", "127.0.0.1:127.0.0.3", "1", s.ctrlPort(), 0, 1, 0);
  ASSERT_GT(id, 0) << std::hex << id;
  CRTCdescriptor* d = CRTCdescriptor::getDescriptor(id);
  EXPECT_STREQ(d->getServerName(), "127.0.0.1");
  EXPECT_STREQ(d->getLocalAddress(), "127.0.0.3");
  sockaddr_in a{};
  socklen_t l = sizeof a;
  // Asks the system for the address the socket is really bound to, not the descriptor for the one
  // it stored.
  getsockname(d->getTask(0)->getDataPort().getSocket(), reinterpret_cast<sockaddr*>(&a), &l);
  char ip[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  EXPECT_STREQ(ip, "127.0.0.3");
  // an empty part after the colon keeps the local address
  d->setServerName("host:");
  EXPECT_STREQ(d->getServerName(), "host");
  EXPECT_STREQ(d->getLocalAddress(), "127.0.0.3");
  // Without any colon the local address is cleared, unlike with the empty part above.
  d->setServerName("other");
  EXPECT_EQ(d->getLocalAddress(), nullptr);
  RTCclose(id);
}

TEST(Descriptor, StateCodesFollowTheCallOrder) {
  FakeRTServer s;
  int id = openOn(s, "1");
  ASSERT_GT(id, 0);
  EXPECT_EQ(RTCtransfer(id, 1), 0);
  EXPECT_EQ(uint32_t(RTCtransfer(id, 1)), 0x80000900u);
  // A running transfer blocks new channels with the same code as a second start.
  EXPECT_EQ(uint32_t(RTCchannel(id, "2", 0, 1, 0)), 0x80000900u);
  EXPECT_EQ(RTCtransfer(id, 0), 0);
  EXPECT_EQ(uint32_t(RTCtransfer(id, 0)), 0x80000a00u);
  EXPECT_EQ(RTCclose(id), 0);
  EXPECT_EQ(RTCclose(id), 0);
  // A closed descriptor is still known, so the code is 0x80000300 for its state and not the
  // 0x80000100 of an unknown id.
  EXPECT_EQ(uint32_t(RTCchannel(id, "2", 0, 1, 0)), 0x80000300u);
  EXPECT_EQ(uint32_t(RTCtransfer(id, 0)), 0x80000a00u);
  EXPECT_EQ(uint32_t(RTCtransfer(id, 1)), 0x8fff0003u);  // no control connection any more
  // Ids are counted upwards, so one this far ahead has not been given out.
  int unknown = id + 1000;
  EXPECT_EQ(uint32_t(RTCchannel(unknown, "1", 0, 1, 0)), 0x80000100u);
  EXPECT_EQ(uint32_t(RTCchannel2(unknown, "1", 0, 1, 0, 1)), 0x80000100u);
  EXPECT_EQ(uint32_t(RTCtransfer(unknown, 1)), 0x80000100u);
  EXPECT_EQ(uint32_t(RTCclose(unknown)), 0x80000100u);
}

TEST(Descriptor, FailedChannelsAreSetUpAgainByTheNextCall) {
  FakeRTServer s;
  int id = openOn(s, "1");
  ASSERT_GT(id, 0);
  // The last argument limits the refusal to one use, so the next SetCh for channel 3 succeeds.
  s.script("SetCh,3", Reply::text("201\n"), 1);
  EXPECT_EQ(uint32_t(RTCchannel(id, "3", 0, 1, 0)), 0x80010501u);
  CRTCdescriptor* d = CRTCdescriptor::getDescriptor(id);
  EXPECT_EQ(d->getSetupChannels(), 1);
  // The call names channel 4 alone, yet channel 3 is opened again first, as the lines below show.
  EXPECT_EQ(RTCchannel(id, "4", 0, 1, 0), 0);
  ASSERT_EQ(d->taskCount(), 3u);
  for (size_t i = 0; i < d->taskCount(); ++i) {
    SCOPED_TRACE(i);
    // Tasks and channel numbers must stay in step by index, so the retried channel takes its old
    // place instead of being appended.
    EXPECT_EQ(d->getTask(i)->getChannel(), d->getChannels()[i]);
    EXPECT_TRUE(d->getTask(i)->isOpened());
  }
  EXPECT_EQ(d->getSetupChannels(), 3);
  Lines l = masked(s.lines());
  // Skips the three lines of the open itself.
  EXPECT_EQ(Lines(l.begin() + 3, l.end()), (Lines{"Open,3,P,0", "SetCh,3,1,0", "Open,3,P,0",
                                                  "SetCh,3,1,0", "Open,4,P,0", "SetCh,4,1,0"}));
  RTCclose(id);
}

TEST(Descriptor, BlocksArriveOnUdpAndTcpChannels) {
  for (int packetSize : {0, 1000, -1}) {
    SCOPED_TRACE(packetSize);
    FakeRTServer s;
    std::vector<Item> items;
    // Runs on from block to block, because splitBlock advances it and the receiver follows one
    // series of datagrams per channel.
    uint32_t serial = 1;
    for (int i = 0; i < 3; ++i) {
      std::string b = dataBlock(1, i, 2500);
      if (packetSize == -1) {
        // 30 bytes are less than the 44 of a header, so the first read cannot tell how long the
        // block is.
        items.push_back(Item::data(b.substr(0, 30)));  // a header split over two writes
        items.push_back(Item::pause(20));
        items.push_back(Item::data(b.substr(30)));
      } else {
        // 65507 is the largest UDP payload over IPv4: 65535 less 20 for the IP header and 8 for
        // the UDP header.
        for (auto& d : splitBlock(b, packetSize == 0 ? 65507 : packetSize, serial))
          items.push_back(Item::data(d));
      }
    }
    s.setData(1, items);
    int id = openOn(s, "1", packetSize);
    ASSERT_GT(id, 0) << std::hex << id;
    ASSERT_EQ(RTCtransfer(id, 1), 0);
    CRTCdata* t = CRTCdescriptor::getDescriptor(id)->getTask(0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(takeBlockOf(t, kLongWaitMs), dataBlock(1, i, 2500));
    EXPECT_EQ(t->getLostCount(), 0);
    EXPECT_EQ(RTCclose(id), 0);
  }
}

TEST(Descriptor, CommonQueueTakesTheBlocksOfAllChannels) {
  FakeRTServer s;
  // Statuses 5 and 3 would empty a channel's own queue; in the common queue both blocks must
  // survive.
  s.setData(1, {Item::data(dataBlock(1, 0, 0, 5))});
  s.setData(2, {Item::data(dataBlock(2, 0, 0, 3))});
  int id = openOn(s, "1,2", -1, 1, 0, 1, 1);
  ASSERT_GT(id, 0);
  ASSERT_EQ(RTCtransfer(id, 1), 0);
  CRTCqueue* q = CRTCdescriptor::getDescriptor(id)->getCommonQueue();
  ASSERT_NE(q, nullptr);
  int channels = 0;
  for (int i = 0; i < 2; ++i) {
    char* b = nullptr;
    ASSERT_EQ(q->read(&b, kLongWaitMs), 1);
    // Either channel may come first, so the numbers are added up: 1 + 2 = 3.
    channels += rtblock::parseHeader(b).channel;
    delete[] b;
  }
  EXPECT_EQ(channels, 3);
  EXPECT_EQ(RTCclose(id), 0);
}

TEST(Descriptor, PauseStartAndCloseWhileTheServerSendsNonstop) {
  for (int packetSize : {-1, 0}) {
    SCOPED_TRACE(packetSize);
    FakeRTServer s;
    // With its header of 44 bytes each block is exactly 65536 bytes long.
    s.setNonstop(1, 65536 - 44);
    int id = openOn(s, "1", packetSize);
    ASSERT_GT(id, 0);
    CRTCdata* t = CRTCdescriptor::getDescriptor(id)->getTask(0);
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(RTCtransfer(id, 1), 0);
      std::string b = takeBlockOf(t, kLongWaitMs);
      ASSERT_EQ(b.size(), 65536u);
      // How many blocks passed before this one is not fixed, so its number is taken from the
      // header to build the expected block.
      int no = rtblock::parseHeader(b.data()).block;
      EXPECT_EQ(b, dataBlock(1, no, 65536 - 44));
      // Only the first round pauses; the second leaves the transfer running, so that the close
      // meets a server still sending.
      if (round == 0) {
        ASSERT_EQ(RTCtransfer(id, 0), 0);
      }
    }
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RTCclose(id), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kLongWaitMs));
  }
}

TEST(Descriptor, UdpFaultsFromTheServerAreDropsOrACode) {
  FakeRTServer s;
  std::string a = dataBlock(1, 1, 1500), b = dataBlock(1, 2, 1500), c = dataBlock(1, 3, 100);
  // Blocks a and b take 1544 bytes each, so at 1000 bytes a datagram they need two serials apiece.
  uint32_t serial = 1;
  auto pa = splitBlock(a, 1000, serial);                                     // serials 1, 2
  auto pb = splitBlock(b, 1000, serial);                                     // 3, 4
  std::string oversized = datagram(serial++, 0, dataBlock(1, 9, 1400));      // 5: cut to 1000 bytes
  std::string whole = datagram(serial++, 0, c);                              // 6
  std::string d = dataBlock(1, 4, 10), last = datagram(serial++, 0, d);      // 7
  // Serial 2 arrives before 1, which costs block a. Block b still completes from 3 and the genuine
  // 4: neither the copy of 4 from elsewhere nor the repeated 3 may disturb it.
  s.setData(1, {Item::data(pa[1]), Item::data(pa[0]),                        // reordered: a is lost
                Item::data(pb[0]), Item::foreign(pb[1]), Item::data(pb[0]),  // foreign, repeat
                Item::data(pb[1]), Item::data(oversized), Item::data(whole), Item::pause(50),
                Item::data("short"), Item::data(last)});
  // A static switch shared by the whole process, so it is turned off again for the later cases.
  CRTCdescriptor::errorVerbose = true;  // the diagnostic messages of every step run too
  int id = openOn(s, "1", 1000);
  CRTCdescriptor::errorVerbose = false;
  ASSERT_GT(id, 0);
  ASSERT_EQ(RTCtransfer(id, 1), 0);
  CRTCdata* t = CRTCdescriptor::getDescriptor(id)->getTask(0);
  EXPECT_EQ(takeBlockOf(t, kLongWaitMs), b);
  EXPECT_EQ(takeBlockOf(t, kLongWaitMs), c);
  EXPECT_EQ(takeBlockOf(t, kLongWaitMs), d);  // a short datagram is one more drop, not the end
  EXPECT_EQ(t->getLostCount(), 3);            // all three blocks came after drops
  EXPECT_TRUE(t->receiving());
  EXPECT_EQ(t->getErrorCode(), 0u);
  EXPECT_EQ(RTCclose(id), 0);
}

TEST(Descriptor, AddedChannelsSendTheirOwnSettings) {
  FakeRTServer s;
  int id = openOn(s, "1");
  ASSERT_GT(id, 0);
  // The descriptor was opened with packet size 0 and this channel gets -1: the transport is chosen
  // per channel.
  EXPECT_EQ(RTCchannel2(id, "5", -1, 4, 1, 3), 0);  // passed as given: no normalising here
  EXPECT_EQ(RTCchannel(id, "5,6", 0, 2, 0), 0);     // 5 is known already
  Lines l = masked(s.lines());
  EXPECT_EQ(Lines(l.begin() + 3, l.end()),
            (Lines{"Open,5,P,-1", "SetCh,5,4,1,3", "Open,6,P,0", "SetCh,6,2,0"}));
  EXPECT_EQ(RTCclose(id), 0);
}

// The control port's time-out bounds an open however the server holds it: by never taking
// the connection (its accept queue is full) or by dripping the reply to the control open.
TEST(Descriptor, OpenIsBoundedByTheControlTimeOut) {
  FullListener full = fullListener();
  ASSERT_TRUE(full.ok);
  FakeRTServer dripping;
  Reply drip;  // a byte a second, each well within the time-out, 20 s as a whole
  // The port and the text add about 21 single bytes to this first piece. A time-out restarted at
  // each byte would never run out, so the limit has to cover the whole reply.
  drip.pieces.push_back("100,");
  for (char c : std::to_string(dripping.dataPort()) + ",dripped slowly\n")
    drip.pieces.emplace_back(1, c);
  drip.pauseMs = 1000;
  dripping.script("Open,Control", drip, 1);
  struct Case {
    const char* what;
    int port;
    uint32_t code;
  } cases[] = {
      {"accept queue full", full.port, 0x80000301u},  // the connect's ETIMEDOUT
      {"control reply dripped", dripping.ctrlPort(), 0x8000ff01u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Copied so that the lambda holds its own value and no reference to the loop's case.
    int port = c.port;
    auto rc = returnsWithin(
        60, [port] { return RTCopen3("DIAG", "127.0.0.1", "1", port, 0, 1, 0, 1, 0); });
    ASSERT_TRUE(rc.has_value()) << "RTCopen3 did not return";
    EXPECT_EQ(uint32_t(*rc), c.code) << std::hex << *rc;
  }
}

// A server that stops answering while a transfer runs: the close gives the connection up
// after the first unanswered command instead of waiting out each of its own commands.
TEST(Descriptor, CloseAgainstASilentServerEndsWithinOneTimeOut) {
  auto s = std::make_shared<FakeRTServer>();
  int id = openOn(*s, "1,2,3,4,5,6");
  ASSERT_GT(id, 0);
  ASSERT_EQ(RTCtransfer(id, 1), 0);
  Reply none;
  none.silent = true;
  // Scripts match the beginning of a command, so the empty text silences every command from here
  // on.
  s->script("", none);
  // Marks where the close's own lines will start.
  size_t before = s->lines().size();
  auto t0 = std::chrono::steady_clock::now();
  auto rc = returnsWithin(60, [id, s] { return RTCclose(id); });
  ASSERT_TRUE(rc.has_value()) << "RTCclose did not return";
  // The close succeeds for the caller even though the server never answered.
  EXPECT_EQ(*rc, 0);
  auto took =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0);
  EXPECT_LT(took.count(), 15);  // one time-out of 5 s, not one per command (45 s)
  Lines l = s->lines();
  // The unanswered EndTran,ALL is the last line sent: none of the six channel closes nor the
  // control close follows it.
  EXPECT_EQ(Lines(l.begin() + long(before), l.end()), Lines{"EndTran,ALL"});
  EXPECT_EQ(RTCnumChannels(id), 0);
}
