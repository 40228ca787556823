// The binding conventions without a server: the adapter's widths and text indirection,
// argument-count checks and what a wrong count clears, and the bindings that need no open
// retrieval.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bind_args.h"
#include "bind_cells.h"
#include "bind_entries.h"
#include "voridevedoz.h"

namespace {

using vdz_bind::Args;
using vdz_bind::Form;

// The pattern an untouched cell holds. A cell still equal to it was never written, and a high half
// still reading 0x77777777 shows that an output stored only 32 bits.
constexpr uint64_t kFill = kCellFill;

// One cell is read through each accessor in each form. The 16-bit and 32-bit reads agree
// everywhere, since the low bits 0xFFFE and 0xFFFFFFFE are both -2. Sizes and 64-bit counts
// differ: Idl takes the low half alone, giving 4294967294 unsigned or -2 signed, while IdlEx and
// Pvw take all 64 bits.
TEST(BindingAdapter, ReadsInputsAtTheWidthOfEachForm) {
  Cells c;
  c.v[0] = 0xAAAAAAAAFFFFFFFEull;  // low half -2, high half set
  struct Case {
    Form form;
    uint64_t size;
    int64_t count;
  } cases[] = {
      {Form::Idl, 0xFFFFFFFEull, -2},
      {Form::IdlEx, 0xAAAAAAAAFFFFFFFEull, int64_t(0xAAAAAAAAFFFFFFFEull)},
      {Form::Pvw, 0xAAAAAAAAFFFFFFFEull, int64_t(0xAAAAAAAAFFFFFFFEull)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(int(k.form));
    Args a(k.form, 1, c.argv());
    EXPECT_EQ(a.i16(0), -2);
    EXPECT_EQ(a.i32(0), -2);
    EXPECT_EQ(a.u32(0), 0xFFFFFFFEu);
    EXPECT_EQ(a.size(0), k.size);
    EXPECT_EQ(a.count64(0), k.count);
    // The adapter was built with a count of 1, so index 1 is out of range. Numbers must then read
    // as 0 and text as null, without touching the argument vector.
    EXPECT_EQ(a.i32(1), 0) << "a cell beyond the count reads as 0";
    EXPECT_EQ(a.text(1), nullptr);
  }
}

// Each form writes into prefilled cells, so the expected values show both what was stored and how
// many bytes were touched. The IDL forms store 32-bit integers and leave the high half alone; Pvw
// widens to 64 bits, by sign for setInt and with zeros for setUInt.
TEST(BindingAdapter, WritesOutputsAtTheWidthOfEachForm) {
  struct Case {
    Form form;
    uint64_t asInt, asUInt, asLength;
  } cases[] = {
      {Form::Idl, 0x77777777FFFFFFFEull, 0x77777777FFFFFFFEull, 0x7777777700000005ull},
      {Form::IdlEx, 0x77777777FFFFFFFEull, 0x77777777FFFFFFFEull, 0x0000000200000005ull},
      {Form::Pvw, 0xFFFFFFFFFFFFFFFEull, 0x00000000FFFFFFFEull, 0x0000000200000005ull},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(int(k.form));
    Cells c;
    Args a(k.form, 4, c.argv());
    a.setInt(0, -2);
    a.setUInt(1, 0xFFFFFFFEu);
    // The value is 0x0000000200000005, too large for 32 bits. Idl keeps the low half, 5, under the
    // old fill, while IdlEx and Pvw store it whole.
    a.setLength(2, (int64_t(2) << 32) + 5);
    // Two bytes are written in every form, so the other six keep the fill even for Pvw, which
    // widens its 32-bit integers.
    a.set16(3, -1);
    a.setInt(4, 0);  // beyond the count: not written
    EXPECT_EQ(c.v[0], k.asInt);
    EXPECT_EQ(c.v[1], k.asUInt);
    EXPECT_EQ(c.v[2], k.asLength);
    EXPECT_EQ(c.v[3], 0x777777777777FFFFull);
    EXPECT_EQ(c.v[4], kFill);
  }
}

// In both IDL forms the argument is the address of the characters. In Pvw it is the address of a
// variable holding that address, so one more load is needed. The checks compare pointers, not
// contents: the adapter has to hand back the caller's own buffer.
TEST(BindingAdapter, TextCellsPointToTheTextInIdlAndToATextPointerInPvWave) {
  char text[] = "Magnetics";
  const char* indirect = text;
  void* idl[] = {text};
  void* pvw[] = {&indirect};
  EXPECT_EQ(Args(Form::Idl, 1, idl).text(0), text);
  EXPECT_EQ(Args(Form::IdlEx, 1, idl).text(0), text);
  EXPECT_EQ(Args(Form::Pvw, 1, pvw).text(0), text);
  // A null argument has to be caught before the extra load, otherwise the Pvw form would
  // dereference it.
  void* none[] = {nullptr};
  EXPECT_EQ(Args(Form::Pvw, 1, none).text(0), nullptr);
}

using Binding = std::function<long(int, void**)>;

// One binding with the counts it must refuse and the value it must then return. Binding returns
// long, so entry points with a narrower integer result are widened with their sign and fit the
// same table.
struct CountCase {
  const char* name;
  Binding call;
  std::vector<int> wrongCounts;
  long result;
};

// The expected -2 differs from the -3 that BindingHandles gets for a descriptor that was never
// opened, so it shows that the count was rejected before the handle was looked at.
TEST(BindingCounts, WrongArgumentCountsAreRefusedBeforeAnyCall) {
  // The lists hold counts around the accepted ones, not every wrong count. IdlRetrieveOpen, for
  // example, skips 4 and 7, which BindingOpen uses as valid counts. The two Pvw image conversions
  // answer -1 where their IDL twins answer -2.
  const CountCase cases[] = {
      {"IdlRetrieveOpen", IdlRetrieveOpen, {0, 3, 6, 8}, -2},
      {"PvwRetrieveOpen", PvwRetrieveOpen, {3, 6, 8}, -2},
      {"IdlRetrieveOpenDirect", IdlRetrieveOpenDirect, {5, 8}, -2},
      {"PvwRetrieveOpenDirect", PvwRetrieveOpenDirect, {5, 8}, -2},
      {"IdlRetrieveClose", IdlRetrieveClose, {0, 3}, -2},
      {"PvwRetrieveClose", PvwRetrieveClose, {0, 3}, -2},
      {"IdlRetrieveChangeSite", IdlRetrieveChangeSite, {0, 3}, -2},
      {"PvwRetrieveChangeSite3", PvwRetrieveChangeSite3, {4, 6}, -2},
      {"IdlChannelDecode", IdlChannelDecode, {1, 4}, -2},
      {"PvwChannelDecode2", PvwChannelDecode2, {1, 4}, -2},
      {"IdlRetrieveShotInfo", IdlRetrieveShotInfo, {11, 13}, -2},
      {"PvwRetrieveShotInfo", PvwRetrieveShotInfo, {11, 13}, -2},
      {"IdlRetrieveRealShotNumber", IdlRetrieveRealShotNumber, {2, 4}, -2},
      {"IdlRetrieveChParam", IdlRetrieveChParam, {5, 7, 9}, -2},
      {"IdlRetrieveChParam_s", IdlRetrieveChParam_s, {6, 9}, -2},
      {"PvwRetrieveChParams", PvwRetrieveChParams, {4, 7}, -2},
      {"PvwRetrieveChParams_s", PvwRetrieveChParams_s, {6, 9}, -2},
      {"IdlRetrieveChInfo", IdlRetrieveChInfo, {11, 14}, -2},
      {"IdlRetrieveChInfoEx", IdlRetrieveChInfoEx, {11, 14}, -2},
      {"PvwRetrieveChInfo", PvwRetrieveChInfo, {11, 14}, -2},
      {"IdlRetrieveChData", IdlRetrieveChData, {4, 6}, -2},
      {"IdlRetrieveChDataEx", IdlRetrieveChDataEx, {4, 6}, -2},
      {"PvwRetrieveChData", PvwRetrieveChData, {4, 7}, -2},
      {"IdlIndexNoClosing", IdlIndexNoClosing, {0, 2}, -2},
      {"PvwIndexNoClosing", PvwIndexNoClosing, {0, 2}, -2},
      {"IdlRetrieveGetDTSinfox", IdlRetrieveGetDTSinfox, {17, 19}, -2},
      {"PvwRetrieveGetDTSinfox", PvwRetrieveGetDTSinfox, {17, 19}, -2},
      {"IdlRetrieveGetDTSdatax2", IdlRetrieveGetDTSdatax2, {22, 24}, -2},
      {"IdlRetrieveGetDTSdatax2Ex", IdlRetrieveGetDTSdatax2Ex, {22, 24}, -2},
      {"PvwRetrieveGetDTSdatax2", PvwRetrieveGetDTSdatax2, {22, 24}, -2},
      {"IdlRetrieveGetDTStimeArray", IdlRetrieveGetDTStimeArray, {28, 30}, -2},
      {"IdlRetrieveGetDTSParametersCount", IdlRetrieveGetDTSParametersCount, {7, 9}, -2},
      {"PvwRetrieveGetDTSParametersCount", PvwRetrieveGetDTSParametersCount, {7, 9}, -2},
      {"IdlRetrieveGetDTSParameters", IdlRetrieveGetDTSParameters, {9, 11, 13}, -2},
      {"PvwRetrieveGetDTSParameters", PvwRetrieveGetDTSParameters, {9, 11, 13}, -2},
      {"IdlRetrieveGetDTSInfoFromParams", IdlRetrieveGetDTSInfoFromParams, {18, 20}, -2},
      {"PvwRetrieveGetDTSInfoFromParams", PvwRetrieveGetDTSInfoFromParams, {18, 20}, -2},
      {"IdlRetrieveGetDTSInfo", IdlRetrieveGetDTSInfo, {22, 24}, -2},
      {"PvwRetrieveGetDTSInfo", PvwRetrieveGetDTSInfo, {22, 24}, -2},
      {"IdlRetrieveFrameInfo", IdlRetrieveFrameInfo, {6, 9}, -2},
      {"IdlRetrieveFrameInfoEx", IdlRetrieveFrameInfoEx, {6, 9}, -2},
      {"PvwRetrieveFrameInfo", PvwRetrieveFrameInfo, {6, 9}, -2},
      {"IdlRetrieveFrameData", IdlRetrieveFrameData, {5, 7}, -2},
      {"PvwRetrieveFrameData", PvwRetrieveFrameData, {5, 8}, -2},
      {"IdlRetrieveTimeData", IdlRetrieveTimeData, {5, 7}, -2},
      {"PvwRetrieveTimeData", PvwRetrieveTimeData, {5, 7}, -2},
      {"IdlRetrieveTimeInfo", IdlRetrieveTimeInfo, {16, 18, 19}, -2},
      {"IdlRetrieveTimeInfoEx", IdlRetrieveTimeInfoEx, {16, 19}, -2},
      {"PvwRetrieveTimeInfo", PvwRetrieveTimeInfo, {16, 19}, -2},
      {"IdlRetrieveRetrieveNoEx", IdlRetrieveRetrieveNoEx, {3, 5}, -2},
      {"PvwRetrieveRetrieveNo", PvwRetrieveRetrieveNo, {3, 5}, -2},
      {"IdlRetrieveChDTSparameters", IdlRetrieveChDTSparameters, {21, 23, 29}, -2},
      {"IdlRetrieveChDTSparametersEx", IdlRetrieveChDTSparametersEx, {21, 23, 29}, -2},
      {"IdlRetrieveGetDTSinfoFromRetrieve", IdlRetrieveGetDTSinfoFromRetrieve, {21, 23, 29}, -2},
      {"IdlRetrieveGetDTSinfoFromRetrieveEx",
       IdlRetrieveGetDTSinfoFromRetrieveEx,
       {21, 23, 30},
       -2},
      {"PvwRetrieveGetDTSinfoFromRetrieve", PvwRetrieveGetDTSinfoFromRetrieve, {21, 23, 30}, -2},
      {"IdlRetrieveCreateChannelPool", IdlRetrieveCreateChannelPool, {1, 4}, -2},
      {"PvwRetrieveCreateChannelPool", PvwRetrieveCreateChannelPool, {1, 4}, -2},
      {"IdlRetrieveChV", IdlRetrieveChV, {5, 7}, -2},
      {"IdlRetrieveChVEx", IdlRetrieveChVEx, {5, 7}, -2},
      {"PvwRetrieveChV", PvwRetrieveChV, {5, 7}, -2},
      {"IdlRetrieveChVolts", IdlRetrieveChVolts, {4, 6}, -2},
      {"PvwRetrieveChVoltsDbl", PvwRetrieveChVoltsDbl, {4, 6}, -2},
      {"IdlRetrieveChVsynthesizedNumber", IdlRetrieveChVsynthesizedNumber, {1, 3}, -2},
      {"PvwRetrieveChVsynthesizedNumber", PvwRetrieveChVsynthesizedNumber, {1, 3}, -2},
      {"IdlRGBfromYUV422", IdlRGBfromYUV422, {3, 5}, -2},
      {"PvwRGBfromYUV422", PvwRGBfromYUV422, {3, 5}, -1},
      {"IdlRGBfromYUY2", IdlRGBfromYUY2, {2, 4}, -2},
      {"PvwRGBfromYUY2", PvwRGBfromYUY2, {2, 4}, -1},
      {"PvwRetrieveGetDTStimeArray", PvwRetrieveGetDTStimeArray, {28, 30}, -2},
  };
  for (const CountCase& k : cases) {
    for (int argc : k.wrongCounts) {
      SCOPED_TRACE(std::string(k.name) + " with " + std::to_string(argc));
      // New cells for each count, so nothing written by one call can influence the next.
      Cells c;
      EXPECT_EQ(k.call(argc, c.argv()), k.result);
    }
  }
}

// Even a refused call may reset its length outputs, so a caller that ignores the result doesn't
// read a stale length. The table fixes who does so: IdlRetrieveChData and IdlRetrieveChInfo zero
// 32 bits, IdlRetrieveChDataEx zeroes all 64, and IdlRetrieveChInfoEx and the Pvw bindings leave
// the cells alone.
TEST(BindingCounts, AWrongCountClearsThePlainIdlLengthOutputs) {
  struct Case {
    const char* name;
    Binding call;
    int argc;
    // Indexes of the output cells to inspect; `after` is the full 64-bit content expected in each
    // of them.
    std::vector<int> cleared;
    uint64_t after;
  } cases[] = {
      {"IdlRetrieveChData", IdlRetrieveChData, 6, {4}, 0x7777777700000000ull},
      {"IdlRetrieveChDataEx", IdlRetrieveChDataEx, 6, {4}, 0},
      {"PvwRetrieveChData", PvwRetrieveChData, 7, {4}, kFill},
      {"IdlRetrieveChInfo", IdlRetrieveChInfo, 11, {2, 3}, 0x7777777700000000ull},
      {"IdlRetrieveChInfoEx", IdlRetrieveChInfoEx, 11, {2, 3}, kFill},
      {"PvwRetrieveChInfo", PvwRetrieveChInfo, 11, {2, 3}, kFill},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Cells c;
    EXPECT_EQ(k.call(k.argc, c.argv()), -2);
    for (int i : k.cleared) EXPECT_EQ(c.v[size_t(i)], k.after) << "cell " << i;
    // Too few cells to hold the output: nothing is written anywhere.
    Cells few;
    // With a count of 2 only cells 0 and 1 exist for the binding, while the outputs sit at 2, 3 or
    // 4. Clearing them anyway would write past the caller's arguments.
    EXPECT_EQ(k.call(2, few.argv()), -2);
    for (uint64_t x : few.v) EXPECT_EQ(x, kFill);
  }
}

// Failure looks different by return type: the release calls give 0, the version and error message
// calls give null, and the site calls give a readable text. Callers of the site bindings therefore
// can't detect a wrong count by testing for null.
TEST(BindingCounts, CountOnlyBindingsAnswerByTheirCount) {
  Cells c;
  EXPECT_EQ(IdlRetrieveRelease(0, c.argv()), 1);
  EXPECT_EQ(PvwRetrieveRelease(0, c.argv()), 1);
  EXPECT_EQ(IdlRetrieveRelease(1, c.argv()), 0);
  EXPECT_EQ(PvwRetrieveRelease(2, c.argv()), 0);
  EXPECT_NE(IdlRetrieveVersion(0, c.argv()), nullptr);
  EXPECT_EQ(IdlRetrieveVersion(1, c.argv()), nullptr);
  EXPECT_EQ(PvwRetrieveVersion(1, c.argv()), nullptr);
  EXPECT_STREQ(IdlRetrieveGetSite(3, c.argv()), "Invalid argument");
  EXPECT_STREQ(PvwRetrieveGetSite(2, c.argv()), "Invalid argument");
  EXPECT_EQ(IdlRetrieveErrorMessage(2, c.argv()), nullptr);
  // Storing -3 as 64 bits makes the low half -3 as well, so the same cell serves both forms
  // whichever width they read.
  c.put<int64_t>(0, -3);
  EXPECT_STREQ(IdlRetrieveErrorMessage(1, c.argv()), "Invalid descriptor");
  EXPECT_STREQ(PvwRetrieveErrorMessage(1, c.argv()), "Invalid descriptor");
}

// The argument counts here are valid ones, so the calls get past the count check and -4 comes from
// the sub-shot value itself. The direct opens already refuse -1; the rows for the other opens
// start at -2.
TEST(BindingOpen, SubShotArgumentsOutsideTheirRangeGiveInvalidSubShot) {
  char diag[] = "Magnetics", host[] = "127.0.0.1", path[] = "p";
  struct Case {
    const char* name;
    Binding call;
    int argc;
    // Index of the sub-shot cell: 3 for the plain opens, 4 for the direct ones.
    int subCell;
    int16_t sub;
  } cases[] = {
      {"IdlRetrieveOpen", IdlRetrieveOpen, 4, 3, -2},
      {"IdlRetrieveOpen", IdlRetrieveOpen, 7, 3, -32768},
      {"PvwRetrieveOpen", PvwRetrieveOpen, 5, 3, -2},
      {"IdlRetrieveOpenDirect", IdlRetrieveOpenDirect, 6, 4, -1},
      {"PvwRetrieveOpenDirect", PvwRetrieveOpenDirect, 7, 4, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.name) + " " + std::to_string(k.sub));
    Cells c;
    // The form is taken from the first letter of the name, so a new row must keep the Pvw or Idl
    // prefix or its texts will be passed with the wrong indirection.
    const bool pvw = k.name[0] == 'P';
    const char* texts[] = {diag, host, path};
    for (int i = 0; i < 3; ++i) {
      // put stores the pointer inside the cell, which gives the extra level that PV-WAVE needs;
      // setting p passes the text's address as the argument itself.
      if (pvw)
        c.put(i, texts[i]);
      else
        c.p[size_t(i)] = const_cast<char*>(texts[i]);
    }
    c.put<int64_t>(k.subCell, k.sub);  // sign-extended: the low 16 bits hold the value
    EXPECT_EQ(k.call(k.argc, c.argv()), -4);
  }
}

// Comparing as long checks the widening too: a -3 that lost its sign on the way would arrive as
// 4294967293.
TEST(BindingHandles, HandleCallsOfEveryFormReturnInvalidDescriptorWithItsSign) {
  // Each lambda supplies its own valid count and ignores the one it is given, so the 0 passed in
  // the loop has no effect. The last row takes its descriptor by value and doesn't use the cells.
  const std::pair<const char*, Binding> cases[] = {
      {"IdlRetrieveClose", [](int, void** v) { return IdlRetrieveClose(1, v); }},
      {"PvwRetrieveClose", [](int, void** v) { return PvwRetrieveClose(1, v); }},
      {"IdlRetrieveShotInfo", [](int, void** v) { return IdlRetrieveShotInfo(12, v); }},
      {"PvwRetrieveShotInfo", [](int, void** v) { return PvwRetrieveShotInfo(12, v); }},
      {"PvwRetrieveRealShotNumber", [](int, void** v) { return PvwRetrieveRealShotNumber(3, v); }},
      {"IdlRetrieveChInfo", [](int, void** v) { return IdlRetrieveChInfo(12, v); }},
      {"PvwRetrieveChInfo", [](int, void** v) { return PvwRetrieveChInfo(13, v); }},
      {"IdlRetrieveChData", [](int, void** v) { return IdlRetrieveChData(5, v); }},
      {"IdlRetrieveChDataEx", [](int, void** v) { return IdlRetrieveChDataEx(5, v); }},
      {"PvwRetrieveChData", [](int, void** v) { return PvwRetrieveChData(5, v); }},
      {"IdlRetrieveChParam", [](int, void** v) { return IdlRetrieveChParam(6, v); }},
      {"PvwRetrieveChParams_s", [](int, void** v) { return PvwRetrieveChParams_s(7, v); }},
      {"forretrieveclose_", [](int, void**) { return long(forretrieveclose_(77)); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.first);
    Cells c;
    // Assigning the whole cell also clears the high half, so 32-bit and 64-bit reads both see 77.
    c.v[0] = 77;  // never opened
    c.v[1] = 1;
    c.v[3] = 16;
    EXPECT_EQ(k.second(0, c.argv()), -3L);
  }
  // The PV-WAVE outputs are kept when the call fails.
  Cells c;
  c.v[0] = 77;
  EXPECT_EQ(PvwRetrieveChData(5, c.argv()), -3L);
  EXPECT_EQ(c.v[4], kFill);
}

// The list has three items, 1, 3-5 and 9:7, which cover seven channels. With two arguments the
// Decode bindings store the number of items, 3, and the Decode2 bindings the number of channels,
// 7. A malformed list stores -1 and returns -1 too.
TEST(BindingChannelLists, CountsAndChannelsComeBackInTheCallersWidths) {
  char list[] = "1,3-5,9:7";
  char bad[] = "1,,2";
  // The PV-WAVE rows need a pointer variable whose value can be put in a cell; the IDL rows pass
  // the arrays directly.
  const char* listPtr = list;
  const char* badPtr = bad;
  struct Case {
    const char* name;
    Binding call;
    bool pvw;
    const char* text;
    int64_t stored;  // what the two-argument form stores in a1 (64-bit view)
    long result;
  } cases[] = {
      {"IdlChannelDecode", IdlChannelDecode, false, list, 0x7777777700000003ll, 0},
      {"PvwChannelDecode", PvwChannelDecode, true, list, 3, 0},
      {"IdlChannelDecode2", IdlChannelDecode2, false, list, 0x7777777700000007ll, 0},
      {"PvwChannelDecode2", PvwChannelDecode2, true, list, 7, 0},
      {"IdlChannelDecode", IdlChannelDecode, false, bad, 0x77777777FFFFFFFFll, -1},
      {"PvwChannelDecode", PvwChannelDecode, true, bad, -1, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.name) + " " + k.text);
    Cells c;
    // This compares addresses, not characters. It works because the rows store the very arrays
    // declared above.
    if (k.pvw)
      c.put(0, k.text == list ? listPtr : badPtr);
    else
      c.p[0] = const_cast<char*>(k.text);
    EXPECT_EQ(k.call(2, c.argv()), k.result);
    EXPECT_EQ(int64_t(c.v[1]), k.stored);
  }
  // Three arguments: the channels themselves (16-bit elements in either form).
  for (bool pvw : {false, true}) {
    SCOPED_TRACE(pvw);
    Cells c;
    if (pvw)
      c.put(0, listPtr);
    else
      c.p[0] = list;
    // One element more than the list needs: the trailing 0 in the expected vector shows that
    // nothing is written after the seventh channel.
    short channels[8] = {};
    c.p[1] = channels;
    // The third cell is the capacity of the array. Seven fits exactly; the six tried afterwards is
    // one short and must fail with -1.
    c.put<int64_t>(2, 7);
    // Wrapping one operand in Binding gives both branches of the conditional a common type.
    EXPECT_EQ((pvw ? PvwChannelDecode2 : Binding(IdlChannelDecode2))(3, c.argv()), 0);
    EXPECT_EQ(std::vector<short>(channels, channels + 8),
              (std::vector<short>{1, 3, 4, 5, 7, 8, 9, 0}));
    c.put<int64_t>(2, 6);
    EXPECT_EQ((pvw ? PvwChannelDecode2 : Binding(IdlChannelDecode2))(3, c.argv()), -1);
    // Here all three arguments are taken by the list and the two arrays, so no capacity is passed
    // and the arrays must already have room for every item. The item 9:7 keeps its written order,
    // first 9 and last 7, although its expansion above ran upwards as 7, 8, 9.
    short firsts[3] = {}, lasts[3] = {};
    c.p[1] = firsts;
    c.p[2] = lasts;
    EXPECT_EQ((pvw ? PvwChannelDecode : Binding(IdlChannelDecode))(3, c.argv()), 0);
    EXPECT_EQ(firsts[2], 9);
    EXPECT_EQ(lasts[2], 7);
  }
}

// A site change keeps the host and replaces what follows the slash: indexhost/tkv with site lhd
// becomes indexhost/lhd. The index server name is process-wide state, so the order of environment
// changes and resets matters in this test.
TEST(BindingSites, ChangeSiteCopiesTheNewSettingAndMapsFailuresToSystemError) {
  retrieveResetIndexServerName();
  unsetenv("FERRYD_GRPC");
  unsetenv("INDEXSERVERNAME");
  char site[] = "lhd";
  const char* sitePtr = site;
  Cells none;
  none.p[0] = site;
  EXPECT_EQ(IdlRetrieveChangeSite(1, none.argv()), -9) << "no server identifier";
  EXPECT_EQ(forretrievechangesite_(site), -9);

  setenv("INDEXSERVERNAME", "indexhost/tkv", 1);
  // Reset after setenv, so that the calls below start from the new variable instead of a name kept
  // from the failed attempts.
  retrieveResetIndexServerName();
  char idlOut[256] = "";
  char pvwOut[256] = "";
  char* pvwOutPtr = pvwOut;
  Cells idl;
  idl.p[0] = site;
  idl.p[1] = idlOut;
  EXPECT_EQ(IdlRetrieveChangeSite(2, idl.argv()), 0);
  EXPECT_STREQ(idlOut, "INDEXSERVERNAME=indexhost/lhd");
  Cells pvw;
  pvw.put(0, sitePtr);
  pvw.put(1, pvwOutPtr);
  EXPECT_EQ(PvwRetrieveChangeSite(2, pvw.argv()), 0);
  EXPECT_STREQ(pvwOut, "INDEXSERVERNAME=indexhost/lhd");

  // Five arguments: the sizes are 32-bit cells in IDL, 64-bit in PV-WAVE.
  char setting[12] = "", identifier[64] = "";
  Cells five;
  five.p[0] = site;
  five.p[1] = setting;
  // The size 12 sits in the low half under a filled high half; a 64-bit read would see a huge
  // buffer. Twelve bytes hold eleven characters and the terminator, so INDEXSERVERNAME is cut to
  // INDEXSERVER.
  five.v[2] = 0x7777777700000000ull | sizeof setting;
  five.p[3] = identifier;
  five.v[4] = 0x7777777700000000ull | sizeof identifier;
  EXPECT_EQ(IdlRetrieveChangeSite3(5, five.argv()), 0);
  EXPECT_STREQ(setting, "INDEXSERVER");
  EXPECT_STREQ(identifier, "indexhost/lhd");
  // Wiped because both calls produce the same identifier; otherwise the first result could satisfy
  // the second check.
  std::memset(identifier, 0, sizeof identifier);
  char* settingPtr = setting;
  char* identifierPtr = identifier;
  Cells fivePvw;
  fivePvw.put(0, sitePtr);
  fivePvw.put(1, settingPtr);
  // A size of 4 leaves room for three characters and the terminator, hence IND.
  fivePvw.put<uint64_t>(2, 4);
  fivePvw.put(3, identifierPtr);
  fivePvw.put<uint64_t>(4, sizeof identifier);
  EXPECT_EQ(PvwRetrieveChangeSite3(5, fivePvw.argv()), 0);
  EXPECT_STREQ(setting, "IND");
  EXPECT_STREQ(identifier, "indexhost/lhd");
  // No arguments are read here: the answer is the site left in effect by the changes above.
  EXPECT_STREQ(IdlRetrieveGetSite(0, none.argv()), "lhd");
  // Later tests run in the same process and must not inherit indexhost.
  retrieveResetIndexServerName();
  unsetenv("INDEXSERVERNAME");
}

TEST(BindingSettings, IndexNoClosingReturnsTheModeInIdlAndTheCallsResultInPvWave) {
  // Mode 1 tells the two forms apart, since for mode 0 both return 0. Going from 1 to 0 also shows
  // that IDL gets the new mode, not the previous one, and leaves the setting at 0 afterwards.
  for (int16_t mode : {1, 0}) {
    SCOPED_TRACE(mode);
    Cells c;
    c.put<int64_t>(0, mode);
    EXPECT_EQ(IdlIndexNoClosing(1, c.argv()), mode);
    EXPECT_EQ(PvwIndexNoClosing(1, c.argv()), 0L);
  }
}

TEST(BindingImages, YuvConversionsTakeTheirLengthAndModeFromCells) {
  // U Y0 V Y1 and Y0 U Y1 V orders of the same two pixels (Y 100, U 128, V 129).
  unsigned char uyvy[] = {128, 100, 129, 100}, yuyv[] = {100, 128, 100, 129};
  // U at its centre of 128 leaves blue at 100, while V one above the centre lifts red to 101 and
  // lowers green to 99, the same for both pixels.
  const unsigned char want[] = {101, 99, 100, 101, 99, 100};
  for (bool pvw : {false, true}) {
    SCOPED_TRACE(pvw);
    // The seventh byte is a guard: it must still be 0xEE after six bytes of RGB have been written.
    unsigned char rgb[7] = {0, 0, 0, 0, 0, 0, 0xEE};
    Cells c(false, 8);
    c.p[0] = rgb;
    c.p[1] = uyvy;
    // Both forms must use the low half only, unlike the PV-WAVE sizes in PvwRetrieveChangeSite3,
    // which are full 64-bit cells. The incomplete remainder of the length is dropped and the call
    // returns the 6 bytes written.
    c.v[2] = 0x7777777700000007ull;  // length 7: one whole group
    c.v[3] = 0x7777777700000002ull;  // mode 2: the standard coefficients
    EXPECT_EQ(pvw ? PvwRGBfromYUV422(4, c.argv()) : IdlRGBfromYUV422(4, c.argv()), 6);
    EXPECT_EQ(std::memcmp(rgb, want, 6), 0);
    EXPECT_EQ(rgb[6], 0xEE);
    // Cleared so that the second conversion has to produce the pixels itself.
    std::memset(rgb, 0, 6);
    c.p[1] = yuyv;
    // This conversion takes three arguments and no mode, yet must give the same bytes as mode 2
    // above.
    EXPECT_EQ(pvw ? PvwRGBfromYUY2(3, c.argv()) : IdlRGBfromYUY2(3, c.argv()), 6);
    EXPECT_EQ(std::memcmp(rgb, want, 6), 0);
  }
}

}  // namespace
