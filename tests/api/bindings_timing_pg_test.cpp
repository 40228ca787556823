// The timing bindings against the fixture shot 123456 of the index database (V1): each
// form's widths compared with the C calls on the same rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CClientEnvironment.h"
#include "DefaultSettingsPath.h"
#include "CParamSet.h"
#include "DTSlegacy.h"
#include "DTSmodules.h"
#include "CretrieveDescriptor.h"
#include "DTSretrieve.h"
#include "bind_cells.h"
#include "bind_entries.h"
#include "pg_fixture.h"
#include "voridevedoz.h"

namespace {

// Runs the IDL, PV-WAVE and LabVIEW forms of the timing calls and compares their codes and outputs
// with the C functions. In most tests the C call gives the reference, then a fresh Cells object is
// filled, handed over as an argument count and c.argv(), and read back through its cells or the
// buffers bound to them. Widths are checked on whole 64-bit cells: kHigh marks an upper half that
// a 32-bit store leaves in place. The fixture must set the settings path, protocol V1 and the
// server name before a test makes its first call.
constexpr uint64_t kHigh = kCellHigh;

// The common head of the time-axis calls: texts 0-8, clock value 9, count 10 (32 or 64
// bits), shot 11, sub-shot 12, texts 13-16.
void axisHead(Cells& c, const std::string& server, bool count32) {
  // Cells 0 to 8 repeat the literals of axis() in the same order. Change both together, or the
  // binding and the C call would ask for different rows.
  const char* texts[] = {server.c_str(), "VME",      "DTS1.lab", "DMOD0", "Trg1",
                         "VME",          "DTS1.lab", "DMOD0",    "Dvd2"};
  for (int i = 0; i < 9; ++i) c.text(i, texts[i]);
  c.in32(9, 0);
  // The width belongs to the form under test. An in32 cell keeps kHigh above its value, so a
  // binding that read all 64 bits of it would not see 3.
  if (count32)
    c.in32(10, 3);
  else
    c.in64(10, 3);
  c.in32(11, 123456);
  c.in16(12, 1);
  c.text(13, "External");
  c.text(14, "");
  c.text(15, "2");
  c.text(16, "10");
}

class TimingBindings : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. VDZ_SOURCE_DIR has to be a string literal,
  // because it is joined to the path by literal concatenation.
  static void SetUpTestSuite() {
    vdz::setDefaultIniPath(VDZ_SOURCE_DIR "/etc/client.ini");
    setRetrieveProtocolV1();
  }
  // A fatal failure in SetUp keeps GoogleTest from running the test body. Without a database host
  // each test therefore fails here, and no call goes out with the bare server name "/TKV".
  void SetUp() override {
    ASSERT_FALSE(vdz_test::pgHost().empty());
    server_ = vdz_test::pgHost() + "/TKV";
  }
  // The C call with the same axis inputs.
  int axis(long total, const char* type, const char* mode, const char* edge, int delay,
           double* times, double* cycle, double* trig, double* s0, long* adj) {
    // The C call takes the clock value by address. The 0 matches cell 9 of axisHead, and whatever
    // the call leaves in the variable is dropped.
    int clock = 0;
    // The single edge argument fills both edge positions, so a cell version has to give the same
    // edge twice. The constant 1 after the delay corresponds to cell 23 of the time-array binding.
    return retrieveGetDTStimeArray(server_.c_str(), "VME", "DTS1.lab", "DMOD0", "Trg1", "VME",
                                   "DTS1.lab", "DMOD0", "Dvd2", &clock, 3, 123456, 1, "External",
                                   "", "2", "10", total, type, mode, edge, edge, delay, 1, times,
                                   cycle, trig, s0, adj);
  }
  std::string server_;
};

