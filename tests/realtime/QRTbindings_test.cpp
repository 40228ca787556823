// The IDL and PV-WAVE bindings of the QRT functions: counts, the handle passed as it is,
// outputs written whatever the result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeRTServer.h"
#include "QRTFerryClient.h"
#include "QRTinternal.h"
#include "RTBytes.h"
#include "RTTestSetup.h"
#include "RTTestWaits.h"

using namespace rtfake;

extern "C" {
// Declares both bindings of one function; IDL's returns int and PV-WAVE's long. The uses must stay
// inside the extern "C" block, or the names would be mangled and not link.
#define BIND_DECL(name)                  \
  int Idl##name(int argc, void* argv[]); \
  long Pvw##name(int argc, void* argv[]);
BIND_DECL(QRTStart)
BIND_DECL(QRTEnd)
BIND_DECL(QRTCameraStart)
BIND_DECL(QRTCameraEnd)
BIND_DECL(QRTOpen)
BIND_DECL(QRTCameraOpen)
BIND_DECL(QRTClose)
BIND_DECL(QRTCameraClose)
BIND_DECL(QRTSetInf)
BIND_DECL(QRTCameraSetInf)
BIND_DECL(QRTGetChannelParam)
BIND_DECL(QRTCameraGetChannelParam)
BIND_DECL(QRTGetChParam)
BIND_DECL(QRTGetChannelData)
BIND_DECL(QRTCameraGetChannelData)
BIND_DECL(QRTYUVCameraGetChannelData)
}

namespace {
// One QRT function with its two bindings and the argument counts they accept.
struct Pair {
  const char* name;
  int (*idl)(int, void**);
  long (*pvw)(int, void**);
  std::vector<int> counts;
};
// Builds the text and both function names from one word: PAIR(QRTOpen, 6, 7) becomes "QRTOpen",
// IdlQRTOpen, PvwQRTOpen and the counts {6, 7}.
#define PAIR(name, ...)                          \
  Pair {                                         \
#name, Idl##name, Pvw##name, { __VA_ARGS__ } \
  }
}  // namespace

TEST(QrtBindings, WrongArgumentCountGives15) {
  const Pair pairs[] = {
      PAIR(QRTStart, 0),
      PAIR(QRTEnd, 0),
      PAIR(QRTCameraStart, 0),
      PAIR(QRTCameraEnd, 0),
      PAIR(QRTOpen, 6, 7),
      PAIR(QRTCameraOpen, 6, 7),
      PAIR(QRTClose, 1),
      PAIR(QRTCameraClose, 1),
      PAIR(QRTSetInf, 2),
      PAIR(QRTCameraSetInf, 2),
      PAIR(QRTGetChannelParam, 6),
      PAIR(QRTCameraGetChannelParam, 8),
      PAIR(QRTGetChParam, 3),
      PAIR(QRTGetChannelData, 9),
      PAIR(QRTCameraGetChannelData, 9),
      PAIR(QRTYUVCameraGetChannelData, 9, 10),
  };
  // Gives each argument a valid zeroed cell. Twelve of them cover the largest count tried, 11,
  // which is one more than the largest accepted.
  int64_t cells[12] = {};
  void* argv[12];
  for (int i = 0; i < 12; ++i) argv[i] = &cells[i];
  for (const Pair& p : pairs) {
    for (int n = 0; n <= 11; ++n) {
      bool accepted = false;
      for (int c : p.counts) accepted = accepted || c == n;
      // An accepted count would run the real function on these dummy cells, so it is left out.
      if (accepted) continue;
      SCOPED_TRACE(std::string(p.name) + " argc " + std::to_string(n));
      EXPECT_EQ(p.idl(n, argv), 15);
      EXPECT_EQ(p.pvw(n, argv), 15);
    }
  }
  EXPECT_EQ(IdlQRTOpen(5, argv), 15);
}

