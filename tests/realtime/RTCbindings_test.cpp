// The IDL and PV-WAVE bindings of the RTC functions: argument counts, cell widths, texts,
// outputs written only on success.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FakeRTServer.h"
#include "RTBytes.h"
#include "RTFerryClient.h"
#include "RTTestSetup.h"
#include "RTTestWaits.h"

using namespace rtfake;

extern "C" {
// Each function has two C entry points with the same arguments: the Idl one returns int, the Pvw
// one long.
#define BIND_DECL(name)                  \
  int Idl##name(int argc, void* argv[]); \
  long Pvw##name(int argc, void* argv[]);
BIND_DECL(RTCStart)
BIND_DECL(RTCEnd)
BIND_DECL(RTCerrorVerbose)
BIND_DECL(RTCopen)
BIND_DECL(RTCchannel)
BIND_DECL(RTCtransfer)
BIND_DECL(RTCclose)
BIND_DECL(RTCnumChannels)
BIND_DECL(RTCgetChannelNumbers)
BIND_DECL(RTCserverName)
BIND_DECL(RTCgetChannelData)
BIND_DECL(RTCcamYUVdata2RGB)
BIND_DECL(RTCgetChannelParam)
BIND_DECL(RTCgetCamParam)
BIND_DECL(RTCgetChannelKeyParam)
const char* IdlRTCerrorMessage(int argc, void* argv[]);
const char* PvwRTCerrorMessage(int argc, void* argv[]);
}

namespace {

// A namespace-scope initialiser, so testScheduler() runs before the tests; the comma expression
// only supplies a value to store.
const bool kSchedInstalled = (testScheduler(), true);
// Negative as int32_t, which is why the Pvw result is compared after widening to long.
constexpr int32_t kWrong = int32_t(0x8fff000fu);

using Idl = int (*)(int, void**);
using Pvw = long (*)(int, void**);

// One function in both conventions, with the argument counts that must not be refused.
struct Pair {
  const char* name;
  Idl idl;
  Pvw pvw;
  std::vector<int> counts;  // the accepted argument counts
};

// #name also gives the label for failure messages, so label and function pointers cannot drift
// apart.
#define PAIR(name, ...)                          \
  Pair {                                         \
#name, Idl##name, Pvw##name, { __VA_ARGS__ } \
  }

}  // namespace

TEST(RTCbindings, WrongArgumentCountGivesItsCodeInBothConventions) {
  const Pair pairs[] = {
      PAIR(RTCStart, 0),
      PAIR(RTCEnd, 0),
      PAIR(RTCerrorVerbose, 1),
      PAIR(RTCopen, 7, 8),
      PAIR(RTCchannel, 5, 6),
      PAIR(RTCtransfer, 2),
      PAIR(RTCclose, 1),
      PAIR(RTCnumChannels, 2),
      PAIR(RTCgetChannelNumbers, 4),
      PAIR(RTCserverName, 3),
      PAIR(RTCgetChannelData, 11),
      PAIR(RTCcamYUVdata2RGB, 12),
      PAIR(RTCgetChannelParam, 5),
      PAIR(RTCgetCamParam, 7),
      PAIR(RTCgetChannelKeyParam, 5),
  };
  // Sixteen cells are more than the largest count tried, 13, so each argument points at real
  // memory.
  int64_t cells[16] = {};
  void* argv[16];
  for (int i = 0; i < 16; ++i) argv[i] = &cells[i];
  for (const Pair& p : pairs) {
    for (int n : {0, 1, 2, 4, 5, 6, 7, 8, 9, 11, 12, 13}) {
      bool accepted = false;
      for (int c : p.counts) accepted = accepted || c == n;
      // An accepted count would run the function itself on zero cells, so it is skipped here.
      if (accepted) continue;
      SCOPED_TRACE(std::string(p.name) + " argc " + std::to_string(n));
      EXPECT_EQ(p.idl(n, argv), kWrong);
      EXPECT_EQ(p.pvw(n, argv), long(kWrong));  // sign-extended
    }
  }
  EXPECT_EQ(IdlRTCopen(9, argv), kWrong);
  // The message functions return a text, so a wrong count can only show as an empty one.
  EXPECT_STREQ(IdlRTCerrorMessage(2, argv), "");
  EXPECT_STREQ(PvwRTCerrorMessage(0, argv), "");
}

TEST(RTCbindings, MessagesAndSwitchesReadTheirCells) {
  int32_t code = int32_t(0x80000100u);
  void* idlArgv[] = {&code};
  EXPECT_STREQ(IdlRTCerrorMessage(1, idlArgv), "Illegal descriptor");
  // Read in full this is no known code; its low half is 2, "Stopped".
  int64_t wide = int64_t(0x7777777700000002LL);  // only the low 32 bits count
  void* pvwArgv[] = {&wide};
  EXPECT_STREQ(PvwRTCerrorMessage(1, pvwArgv), "Stopped");
  // The switch is a 16-bit cell; a wider read would take in neighbouring bytes.
  int16_t on = 1;
  void* v[] = {&on};
  EXPECT_EQ(IdlRTCerrorVerbose(1, v), 0);
  on = 0;
  EXPECT_EQ(PvwRTCerrorVerbose(1, v), 0);
  // With no arguments expected, argv may be null.
  EXPECT_EQ(IdlRTCStart(0, nullptr), 0);
  EXPECT_EQ(PvwRTCEnd(0, nullptr), 0);
}