// The C result is the reference whatever its code is: rc is compared with want, not with 0, so a
// channel for which the query fails must fail in the same way through both bindings.
TEST_F(TimingBindings, LinkQueryStoresIntOutputsAt64BitsInPvWave) {
  for (short ch : {2, 9, 11}) {
    SCOPED_TRACE(ch);
    // clkModule and bClk both start as "keep". If the call leaves this text alone, the comparison
    // still works on two equal, terminated strings.
    char kind[32], host[32], module[32], source[32], clkModule[32] = "keep";
    short trig = -1, clk = -1;
    int cv = -1, sampling = -1, pre = -1, interval = -1, hostId = -1;
    const int want = retrieveGetDTSinfox("TimingDiag", 123456, 1, ch, ch, server_.c_str(), kind,
                                         host, module, &trig, &clk, &cv, &sampling, source, &pre,
                                         &interval, &hostId, clkModule);
    const int ints[] = {cv, sampling, pre, interval, hostId};
    // ints[k] belongs in cell cells[k]. Cell 13 is skipped because it holds the source text, and
    // the two shorts sit in cells 9 and 10.
    const int cells[] = {11, 12, 14, 15, 16};
    for (bool pvw : {false, true}) {
      SCOPED_TRACE(pvw ? "PV-WAVE" : "IDL");
      Cells c(pvw);
      char bKind[32], bHost[32], bModule[32], bSource[32], bClk[32] = "keep";
      c.text(0, "TimingDiag");
      c.in32(1, 123456);
      c.in16(2, 1);
      c.in16(3, ch);
      c.in16(4, ch);
      c.text(5, server_.c_str());
      c.text(6, bKind);
      c.text(7, bHost);
      c.text(8, bModule);
      c.text(13, bSource);
      c.text(17, bClk);
      const long rc =
          pvw ? PvwRetrieveGetDTSinfox(18, c.argv()) : IdlRetrieveGetDTSinfox(18, c.argv());
      EXPECT_EQ(rc, want);
      EXPECT_STREQ(bKind, kind);
      EXPECT_STREQ(bHost, host);
      EXPECT_STREQ(bModule, module);
      EXPECT_STREQ(bSource, source);
      EXPECT_STREQ(bClk, clkModule);
      // Only the low 16 bits are compared, so these two checks say nothing about what a form
      // stores above a short.
      EXPECT_EQ(int16_t(c[9]), trig);
      EXPECT_EQ(int16_t(c[10]), clk);
      for (int k = 0; k < 5; ++k) {
        // For a value of -1 the PV-WAVE cell must be sign-extended to 64 one bits, while the IDL
        // cell must be kHigh with 0xFFFFFFFF below it. The cast through uint32_t keeps the sign
        // from spreading into the upper half.
        const uint64_t expected = pvw ? uint64_t(int64_t(ints[k])) : kHigh | uint32_t(ints[k]);
        EXPECT_EQ(c[cells[k]], expected) << "cell " << cells[k];
      }
    }
  }
}

// The three forms have 23 cells and none for the type, mode, edges or delay, so the reference call
// passes empty texts and 0 for those. Each form is run with a total of 0 and of 8.
TEST_F(TimingBindings, TimeAxisBindingsReadCountAndTotalInTheirForms) {
  struct Case {
    const char* name;
    bool pvw;
    std::function<long(int, void**)> call;
    // count32 selects a 32-bit count in cell 10. totalAsText selects a decimal string in cell 17
    // instead of a 64-bit integer. Mixing them up for a form would make it read a number as a
    // pointer or the reverse.
    bool count32, totalAsText;
  } cases[] = {
      {"IdlRetrieveGetDTSdatax2", false, IdlRetrieveGetDTSdatax2, true, true},
      {"IdlRetrieveGetDTSdatax2Ex", false, IdlRetrieveGetDTSdatax2Ex, false, false},
      {"PvwRetrieveGetDTSdatax2", true, PvwRetrieveGetDTSdatax2, false, true},
  };
  for (long total : {0L, 8L}) {
    double want[3] = {}, wantCycle = 0, wantTrig = 0, s0 = 0;
    long adj = 0;
    ASSERT_EQ(axis(total, "", "", "", 0, want, &wantCycle, &wantTrig, &s0, &adj), 0);
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.name) + " total " + std::to_string(total));
      Cells c(k.pvw);
      axisHead(c, server_, k.count32);
      // Kept in a named string so that the pointer given to the cell stays valid until the call
      // has returned.
      const std::string totalText = std::to_string(total);
      if (k.totalAsText)
        c.text(17, totalText.c_str());
      else
        c.in64(17, total);
      c.in16(18, 1);
      c.in32(19, 1);
      // The fourth entry lies behind the requested count of 3. It must still be -1 afterwards,
      // which shows a write past the end; the memcmp covers only the first three doubles.
      double times[4] = {0, 0, 0, -1}, cycle = 0, trig = 0;
      c.buffer(20, times);
      c.buffer(21, &cycle);
      c.buffer(22, &trig);
      ASSERT_EQ(k.call(23, c.argv()), 0);
      EXPECT_EQ(std::memcmp(times, want, sizeof want), 0);
      EXPECT_EQ(times[3], -1);
      EXPECT_EQ(cycle, wantCycle);
      EXPECT_EQ(trig, wantTrig);
      // in32(9, 0) leaves kHigh with a zero lower half, so equality with kHigh checks all 64 bits
      // of the cell.
      if (k.pvw) {
        EXPECT_EQ(c[9], kHigh) << "the PV-WAVE clock value is not copied back";
      }
    }
  }
}