TEST(QrtBindings, OpenParamsDataAndCloseThroughBothConventions) {
  for (bool idl : {true, false}) {
    SCOPED_TRACE(idl ? "IDL" : "PV-WAVE");
    FakeRTServer s;
    // The third value is negative to show that the 16-bit output keeps its sign.
    s.script("GetCh,1", Reply::text("101,1,20,-2,100,1400\n"));
    s.script("GetParam,1,'k'", Reply::text("105,'vv'\n"));
    BlockSpec b;
    b.status = 8;
    b.shot = 77;
    b.block = 3;
    b.value1 = 5;
    b.value2 = -6;
    b.data = "payload";
    s.setData(1, {Item::data(datagram(1, 0, block(b)))});
    qrtSetServicePort(s.ctrlPort());
    RT_FerryClient_HANDLE h{};
    const char* diag = "DIAG";
    const char* server = "127.0.0.1";
    int16_t channel = 1;
    int64_t thinning = 3, udpPort = 0, packet = 1400;  // 64-bit cells: the low half counts
    void* openArgv[7] = {const_cast<char*>(diag),  &channel, &thinning, &h, &udpPort, &packet,
                         const_cast<char*>(server)};
    const char* dp = diag;
    const char* sp = server;
    // The conventions differ for strings: IDL passes the character pointer itself, PV-WAVE the
    // address of a variable holding it. The handle and the numbers are passed alike in both.
    if (!idl) {
      openArgv[0] = &dp;
      openArgv[6] = &sp;
    }
    ASSERT_EQ(idl ? IdlQRTOpen(7, openArgv) : PvwQRTOpen(7, openArgv), 0);
    ASSERT_TRUE(s.waitLines(2, kLongWaitMs));
    // The 3 shows that thinning was read correctly from its 64-bit cell.
    EXPECT_EQ(masked(s.lines())[1], "SetCh,1,3");
    // channel values: first, then four, the second of them 16-bit
    int64_t c[6] = {-1, -1, -1, -1, -1, -1};
    // Slot 0 of the cells stays unused so that c[i] matches argument i.
    void* pArgv[6] = {&h, &c[1], &c[2], &c[3], &c[4], &c[5]};
    ASSERT_EQ(idl ? IdlQRTGetChannelParam(6, pArgv) : PvwQRTGetChannelParam(6, pArgv), 0);
    if (idl) {
      EXPECT_EQ(int32_t(c[1]), 1);
      EXPECT_EQ(int32_t(c[2]), 20);
      EXPECT_EQ(int16_t(c[3]), -2);
      EXPECT_EQ(int32_t(c[4]), 100);
      EXPECT_EQ(c[1] >> 32, -1);  // an int32 cell: the upper half is not touched
    } else {
      // PV-WAVE outputs are long, so the whole 64-bit cell must equal the value. Starting from -1,
      // a write of only the lower half would leave the upper bits set and fail here.
      EXPECT_EQ(std::vector<int64_t>({c[1], c[2], c[4], c[5]}),
                std::vector<int64_t>({1, 20, 100, 1400}));
      EXPECT_EQ(int16_t(c[3]), -2);
    }
    const char* key = "k";
    const char* kp = key;
    char value[4096] = {};
    // The key follows the string convention of each language, but the output buffer is passed
    // directly in both.
    void* kArgv[3] = {&h, idl ? static_cast<void*>(const_cast<char*>(key)) : &kp, value};
    EXPECT_EQ(idl ? IdlQRTGetChParam(3, kArgv) : PvwQRTGetChParam(3, kArgv), 0);
    EXPECT_STREQ(value, "vv");
    int64_t o[9] = {};
    char data[128] = {};
    // The cells are numbered like the arguments again; argument 7 is the data buffer, so o[7]
    // stays unused. Arguments 5 and 6 are full 64-bit values in both conventions, while the others
    // checked are compared by their low 32 bits.
    void* dArgv[9] = {&h, &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], data, &o[8]};
    ASSERT_EQ(idl ? IdlQRTGetChannelData(9, dArgv) : PvwQRTGetChannelData(9, dArgv), 0);
    EXPECT_EQ(int32_t(o[1]), 8);
    EXPECT_EQ(int32_t(o[2]), 77);
    EXPECT_EQ(int32_t(o[4]), 3);
    EXPECT_EQ(o[5], 5);
    EXPECT_EQ(o[6], -6);
    EXPECT_EQ(int32_t(o[8]), 7);
    EXPECT_EQ(std::string(data, 7), "payload");
    void* cArgv[1] = {&h};
    EXPECT_EQ(idl ? IdlQRTClose(1, cArgv) : PvwQRTClose(1, cArgv), 0);
    // after the close: 10, and the outputs are written anyway (status -1, length 0)
    o[1] = 5;
    o[8] = 5;
    EXPECT_EQ(idl ? IdlQRTGetChannelData(9, dArgv) : PvwQRTGetChannelData(9, dArgv), 10);
    // The close has emptied the caller's own handle, since the binding gets its address, so a
    // second close through the camera form also finds it closed.
    EXPECT_EQ(idl ? IdlQRTCameraClose(1, cArgv) : PvwQRTCameraClose(1, cArgv), 10);
  }
  EXPECT_EQ(IdlQRTStart(0, nullptr) + PvwQRTCameraEnd(0, nullptr), 0);
}