TEST(RTCbindings, IdlOpenChannelTransferAndDataWithInt32Cells) {
  FakeRTServer s;
  s.setData(1, {Item::data(block(BlockSpec{8, 1200, 2, 1, 0, 6, -5, 77, "data", INT32_MIN}))});
  const char* diag = "DIAG";
  const char* server = "127.0.0.1";
  const char* list = "1";
  // Port, packet size and thinning are 32-bit cells in the IDL convention, the type a 16-bit one.
  int32_t port = s.ctrlPort(), packet = -1, thinning = 4;
  int16_t type = 1;
  void* openArgv[] = {const_cast<char*>(diag),
                      const_cast<char*>(server),
                      const_cast<char*>(list),
                      &port,
                      &packet,
                      &thinning,
                      &type};
  int32_t id = IdlRTCopen(7, openArgv);
  ASSERT_GT(id, 0) << std::hex << id;
  const char* more = "2";
  int32_t udp = 0;
  int16_t zero16 = 0, pickup = 3;
  // The sixth argument is optional and becomes an extra last field: this call sends
  // "SetCh,2,4,0,3", while the open without it sent "SetCh,1,4,1".
  void* chArgv[] = {&id, const_cast<char*>(more), &udp, &thinning, &zero16, &pickup};
  EXPECT_EQ(IdlRTCchannel(6, chArgv), 0);
  // Waits for all five lines before comparing, so a line still on its way does not fail the test.
  ASSERT_TRUE(s.waitLines(5, kLongWaitMs));
  EXPECT_EQ(masked(s.lines()),
            (std::vector<std::string>{"Open,Control,DIAG", "Open,1,P,-1", "SetCh,1,4,1",
                                      "Open,2,P,0", "SetCh,2,4,0,3"}));
  int32_t count = -1;
  void* numArgv[] = {&id, &count};
  EXPECT_EQ(IdlRTCnumChannels(2, numArgv), 0);
  EXPECT_EQ(count, 2);
  // want limits how many numbers are written, not the total: one number arrives and total still
  // reports 2.
  int32_t numbers[3] = {-1, -1, -1}, want = 1, total = -1;
  void* nArgv[] = {&id, numbers, &want, &total};
  EXPECT_EQ(IdlRTCgetChannelNumbers(4, nArgv), 0);
  EXPECT_EQ(std::vector<int32_t>(numbers, numbers + 3), (std::vector<int32_t>{1, -1, -1}));
  EXPECT_EQ(total, 2);
  char name[16];
  // With size 4 the name is cut to "127." and gets no terminator, so the fifth byte keeps its '#'.
  std::memset(name, '#', sizeof name);
  int16_t size = 4;
  void* sArgv[] = {&id, name, &size};
  EXPECT_EQ(IdlRTCserverName(3, sArgv), 0);
  EXPECT_EQ(std::string(name, 5), "127.#");
  int16_t start = 1;
  void* tArgv[] = {&id, &start};
  ASSERT_EQ(IdlRTCtransfer(2, tArgv), 0);
  int32_t ch = 1, ms = 2000, status = -1, shot = -1, sub = -1, blk = -1, length = -1;
  // The two block values are 64-bit cells even in this convention, unlike the other outputs.
  int64_t first = 0, second = 0;
  char data[16] = {};
  void* dArgv[] = {&id, &ch, &ms, &status, &shot, &sub, &blk, &first, &second, data, &length};
  ASSERT_EQ(IdlRTCgetChannelData(11, dArgv), 0);
  EXPECT_EQ(std::vector<int64_t>({status, shot, sub, blk, first, second, length}),
            std::vector<int64_t>({8, 1200, 2, 6, -5, 77, 4}));
  EXPECT_EQ(std::string(data, 4), "data");
  // The server was given a single block, so the next call runs into its 20 ms wait and returns 1.
  ms = 20;
  status = -1;
  EXPECT_EQ(IdlRTCgetChannelData(11, dArgv), 1);
  EXPECT_EQ(status, -1);  // not written after a time-out
  void* cArgv[] = {&id};
  EXPECT_EQ(IdlRTCclose(1, cArgv), 0);
}