// Unlike the test before it, this one fills in the type, mode and edges and a delay of 2. All five
// outputs, the adjustment among them, must then equal those of the C call in both forms.
TEST_F(TimingBindings, TimeArrayBindingMatchesTheCCallAndStoresTheAdjustment) {
  double want[3] = {}, wc = 0, wt = 0, ws = 0;
  long wantAdj = 0;
  ASSERT_EQ(axis(0, "WE7271", "Finite", "Rising", 2, want, &wc, &wt, &ws, &wantAdj), 0);
  for (bool pvw : {false, true}) {
    SCOPED_TRACE(pvw ? "PV-WAVE" : "IDL");
    Cells c(pvw);
    axisHead(c, server_, false);
    // Here only the total changes its form: decimal text for PV-WAVE, a 64-bit integer for IDL.
    // The count in cell 10 is 64 bits wide for both.
    if (pvw)
      c.text(17, "0");
    else
      c.in64(17, 0);
    const char* more[] = {"WE7271", "Finite", "Rising", "Rising"};
    for (int i = 0; i < 4; ++i) c.text(18 + i, more[i]);
    c.in32(22, 2);
    c.in32(23, 1);
    double times[3] = {}, cycle = 0, trig = 0, s0 = 0;
    c.buffer(24, times);
    c.buffer(25, &cycle);
    c.buffer(26, &trig);
    c.buffer(27, &s0);
    const long rc =
        pvw ? PvwRetrieveGetDTStimeArray(29, c.argv()) : IdlRetrieveGetDTStimeArray(29, c.argv());
    ASSERT_EQ(rc, 0);
    // The doubles are compared bit for bit, without a tolerance, since the binding has to hand
    // through the very values of the C call.
    EXPECT_EQ(std::memcmp(times, want, sizeof want), 0);
    EXPECT_EQ(cycle, wc);
    EXPECT_EQ(trig, wt);
    EXPECT_EQ(s0, ws);
    // The adjustment is a long in C, so the whole cell is compared as a signed 64-bit number. A
    // store of 32 bits would leave the upper half of the fill behind and fail.
    EXPECT_EQ(int64_t(c[28]), wantAdj);
  }
}

TEST_F(TimingBindings, ParameterCountStoresFirstAndLastInEachFormsWidth) {
  short count = 0;
  // first and last carry values in as well as out. Cells 6 and 7 start with the same 1 and 8, so
  // both sides ask the same question.
  unsigned first = 1, last = 8;
  ASSERT_EQ(retrieveGetDTSParametersCount(server_.c_str(), "dts10.lab", "DMODSS0", 123457, 1,
                                          &count, &first, &last, nullptr),
            0);
  for (bool pvw : {false, true}) {
    SCOPED_TRACE(pvw ? "PV-WAVE" : "IDL");
    Cells c(pvw);
    c.text(0, server_.c_str());
    c.text(1, "dts10.lab");
    c.text(2, "DMODSS0");
    c.in32(3, 123457);
    c.in32(4, 1);
    c.in32(6, 1);
    c.in32(7, 8);
    const long rc = pvw ? PvwRetrieveGetDTSParametersCount(8, c.argv())
                        : IdlRetrieveGetDTSParametersCount(8, c.argv());
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(int16_t(c[5]), count);
    // These outputs are unsigned. For a first of 1, PV-WAVE must give exactly 1 and IDL kHigh | 1.
    // As in32 put kHigh into the cell beforehand, the zero upper half shows that PV-WAVE stored
    // the full width.
    EXPECT_EQ(c[6], (pvw ? 0 : kHigh) | first);
    EXPECT_EQ(c[7], (pvw ? 0 : kHigh) | last);
  }
}

TEST_F(TimingBindings, ModuleParametersAsBlocksInIdlAndPointerArraysInPvWave) {
  constexpr int N = 40;
  // Each block has N slots of fixed width: name i starts at i * 64 and value i at i * 128, so name
  // 2 starts at byte 128.
  std::vector<char> names(N * 64, 'x'), values(N * 128, 'x');
  std::vector<int> types(N, -1);
  ASSERT_EQ(retrieveGetDTSParameters2(server_.c_str(), "DTS1.lab", "DMOD0", 123456, 1, 5, N,
                                      names.data(), values.data(), types.data()),
            0);
  // Cells 0 to 6 are common to both forms. What follows from cell 7 on depends on the form and the
  // argument count, so each caller binds it itself.
  auto head = [&](Cells& c, const char* module) {
    c.text(0, server_.c_str());
    c.text(1, "DTS1.lab");
    c.text(2, module);
    c.in32(3, 123456);
    c.in32(4, 1);
    c.in32(5, 5);
    c.in32(6, N);
  };
  {
    SCOPED_TRACE("IDL");
    // The reference blocks were filled with 'x' and these with 'y'. They can only compare equal if
    // both calls write every byte, including the padding and the slots behind the last parameter.
    std::vector<char> bNames(N * 64, 'y'), bValues(N * 128, 'y');
    std::vector<int> bTypes(N, -1);
    Cells c(false);
    head(c, "DMOD0");
    c.buffer(7, bNames.data());
    c.buffer(8, bValues.data());
    c.buffer(9, bTypes.data());
    ASSERT_EQ(IdlRetrieveGetDTSParameters(10, c.argv()), 0);
    EXPECT_EQ(bNames, names);
    EXPECT_EQ(bValues, values);
    EXPECT_EQ(bTypes, types);
  }
  {
    SCOPED_TRACE("PV-WAVE");
    // PV-WAVE gets an array of pointers, one per string, instead of one block. n and v own the
    // storage, so they must not be resized while np and vp point into them.
    std::vector<std::vector<char>> n(N, std::vector<char>(64)), v(N, std::vector<char>(128));
    std::vector<char*> np, vp;
    for (int i = 0; i < N; ++i) {
      np.push_back(n[size_t(i)].data());
      vp.push_back(v[size_t(i)].data());
    }
    // PV-WAVE takes the types as 64-bit integers. The extra element keeps -7 unless the call
    // writes more than N of them.
    std::vector<int64_t> wide(N + 1, -7);
    Cells c(true);
    head(c, "DMOD0");
    c.buffer(7, np.data());
    c.buffer(8, vp.data());
    c.buffer(9, wide.data());
    ASSERT_EQ(PvwRetrieveGetDTSParameters(10, c.argv()), 0);
    for (int i = 0; i < N; ++i) {
      SCOPED_TRACE(i);
      EXPECT_STREQ(np[size_t(i)], &names[size_t(i) * 64]);
      EXPECT_STREQ(vp[size_t(i)], &values[size_t(i) * 128]);
      EXPECT_EQ(wide[size_t(i)], types[size_t(i)]);
    }
    EXPECT_EQ(wide[N], -7);

    // Given widths (twelve arguments), and a module without table rows.
    Cells s(true);
    head(s, "DMOD0");
    s.buffer(7, np.data());
    // With twelve arguments each width follows its pointer array, which moves the values to cell 9
    // and the types to cell 11. A width of 5 counts the terminator, so four characters remain and
    // name 1 reads "SubS", although its buffer held the text of the previous call.
    s.in32(8, 5);
    s.buffer(9, vp.data());
    s.in32(10, 4);
    s.buffer(11, wide.data());
    ASSERT_EQ(PvwRetrieveGetDTSParameters(12, s.argv()), 0);
    EXPECT_STREQ(np[1], "SubS");
    Cells none(true);
    head(none, "NOPE");
    none.buffer(7, np.data());
    none.buffer(8, vp.data());
    none.buffer(9, wide.data());
    // A module without rows has to be reported as -60, not as success with no parameters. The
    // buffers are reused here because their contents are not looked at again.
    EXPECT_EQ(PvwRetrieveGetDTSParameters(10, none.argv()), -60L);
    Cells noneIdl(false);
    head(noneIdl, "NOPE");
    noneIdl.buffer(7, names.data());
    noneIdl.buffer(8, values.data());
    noneIdl.buffer(9, types.data());
    EXPECT_EQ(IdlRetrieveGetDTSParameters(10, noneIdl.argv()), -60);
  }
}