TEST(RTCbindings, PvwReadsLow32BitsAndWrites64BitOutputs) {
  FakeRTServer s;
  // After the 100 come the state 5, which the parameter calls return, then the second value -3,
  // the third 258, the block size 4096 and, after 1400, the width 640 and height 480.
  s.script("GetCh,1", Reply::text("100,5,-3,258,4096,1400,640,480\n"));
  s.script("GetParam,1,'k'", Reply::text("100,'val'\n"));
  const char* diag = "DIAG";
  const char* server = "127.0.0.1";
  const char* list = "1";
  // PV-WAVE passes a text as the address of a pointer, one level more than the IDL call, which
  // takes the char pointer itself.
  const char* dp = diag;
  const char* sp = server;
  const char* lp = list;
  // Filler for the upper half of each 64-bit input; a function that used the whole cell would get
  // an absurd port or size.
  const int64_t hi = int64_t(0x5a5a5a5a) << 32;
  int64_t port = hi | s.ctrlPort(), packet = hi | 0, thinning = hi | 1;
  int16_t type = 0, pickup = 1;
  void* openArgv[] = {&dp, &sp, &lp, &port, &packet, &thinning, &type, &pickup};
  long id = PvwRTCopen(8, openArgv);
  ASSERT_GT(id, 0) << std::hex << id;
  int32_t id32 = int32_t(id);
  int64_t count = -1;
  void* numArgv[] = {&id32, &count};
  EXPECT_EQ(PvwRTCnumChannels(2, numArgv), 0);
  EXPECT_EQ(count, 1);  // the whole 64-bit cell
  // The numbers are 64-bit cells as well. Two are allowed but only one channel is open, so the
  // second cell stays -1.
  int64_t numbers[2] = {-1, -1}, want = 2, total = -1;
  void* nArgv[] = {&id32, numbers, &want, &total};
  EXPECT_EQ(PvwRTCgetChannelNumbers(4, nArgv), 0);
  EXPECT_EQ(numbers[0], 1);
  EXPECT_EQ(numbers[1], -1);
  EXPECT_EQ(total, 1);
  // camera values: four 16-bit cells, then a 64-bit one
  int32_t ch = 1;
  // Each 16-bit output is followed by a guard, which a 32-bit write would overwrite.
  struct {
    int16_t v;
    int16_t guard;
  } c16[4] = {{-1, 0x77}, {-1, 0x77}, {-1, 0x77}, {-1, 0x77}};
  int64_t fourth = -1;
  // The third value comes before the second here, so 258 is expected ahead of -3; width, height
  // and the 64-bit block size follow.
  void* camArgv[] = {&id32, &ch, &c16[0], &c16[1], &c16[2], &c16[3], &fourth};
  EXPECT_EQ(PvwRTCgetCamParam(7, camArgv), 5);
  EXPECT_EQ(std::vector<int>({c16[0].v, c16[1].v, c16[2].v, c16[3].v}),
            std::vector<int>({258, -3, 640, 480}));
  for (auto& c : c16) EXPECT_EQ(c.guard, 0x77);
  EXPECT_EQ(fourth, 4096);
  // ordinary channel values: the middle one 16-bit
  int64_t second = -1, blockSize = -1;
  struct {
    int16_t v;
    int16_t guard;
  } third{-1, 0x77};
  void* pArgv[] = {&id32, &ch, &second, &third, &blockSize};
  EXPECT_EQ(PvwRTCgetChannelParam(5, pArgv), 5);
  EXPECT_EQ(second, -3);
  EXPECT_EQ(third.v, 258);
  EXPECT_EQ(third.guard, 0x77);
  EXPECT_EQ(blockSize, 4096);
  // a refused GetCh leaves the cells as they were
  s.script("GetCh,3", Reply::text("201\n"));
  ch = 3;
  // A value that no reply contains, so an output written despite the refusal would show.
  second = -9;
  EXPECT_EQ(PvwRTCgetChannelParam(5, pArgv), long(int32_t(0x80010601u)));
  EXPECT_EQ(second, -9);
  ch = 1;
  const char* key = "k";
  const char* kp = key;
  char value[8] = {};
  int64_t size = hi | 8;
  void* kArgv[] = {&id32, &ch, &kp, value, &size};
  EXPECT_EQ(PvwRTCgetChannelKeyParam(5, kArgv), 0);
  EXPECT_STREQ(value, "val");
  void* cArgv[] = {&id32};
  EXPECT_EQ(PvwRTCclose(1, cArgv), 0);
  // An id that this test did not open; its code comes back sign-extended to long.
  int64_t unknown = id32 + 1000;
  void* uArgv[] = {&unknown};
  EXPECT_EQ(PvwRTCclose(1, uArgv), long(int32_t(0x80000100u)));
}

TEST(RTCbindings, ChannelNumbersWithCountZeroWritesNothing) {
  // This test opens no descriptor at all. With count 0 the call still returns 0 and leaves total
  // alone, while the same call with count 2 reports the illegal descriptor.
  int32_t id = 0x59000001, numbers[2] = {-1, -1}, count = 0, total = -1;
  void* argv[] = {&id, numbers, &count, &total};
  EXPECT_EQ(IdlRTCgetChannelNumbers(4, argv), 0);
  EXPECT_EQ(total, -1);
  count = 2;
  int32_t unknown = 0x7ffffff0;
  argv[0] = &unknown;
  EXPECT_EQ(IdlRTCgetChannelNumbers(4, argv), int32_t(0x80000100u));
  EXPECT_EQ(total, -1);
}