// Two calls share this loop. The link query keeps the 32-bit and 64-bit split between IDL and
// PV-WAVE, whereas the last channel is stored over the full cell in both.
TEST_F(TimingBindings, LegacyLinkQueryAndLastChannelInEachFormsWidth) {
  char kind[32] = "keep", host[32], module[32], source[32];
  short trig = -1, clk = -1;
  int cv = -1, sampling = -1;
  const int want =
      retrieveGetDTSInfo("TimingDiag", 123456, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, kind, host, module, &trig, &clk, &cv,
                         &sampling, server_.c_str(), 2, 2, source);
  unsigned last = 0;
  const int wantLast = retrieveGetDTSLastChannel("TimingDiag", 50000, 1, server_.c_str(), &last, 0);
  ASSERT_EQ(wantLast, 0);
  for (bool pvw : {false, true}) {
    SCOPED_TRACE(pvw ? "PV-WAVE" : "IDL");
    Cells c(pvw);
    char bKind[32] = "keep", bHost[32], bModule[32], bSource[32];
    c.text(0, "TimingDiag");
    c.text(1, server_.c_str());
    c.in32(2, 123456);
    c.in16(3, 1);
    // Nine null pointers, matching the nine nullptr arguments of the C call. The bindings have to
    // pass these unused outputs on without writing to them.
    for (int i = 4; i <= 12; ++i) c.buffer(i, nullptr);
    c.text(13, bKind);
    c.text(14, bHost);
    c.text(15, bModule);
    c.in16(20, 2);
    c.in16(21, 2);
    c.text(22, bSource);
    const long rc = pvw ? PvwRetrieveGetDTSInfo(23, c.argv()) : IdlRetrieveGetDTSInfo(23, c.argv());
    EXPECT_EQ(rc, want);
    EXPECT_STREQ(bKind, kind);
    EXPECT_STREQ(bModule, module);
    EXPECT_EQ(int16_t(c[16]), trig);
    EXPECT_EQ(c[18], pvw ? uint64_t(int64_t(cv)) : kHigh | uint32_t(cv));
    EXPECT_EQ(c[19], pvw ? uint64_t(int64_t(sampling)) : kHigh | uint32_t(sampling));

    Cells l(pvw);
    l.text(0, "TimingDiag");
    l.text(1, server_.c_str());
    l.in32(2, 50000);
    l.in16(3, 1);
    const long lr =
        pvw ? PvwRetrieveGetDTSLastChannel(5, l.argv()) : IdlRetrieveGetDTSLastChannel(5, l.argv());
    EXPECT_EQ(lr, 0);
    // The comparison has no kHigh even for IDL: a store of only 32 bits would fail here, unlike in
    // cells 18 and 19.
    EXPECT_EQ(l[4], uint64_t(last)) << "the last channel as a 64-bit integer";
    Cells w(pvw);
    // The form takes five arguments, and no input cell is filled here. The call must answer -2 and
    // still set the output cell to zero.
    EXPECT_EQ(
        pvw ? PvwRetrieveGetDTSLastChannel(6, w.argv()) : IdlRetrieveGetDTSLastChannel(6, w.argv()),
        -2);
    EXPECT_EQ(w[4], 0u) << "a wrong count clears the output";
  }
}

TEST_F(TimingBindings, ParameterListBindingMatchesTheCCall) {
  // Names and values alternate, separated by commas, and the list ends with a comma.
  const std::string list =
      "Shot,123,SubShot,2,DTSsource,VME,DTShostID,dts1,DTSmoduleID,DMOD0,DTStriggerChannel,T1,"
      "DTSClockChannel,Dvd2,DTSuserDefinedClock,100,Resolution(bit),24,ModuleType,CPS412,"
      "DataLength(byte),300,";
  unsigned shot = 0;
  unsigned short sub = 0;
  char t[12][64] = {};
  int cv = -1, samples = -1;
  ASSERT_EQ(
      retrieveGetDTSInfoFromParams(0, list.c_str(), &shot, &sub, t[0], t[1], t[2], t[3], t[4], t[5],
                                   t[6], t[7], &cv, &samples, nullptr, t[8], t[9], t[10], t[11]),
      0);
  for (bool pvw : {false, true}) {
    SCOPED_TRACE(pvw ? "PV-WAVE" : "IDL");
    Cells c(pvw);
    char b[12][64] = {};
    c.buffer(0, nullptr);
    c.text(2, list.c_str());
    c[3] = c[4] = 0;
    // Texts 0 to 7 go to cells 5 to 12. Cells 13 and 14 hold the two integers, so from text 8 on
    // the offset is 7: text 8 goes to cell 15 and text 11 to cell 18.
    for (int i = 0; i < 8; ++i) c.text(5 + i, b[i]);
    for (int i = 8; i < 12; ++i) c.text(7 + i, b[i]);
    const long rc = pvw ? PvwRetrieveGetDTSInfoFromParams(19, c.argv())
                        : IdlRetrieveGetDTSInfoFromParams(19, c.argv());
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(uint32_t(c[3]), shot);
    EXPECT_EQ(uint16_t(c[4]), sub);
    for (int i = 0; i < 12; ++i) EXPECT_STREQ(b[i], t[i]) << "text " << i;
    EXPECT_EQ(c[13], pvw ? uint64_t(int64_t(cv)) : kHigh | uint32_t(cv));
    EXPECT_EQ(c[14], pvw ? uint64_t(int64_t(samples)) : kHigh | uint32_t(samples));
  }
}

TEST_F(TimingBindings, LabViewLinesNeedRoomForTheirTerminator) {
  CParamSet set;
  ASSERT_EQ(getDTSParameters(server_.c_str(), "DTS1.lab", "DMOD0", 123456, 1, 5, set), 0);
  std::string lines;
  // The expected text is one line per parameter, each closed by a newline, the last one included.
  for (int i = 0; i < set.GetParamCount(); ++i)
    lines += std::string(set.RetrieveParamString(i)) + "\n";
  std::vector<char> text(lines.size() + 1, 'x');
  int count = -1;
  // The size passed equals the text without its terminator. For 100 characters of lines, 100 is
  // refused with -12 and 101 is enough.
  EXPECT_EQ(LvGetDTSParameters(server_.c_str(), "DTS1.lab", "DMOD0", 123456, 1, 5, text.data(),
                               int(lines.size()), &count),
            -12);
  // A refusal leaves the count as it was, so a caller cannot take it from the failed call.
  EXPECT_EQ(count, -1);
  ASSERT_EQ(LvGetDTSParameters(server_.c_str(), "DTS1.lab", "DMOD0", 123456, 1, 5, text.data(),
                               int(text.size()), &count),
            0);
  EXPECT_EQ(std::string(text.data()), lines);
  EXPECT_EQ(count, set.GetParamCount());
  count = -1;
  // A null buffer with size 0 asks for the count alone and succeeds, unlike a real buffer that is
  // too small.
  EXPECT_EQ(
      LvGetDTSParameters(server_.c_str(), "DTS1.lab", "DMOD0", 123456, 1, 5, nullptr, 0, &count),
      0);
  EXPECT_EQ(count, set.GetParamCount());
  EXPECT_EQ(LvGetDTSParameters(server_.c_str(), "DTS1.lab", "NOPE", 123456, 1, 5, text.data(),
                               int(text.size()), &count),
            -60);
}

}  // namespace
