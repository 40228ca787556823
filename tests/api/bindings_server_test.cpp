// The IDL, PV-WAVE and Fortran bindings over real retrievals at the test transfer server on
// loopback: each form's widths for lengths, counts and texts, compared with the C calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CParamSet.h"
#include "bind_cells.h"
#include "bind_entries.h"
#include "sample_shots.h"
#include "transfer_server.h"
#include "voridevedoz.h"

namespace {

using ferryd_test::TransferServer;

// Whole cells are compared with this fill, so the width of a store shows: a 32-bit store of 5
// leaves 0x7777777700000005, a 64-bit store leaves 5, and an untouched cell stays all sevens.
constexpr uint64_t kFill = kCellFill;
char kDiag[] = "Magnetics";
char kHost[] = "127.0.0.1";
// With the escapes resolved the text is \\store\vol1. Its last part has to match the vol1
// directory under the server's root, where writeValuesShot puts its files.
char kPath[] = "\\\\store\\vol1";

// Shot 97 of "Volts" as loose files: channel 1 16-bit samples of a module with a +-10 V
// range, channel 2 numbers written as 12-character texts.
bool writeValuesShot(const std::string& root) {
  // Five samples take 10 bytes: both ends of the signed 16-bit range and the values around zero.
  // PhysicalValuesMatchTheCCallInEachFormsCountWidth relies on the count of 5.
  const int16_t samples[] = {-32768, -1, 0, 1, 32767};
  const std::string raw1(reinterpret_cast<const char*>(samples), sizeof samples);
  // Each number is padded with leading spaces to exactly 12 characters, 24 bytes for the two.
  // Changing the padding would break the fixed-width layout that BinaryCoding announces for
  // channel 2.
  const std::string raw2 = "   1.2345e-3        -2.5";
  const std::string dir = root + "/vol1/Volts/Volts-97-1";
  if (std::system(("mkdir -p '" + dir + "'").c_str()) != 0) return false;
  // Binary mode keeps the bytes as given. A file that could not be opened also yields false,
  // because the stream stays in its failed state through the write.
  auto write = [](const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
  };
  CParamSet shot;
  shot.AddParam("Shot", 97);
  shot.AddParam("ChannelNumber", 2);
  CParamSet ch1, ch2;
  ch1.AddParam("ChannelNumber", 1);
  // The length is in bytes, so channel 1 gets 10 here and not its 5 samples.
  ch1.AddParam("DataLength(byte)", long(raw1.size()));
  ch1.AddParam("DataType", "RAW");
  ch1.AddParam("ModuleType", "PXI6133");
  ch1.AddParam("RangeHigh", "10");
  ch1.AddParam("RangeLow", "-10");
  ch1.AddParam("Resolution(bit)", "16");
  ch2.AddParam("ChannelNumber", 2);
  ch2.AddParam("DataLength(byte)", long(raw2.size()));
  ch2.AddParam("DataType", "RAW");
  // This coding is why the synthesized-number entries are expected to answer 12 for channel 2,
  // while channel 1, which has no such parameter, gives 1.
  ch2.AddParam("BinaryCoding", "12characters_real_number");
  // The .shot file lies beside the Volts-97-1 directory and the channel files lie inside it. The
  // chain stops at the first failed write, and SetUpTestSuite then fails on the false result.
  return write(dir + ".shot", shot.GetString()) &&
         write(dir + "/Volts-97-1-1.prm", ch1.GetString()) &&
         write(dir + "/Volts-97-1-1.dat", raw1) &&
         write(dir + "/Volts-97-1-2.prm", ch2.GetString()) &&
         write(dir + "/Volts-97-1-2.dat", raw2);
}

// What the C call tells of a channel, to compare the bindings with.
struct ChInfo {
  // The order of these members matters: ChannelInformationMatchesTheCCallInEveryForm unpacks the
  // struct with a structured binding, which goes by declaration order. Since pc and res share a
  // type, swapping them would still compile and would exchange their meaning there.
  long dl = 0, cl = 0;
  unsigned short pc = 0, res = 0;
  short type = 0;
  int frames = 0;
  // Only the size of comment is passed to the call. The image and mgmt texts go without one, so
  // their 256 bytes have to be enough for whatever is stored.
  char image[256] = "", mgmt[256] = "", comment[64] = "";
  int read(int h, int ch) {
    return retrieveChInfo_ex(h, ch, &dl, &cl, &pc, &type, image, &res, &frames, mgmt, comment,
                             sizeof comment);
  }
};

// The shot files are written once for the whole suite and read by its tests through retrievals,
// while each test gets a transfer server of its own over the same root. Handles and ports
// therefore never carry over from one test to the next.
class BindingsServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/vdz_bindings_XXXXXX";
    root_ = mkdtemp(tmpl);
    std::string error;
    ASSERT_TRUE(ferryd_test::writeSampleShots(
        root_, ferryd_test::SampleShot(), VDZ_SOURCE_DIR "/tests/data/jpegls/t16e0.jls", &error))
        << error;
    // The extra shot goes into the same root as the sample shots, so one server offers both: shot
    // 99 of kDiag and shot 97 of "Volts".
    ASSERT_TRUE(writeValuesShot(root_));
  }
  static void TearDownTestSuite() { std::system(("rm -rf '" + root_ + "'").c_str()); }

  // server_ is set before the start is asserted, because googletest runs TearDown even after a
  // fatal failure in SetUp, and TearDown dereferences the pointer.
  void SetUp() override {
    TransferServer::Options o;
    o.root = root_;
    o.commandTimeout = 10;
    server_.reset(new TransferServer(o));
    ASSERT_TRUE(server_->start());
  }
  // The retrieval is closed while the server still runs, and only then is the server stopped.
  // Opens that failed leave a value that is not positive in handle_, and those are not closed.
  void TearDown() override {
    if (handle_ > 0) retrieveClose(handle_);
    server_->stop();
  }

  // Gives a handle above 0 or an error code, so callers assert the result before use. A test that
  // keeps the handle in a local variable closes it itself; one that stores it in handle_ leaves
  // that to TearDown.
  int openC(int sub = 1) {
    return retrieveOpenDirect(kDiag, kHost, kPath, 99, sub, server_->port());
  }

  static std::string root_;
  std::unique_ptr<TransferServer> server_;
  int handle_ = 0;  // closed by TearDown
};

std::string BindingsServer::root_;

// The families differ in argument count and in how the port and the handle are passed, so each
// case brings its own open and close functions, while the loop fills the five cells they have in
// common. Expected codes are the same for all three.
TEST_F(BindingsServer, EveryFamilyOpensAndClosesADirectRetrieval) {
  struct Case {
    const char* name;
    bool pvw;
    std::function<long(Cells&, int port)> open;
    std::function<long(Cells&, int handle)> close;
  } cases[] = {
      {"IDL", false,
       [](Cells& c, int port) {
         c.in32(5, port);
         return long(IdlRetrieveOpenDirect(6, c.argv()));
       },
       [](Cells& c, int h) {
         c.in32(0, h);
         return long(IdlRetrieveClose(1, c.argv()));
       }},
      {"PV-WAVE", true,
       [](Cells& c, int port) {
         c.in64(5, port);
         c.in64(6, 0);
         return PvwRetrieveOpenDirect(7, c.argv());
       },
       [](Cells& c, int h) {
         c.in64(0, h);
         c.in64(1, 0);
         return PvwRetrieveClose(2, c.argv());
       }},
      {"Fortran", false,
       [](Cells&, int port) {
         // The Fortran entry takes its arguments directly, so the cells filled by the loop go
         // unused in this case.
         return long(forretrieveopendirect_(kDiag, kHost, kPath, 99, 1, port));
       },
       [](Cells&, int h) { return long(forretrieveclose_(h)); }},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    Cells c(k.pvw);
    c.text(0, kDiag);
    c.text(1, kHost);
    c.text(2, kPath);
    // For PV-WAVE too, the shot and sub-shot have the fill above their 32-bit value. An entry that
    // used the whole cell would look for shot 0x7777777700000063 instead of 99, and the open would
    // fail.
    c.in32(3, 99);
    c.in32(4, 1);
    const long h = k.open(c, server_->port());
    ASSERT_GT(h, 0) << retrieveErrorMessage(int(h));
    Cells d(k.pvw);
    EXPECT_EQ(k.close(d, int(h)), 0);
    // The same cells are passed again, so the only thing that changed between 0 and -3 is that the
    // handle has been closed.
    EXPECT_EQ(k.close(d, int(h)), -3) << "closed";
  }
}

// Reads channel 2 of sub-shot 1 through each form and checks three things: the bytes, the width at
// which the length is stored, and that nothing is written past the data.
TEST_F(BindingsServer, ChannelDataComesBackInEachFormsLengthWidth) {
  const std::string expected = ferryd_test::sampleChannelBytes(2, 1);
  const uint64_t n = expected.size();
  const int h = openC();
  ASSERT_GT(h, 0);
  struct Case {
    const char* name;
    bool pvw;
    std::function<long(int, void**)> call;
    uint64_t lengthAfter;  // the 64-bit view of the length cell after success
  } cases[] = {
      {"IdlRetrieveChData", false, IdlRetrieveChData, (kFill & ~0xFFFFFFFFull) | n},
      {"IdlRetrieveChDataEx", false, IdlRetrieveChDataEx, n},
      {"PvwRetrieveChData", true, PvwRetrieveChData, n},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    Cells c(k.pvw);
    // The 8 bytes beyond the data are a guard: the byte right after the channel's last one must
    // still be 0x55 after the call.
    std::vector<char> buf(n + 8, '\x55');
    c.in32(0, h);
    c.in32(1, 2);
    c.buffer(2, buf.data());
    // Plain IDL reads only the low 32 bits of the size; the others read 64 bits.
    if (k.name == std::string("IdlRetrieveChData"))
      c.in32(3, int32_t(n));
    else
      c.in64(3, int64_t(n));
    EXPECT_EQ(k.call(5, c.argv()), 0);
    // With a length of 1000, for example, plain IDL has to leave 0x77777777000003E8, its high half
    // untouched, and the other two forms plain 0x3E8.
    EXPECT_EQ(c[4], k.lengthAfter);
    EXPECT_EQ(std::string(buf.data(), n), expected);
    EXPECT_EQ(buf[n], '\x55');

    // Too small: -113. PV-WAVE keeps its length variable on failure.
    Cells s(k.pvw);
    s.in32(0, h);
    s.in32(1, 2);
    s.buffer(2, buf.data());
    // One byte short of the data. Writing all 64 bits suits every form here, since the high half
    // is 0 and both widths read n - 1. The buffer itself is large enough, so the refusal depends
    // on the size given.
    s.in64(3, int64_t(n - 1));
    EXPECT_EQ(k.call(5, s.argv()), -113);
    if (k.pvw) {
      EXPECT_EQ(s[4], kFill);
    }
  }

  // The Fortran entry returns the length through a 32-bit int. The preset of -1 shows whether it
  // was stored at all.
  int length = -1;
  std::vector<char> buf(n);
  EXPECT_EQ(forretrievechdata_(h, 2, buf.data(), unsigned(n), &length), 0);
  EXPECT_EQ(length, int(n));
  EXPECT_EQ(std::string(buf.data(), n), expected);
  EXPECT_EQ(retrieveClose(h), 0);
}

// With its sixth argument set to 1, the PV-WAVE entry turns each 32-bit element of the channel
// into a 64-bit one in the caller's array, so the array needs twice the bytes of the data.
TEST_F(BindingsServer, PvWaveWideningFillsLengthOverFour64BitElements) {
  const std::string expected = ferryd_test::sampleChannelBytes(1, 1);
  const uint64_t n = expected.size();
  const int h = openC();
  ASSERT_GT(h, 0);
  // There is one element for every 4 data bytes and four more as a guard. For 16 bytes of data
  // that makes 8 elements: the first 4 are filled and element 4 must keep 0x5a5a.
  std::vector<int64_t> wide(n / 4 + 4, 0x5a5a);
  Cells c(true);
  c.in64(0, h);
  c.in64(1, 1);
  c.buffer(2, wide.data());
  c.in64(3, int64_t(n));
  c.in64(5, 1);
  ASSERT_EQ(PvwRetrieveChData(6, c.argv()), 0);
  // The length still counts the bytes of the channel as stored, not the doubled bytes of the
  // widened array.
  EXPECT_EQ(c[4], n);
  for (size_t k = 0; k < n / 4; ++k) {
    int32_t x;
    // The bytes are copied into a signed 32-bit value first, so a negative element is expected to
    // arrive sign-extended: -1 has to fill all 64 bits.
    std::memcpy(&x, expected.data() + 4 * k, 4);
    ASSERT_EQ(wide[k], int64_t(x)) << "element " << k;
  }
  EXPECT_EQ(wide[n / 4], 0x5a5a);

  // A switch of 0 reads into the caller's array as it is.
  std::vector<char> plain(n);
  // Size and channel stay in their cells from the call before. This buffer has exactly n bytes,
  // half of what widening would need, so the switch really has to be 0 for this call.
  c.buffer(2, plain.data());
  c.in64(5, 0);
  ASSERT_EQ(PvwRetrieveChData(6, c.argv()), 0);
  EXPECT_EQ(std::string(plain.data(), n), expected);
  EXPECT_EQ(retrieveClose(h), 0);
}

// The C call gives the reference values, and each binding is compared with it twice: once with the
// channel number in cell 1 and once with a signal name there. The form by name has a thirteenth
// cell that returns the channel number found.
TEST_F(BindingsServer, ChannelInformationMatchesTheCCallInEveryForm) {
  const int h = openC();
  ASSERT_GT(h, 0);
  ChInfo info;
  ASSERT_EQ(info.read(h, 2), 0);
  // These names are references into info, not copies. The Fortran call further down writes its
  // counts and texts through them, so comparisons that need the C call's values have to come
  // before it.
  auto& [dl, cl, pc, res, type, frames, image, mgmt, comment] = info;
  struct Case {
    const char* name;
    bool pvw;
    std::function<long(int, void**)> call;
    int argc;
    uint64_t lengthHigh;  // the high half of the length cells after the call
  } cases[] = {
      {"IdlRetrieveChInfo", false, IdlRetrieveChInfo, 12, kFill >> 32},
      {"IdlRetrieveChInfoEx", false, IdlRetrieveChInfoEx, 12, 0},
      {"PvwRetrieveChInfo", true, PvwRetrieveChInfo, 12, 0},
      {"IdlRetrieveChInfo by signal", false, IdlRetrieveChInfo, 13, kFill >> 32},
      {"PvwRetrieveChInfo by signal", true, PvwRetrieveChInfo, 13, 0},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    Cells c(k.pvw);
    // "Sig2" has to resolve to channel 2, because the results are compared with those of
    // info.read(h, 2) and cell 12 is expected to return 2.
    char signal[] = "Sig2";
    char bImage[256] = "", bMgmt[256] = "", bComment[64] = "";
    c.in32(0, h);
    if (k.argc == 13)
      c.text(1, signal);
    else
      c.in32(1, 2);
    // These three cells take 16-bit outputs and are compared through a 16-bit cast. The length
    // cells 2 and 3 keep the fill instead, because their high halves are checked.
    c[4] = c[5] = c[7] = 0;
    c.text(6, bImage);
    c.text(9, bMgmt);
    c.text(10, bComment);
    c.in32(11, sizeof bComment);
    ASSERT_EQ(k.call(k.argc, c.argv()), 0);
    EXPECT_EQ(c.low(2), uint32_t(dl));
    EXPECT_EQ(c.high(2), k.lengthHigh);
    EXPECT_EQ(c.low(3), uint32_t(cl));
    EXPECT_EQ(c.high(3), k.lengthHigh);
    EXPECT_EQ(uint16_t(c[4]), pc);
    EXPECT_EQ(int16_t(c[5]), type);
    EXPECT_EQ(uint16_t(c[7]), res);
    EXPECT_STREQ(bImage, image);
    EXPECT_STREQ(bMgmt, mgmt);
    if (k.pvw) {
      // The signed 64-bit view covers the whole cell, so a 32-bit store would fail here with the
      // fill in its high half. The IDL branch expects just that leftover fill.
      EXPECT_EQ(c.signedAt(8), frames) << "frames as 64-bit";
      if (k.argc == 13) {
        EXPECT_EQ(c.signedAt(12), 2) << "channel as 64-bit";
      }
    } else {
      EXPECT_EQ(int32_t(c.low(8)), frames);
      EXPECT_EQ(c.high(8), kFill >> 32);
      if (k.argc == 13) {
        EXPECT_EQ(c.low(12), 2u);
      }
    }
  }
  int dl32 = -1, cl32 = -1;
  EXPECT_EQ(forretrievechinfo_(h, 2, &dl32, &cl32, &pc, &type, image, &res, &frames, mgmt, comment,
                               sizeof comment),
            0);
  EXPECT_EQ(dl32, int(dl));
  EXPECT_EQ(cl32, int(cl));

  // A PV-WAVE failure leaves its length variables alone.
  Cells f(true);
  f.in64(0, h);
  // The call has to fail for channel 77. Cells 2, 3 and 8 were never set, so finding the fill in
  // them shows that neither the lengths nor the frame count was written.
  f.in64(1, 77);
  char t1[256], t2[256], t3[64];
  f.text(6, t1);
  f.text(9, t2);
  f.text(10, t3);
  f.in64(11, sizeof t3);
  EXPECT_LT(PvwRetrieveChInfo(12, f.argv()), 0);
  EXPECT_EQ(f[2], kFill);
  EXPECT_EQ(f[3], kFill);
  EXPECT_EQ(f[8], kFill);
  EXPECT_EQ(retrieveClose(h), 0);
}

TEST_F(BindingsServer, ShotInformationAndRealShotStoreCountsAt64BitsInPvWave) {
  // Sub-shot 2 is opened instead of the default 1, so the sub-shot number checked at the end
  // differs from what openC would give without an argument.
  const int h = openC(2);
  ASSERT_GT(h, 0);
  unsigned channels = 0;
  short date[6] = {};
  char cMgmt[256] = "", cComment[128] = "", cServer[256] = "";
  ASSERT_EQ(retrieveShotInfo(h, &channels, &date[0], &date[1], &date[2], &date[3], &date[4],
                             &date[5], cMgmt, cComment, sizeof cComment, cServer),
            0);
  for (bool pvw : {false, true}) {
    SCOPED_TRACE(pvw ? "PV-WAVE" : "IDL");
    Cells c(pvw);
    char mgmt[256] = "", comment[128] = "", server[256] = "";
    c.in32(0, h);
    // The six date fields are 16-bit outputs compared by their low bits. Cell 1 keeps its fill,
    // because the test checks the width of the channel count.
    for (int i = 2; i <= 7; ++i) c[i] = 0;
    c.text(8, mgmt);
    c.text(9, comment);
    c.in32(10, sizeof comment);
    c.text(11, server);
    const long rc = pvw ? PvwRetrieveShotInfo(12, c.argv()) : IdlRetrieveShotInfo(12, c.argv());
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(c.low(1), channels);
    EXPECT_EQ(c.high(1), pvw ? 0u : uint32_t(kFill >> 32));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(int16_t(c[2 + i]), date[i]) << "date field " << i;
    EXPECT_STREQ(server, cServer);
    EXPECT_STREQ(mgmt, "1.0");
    EXPECT_STREQ(comment, "sample shot for the transfer server");

    // New cells bring the fill back. The shot number 99 has to read 0x7777777700000063 in IDL and
    // 0x63 in PV-WAVE, while the sub-shot gives 0x7777777777770002 in both.
    Cells r(pvw);
    r.in32(0, h);
    const long rr =
        pvw ? PvwRetrieveRealShotNumber(3, r.argv()) : IdlRetrieveRealShotNumber(3, r.argv());
    ASSERT_EQ(rr, 0);
    EXPECT_EQ(r.low(1), 99u);
    EXPECT_EQ(r.high(1), pvw ? 0u : uint32_t(kFill >> 32));
    EXPECT_EQ(r[2], (kFill & ~0xFFFFull) | 2u) << "sub-shot stays 16-bit";
  }
  EXPECT_EQ(retrieveClose(h), 0);
}

TEST_F(BindingsServer, ChannelParametersByIndexAndAsListsWithWidenedTypes) {
  const int h = openC();
  ASSERT_GT(h, 0);
  ChInfo info;
  ASSERT_EQ(info.read(h, 1), 0);
  const unsigned short pc = info.pc;
  // More than two parameters are needed: the IDL part reads index 1, and the last PV-WAVE call
  // gives a count of 2 that has to be smaller than the real one.
  ASSERT_GT(pc, 2);
  std::vector<std::vector<char>> names(pc, std::vector<char>(64)),
      values(pc, std::vector<char>(64));
  // The C call wants arrays of pointers. They point into the buffers of names and values, which
  // must not be resized while the pointers are in use.
  std::vector<char*> np(pc), vp(pc);
  std::vector<int> types(pc);
  for (size_t i = 0; i < pc; ++i) {
    np[i] = names[i].data();
    vp[i] = values[i].data();
  }
  ASSERT_EQ(retrieveChParams_s(h, 1, np.data(), 64, vp.data(), 64, types.data()), 0);

  // IDL: the n-th parameter, with and without sizes.
  for (int argc : {6, 8}) {
    SCOPED_TRACE(argc);
    Cells c(false);
    char name[64] = "", value[64] = "";
    c.in32(0, h);
    c.in32(1, 1);
    // The index counts from 0, so 1 asks for the second parameter, and the results are compared
    // with np[1] and vp[1].
    c.in32(2, 1);
    c.text(3, name);
    if (argc == 6) {
      c.text(4, value);
      c[5] = 0;
    } else {
      // The longer form puts a size after each text, which moves the value from cell 4 to 5 and
      // the type from 5 to 7. The type is the last cell in both, hence argc - 1 below.
      c.in32(4, sizeof name);
      c.text(5, value);
      c.in32(6, sizeof value);
      c[7] = 0;
    }
    const long rc = argc == 6 ? IdlRetrieveChParam(6, c.argv()) : IdlRetrieveChParam_s(8, c.argv());
    ASSERT_EQ(rc, 0);
    EXPECT_STREQ(name, np[1]);
    EXPECT_STREQ(value, vp[1]);
    EXPECT_EQ(int32_t(c.low(argc - 1)), types[1]);
  }

  // PV-WAVE: all of them, the types widened into 64-bit elements.
  std::vector<std::vector<char>> names2(pc, std::vector<char>(64)),
      values2(pc, std::vector<char>(64));
  std::vector<char*> np2(pc), vp2(pc);
  for (size_t i = 0; i < pc; ++i) {
    np2[i] = names2[i].data();
    vp2[i] = values2[i].data();
  }
  // One element more than there are parameters, so a type written past the count would replace the
  // last -7.
  std::vector<int64_t> wideTypes(pc + 1, -7);
  Cells c(true);
  c.in64(0, h);
  c.in64(1, 1);
  // The pointer array is passed with buffer and not with text: it already is the array of text
  // pointers the entry takes, and text would place a single string instead.
  c.buffer(2, np2.data());
  c.in64(3, 64);
  c.buffer(4, vp2.data());
  c.in64(5, 64);
  c.buffer(6, wideTypes.data());
  c.in64(7, pc);
  ASSERT_EQ(PvwRetrieveChParams_s(8, c.argv()), 0);
  for (size_t i = 0; i < pc; ++i) {
    EXPECT_STREQ(np2[i], np[i]);
    EXPECT_STREQ(vp2[i], vp[i]);
    EXPECT_EQ(wideTypes[i], types[i]);
  }
  EXPECT_EQ(wideTypes[pc], -7);

  // A count smaller than the parameter count widens that many and writes nothing beyond.
  std::vector<int64_t> two(3, -7);
  c.buffer(6, two.data());
  c.in64(7, 2);
  ASSERT_EQ(PvwRetrieveChParams_s(8, c.argv()), 0);
  EXPECT_EQ(two, (std::vector<int64_t>{types[0], types[1], -7}));
  EXPECT_EQ(retrieveClose(h), 0);
}

TEST_F(BindingsServer, PhysicalValuesMatchTheCCallInEachFormsCountWidth) {
  const int h = retrieveOpenDirect("Volts", kHost, kPath, 97, 1, server_->port());
  ASSERT_GT(h, 0) << retrieveErrorMessage(h);
  // Room for 8 values where the channel has 5, so the returned count cannot be mistaken for the
  // capacity that was passed in.
  float volts[8] = {};
  double dbl[8] = {};
  int64_t n = -1;
  // The last argument picks the element type: 1 fills floats and 2 fills doubles, as the two
  // reference arrays show.
  ASSERT_EQ(retrieveChV_ex(h, 1, volts, 8, &n, 1), 0);
  ASSERT_EQ(n, 5);
  ASSERT_EQ(retrieveChV_ex(h, 1, dbl, 8, &n, 2), 0);
  struct Case {
    const char* name;
    bool pvw;
    std::function<long(int, void**)> call;
    int argc;
    int precision;  // the last cell of the six-argument form
    uint64_t countAfter;
  } cases[] = {
      {"IdlRetrieveChVolts", false, IdlRetrieveChVolts, 5, 0, (kFill & ~0xFFFFFFFFull) | 5},
      {"IdlRetrieveChVoltsEx", false, IdlRetrieveChVoltsEx, 5, 0, 5},
      {"PvwRetrieveChVolts", true, PvwRetrieveChVolts, 5, 0, 5},
      {"IdlRetrieveChVoltsDbl", false, IdlRetrieveChVoltsDbl, 5, 0, (kFill & ~0xFFFFFFFFull) | 5},
      {"IdlRetrieveChVoltsDblEx", false, IdlRetrieveChVoltsDblEx, 5, 0, 5},
      {"PvwRetrieveChVoltsDbl", true, PvwRetrieveChVoltsDbl, 5, 0, 5},
      {"IdlRetrieveChV floats", false, IdlRetrieveChV, 6, 1, (kFill & ~0xFFFFFFFFull) | 5},
      {"IdlRetrieveChVEx doubles", false, IdlRetrieveChVEx, 6, 2, 5},
      {"PvwRetrieveChV floats", true, PvwRetrieveChV, 6, 1, 5},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Six-argument forms choose floats or doubles by the precision cell. For the five-argument
    // forms the choice is read from "Dbl" in the label, so the labels in the table take part in
    // the test and cannot be reworded freely.
    const bool asFloat =
        k.argc == 6 ? k.precision == 1 : std::string(k.name).find("Dbl") == std::string::npos;
    double out[8];
    std::memset(out, 0, sizeof out);
    Cells c(k.pvw);
    c.in32(0, h);
    c.in32(1, 1);
    c.buffer(2, out);
    // Plain IDL forms are recognised by their label: it begins with IdlRetrieveChV and has no
    // "Ex". They get the capacity with the fill above it, so an entry that took all 64 bits would
    // see a huge number instead of 8.
    if (std::string(k.name).rfind("IdlRetrieveChV", 0) == 0 &&
        std::string(k.name).find("Ex") == std::string::npos)
      c.in32(3, 8);
    else
      c.in64(3, 8);
    // Set in every case, although the five-argument forms are called with a count that ends before
    // this cell.
    c.in32(5, k.precision);
    ASSERT_EQ(k.call(k.argc, c.argv()), 0);
    EXPECT_EQ(c[4], k.countAfter);
    if (asFloat)
      EXPECT_EQ(std::memcmp(out, volts, 5 * sizeof(float)), 0);
    else
      EXPECT_EQ(std::memcmp(out, dbl, 5 * sizeof(double)), 0);
  }
  // Too small: -113 and no count (plain IDL stores the 0 it was given back).
  Cells small(false);
  small.in32(0, h);
  small.in32(1, 1);
  small.buffer(2, dbl);
  // A capacity of 4 is one less than the 5 samples of the channel.
  small.in32(3, 4);
  small.in32(4, 0);
  EXPECT_EQ(IdlRetrieveChVolts(5, small.argv()), -113);
  EXPECT_EQ(small.low(4), 0u);

  float fv[8] = {};
  int count = -1;
  EXPECT_EQ(forretrievechvolts_(h, 1, fv, 8, &count), 0);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(std::memcmp(fv, volts, 5 * sizeof(float)), 0);
  double dv[8] = {};
  EXPECT_EQ(forretrievechvoltsdbl_(h, 1, dv, 8, &count), 0);
  EXPECT_EQ(std::memcmp(dv, dbl, 5 * sizeof(double)), 0);

  for (bool pvw : {false, true}) {
    Cells s(pvw);
    s.in32(0, h);
    s.in32(1, 2);
    // The return value is itself the answer and not a status code: 12 for the channel of
    // 12-character texts, then 1 for the 16-bit samples.
    EXPECT_EQ(pvw ? PvwRetrieveChVsynthesizedNumber(2, s.argv())
                  : IdlRetrieveChVsynthesizedNumber(2, s.argv()),
              12);
    s.in32(1, 1);
    EXPECT_EQ(pvw ? PvwRetrieveChVsynthesizedNumber(2, s.argv())
                  : IdlRetrieveChVsynthesizedNumber(2, s.argv()),
              1);
  }
  EXPECT_EQ(retrieveClose(h), 0);
}

TEST_F(BindingsServer, FrameInformationInEachFormsWidths) {
  handle_ = openC();
  ASSERT_GT(handle_, 0);
  for (int argc : {7, 8}) {
    long length = 0;
    unsigned width = 0, height = 0;
    char image[64] = "";
    // Eight arguments correspond to the second C call and seven to the first. Its return code is
    // kept and not assumed to be 0, and each binding has to give the same one.
    const int want = (argc == 8 ? retrieveFrameInfo2_ex : retrieveFrameInfo_ex)(
        handle_, 4, 1, &length, image, &width, &height);
    ASSERT_GE(want, 0);
    struct Case {
      const char* name;
      bool pvw;
      std::function<long(int, void**)> call;
      uint64_t lengthHigh, sizeHigh;
    } cases[] = {
        {"IdlRetrieveFrameInfo", false, IdlRetrieveFrameInfo, kCellHigh, kCellHigh},
        {"IdlRetrieveFrameInfoEx", false, IdlRetrieveFrameInfoEx, 0, kCellHigh},
        {"PvwRetrieveFrameInfo", true, PvwRetrieveFrameInfo, 0, 0},
    };
    for (auto& k : cases) {
      SCOPED_TRACE(std::string(k.name) + " " + std::to_string(argc));
      Cells c(k.pvw);
      char bImage[64] = "";
      c.in32(0, handle_);
      c.in32(1, 4);
      c.in32(2, 1);
      c.text(4, bImage);
      EXPECT_EQ(k.call(argc, c.argv()), want);
      // Comparing the whole cell covers value and width together. A length of 131072 is 0x20000,
      // so plain IDL must leave 0x7777777700020000 and the other two forms 0x20000.
      EXPECT_EQ(c[3], k.lengthHigh | uint64_t(length));
      EXPECT_EQ(c[5], k.sizeHigh | width);
      EXPECT_EQ(c[6], k.sizeHigh | height);
      EXPECT_STREQ(bImage, image);
    }
  }
  // Plain IDL keeps its length after a failure; PV-WAVE stores after every call.
  Cells idl(false), pvw(true);
  char t1[64], t2[64];
  for (Cells* c : {&idl, &pvw}) {
    c->in32(0, handle_);
    c->in32(1, 4);
    // Frame 99 has to be refused. Both cell sets start with the fill in cell 3, so a kept length
    // and a stored 0 can be told apart afterwards.
    c->in32(2, 99);
  }
  idl.text(4, t1);
  pvw.text(4, t2);
  EXPECT_LT(IdlRetrieveFrameInfo(7, idl.argv()), 0);
  EXPECT_EQ(idl[3], kCellFill);
  EXPECT_LT(PvwRetrieveFrameInfo(7, pvw.argv()), 0);
  EXPECT_EQ(pvw[3], 0u);

  int length32 = -1;
  unsigned w = 0, h = 0;
  char image[64] = "";
  EXPECT_EQ(forretrieveframeinfo_(handle_, 4, 1, &length32, image, &w, &h), 0);
  // A frame of 256 by 256 pixels at 2 bytes each is 131072 bytes, the same size that
  // FrameDataInEachFormAndWidenedForPvWave reserves for its reference frame.
  EXPECT_EQ(length32, 256 * 256 * 2);
  EXPECT_EQ(w, 256u);
}

TEST_F(BindingsServer, FrameDataInEachFormAndWidenedForPvWave) {
  handle_ = openC();
  ASSERT_GT(handle_, 0);
  long length = 0;
  std::vector<char> want(256 * 256 * 2);
  ASSERT_EQ(retrieveFrameData_ex(handle_, 4, 2, want.data(), want.size(), &length), 0);
  ASSERT_EQ(length, long(want.size()));
  struct Case {
    const char* name;
    bool pvw;
    std::function<long(int, void**)> call;
    int argc;
    uint64_t lengthAfter;
  } cases[] = {
      {"IdlRetrieveFrameData", false, IdlRetrieveFrameData, 6, kCellHigh | want.size()},
      {"IdlRetrieveFrameDataEx", false, IdlRetrieveFrameDataEx, 6, want.size()},
      {"PvwRetrieveFrameData", true, PvwRetrieveFrameData, 6, want.size()},
      {"PvwRetrieveFrameData switch 0", true, PvwRetrieveFrameData, 7, want.size()},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<char> buf(want.size() + 4, '\x55');
    Cells c(k.pvw);
    c.in32(0, handle_);
    c.in32(1, 4);
    c.in32(2, 2);
    c.buffer(3, buf.data());
    if (k.pvw || k.name == std::string("IdlRetrieveFrameDataEx"))
      c.in64(4, int64_t(want.size()));
    else
      c.in32(4, int32_t(want.size()));
    // The widening switch. Only the seven-argument case passes it; with 0 the bytes have to arrive
    // unchanged, as in the six-argument call.
    c.in64(6, 0);
    ASSERT_EQ(k.call(k.argc, c.argv()), 0);
    EXPECT_EQ(c[5], k.lengthAfter);
    EXPECT_EQ(std::memcmp(buf.data(), want.data(), want.size()), 0);
    EXPECT_EQ(buf[want.size()], '\x55');
  }
  // The 131072 bytes of the frame make 32768 elements of 4 bytes, each widened to 8. The extra
  // element keeps its 7 if nothing is written beyond them.
  std::vector<int64_t> wide(want.size() / 4 + 1, 7);
  Cells c(true);
  c.in64(0, handle_);
  c.in64(1, 4);
  c.in64(2, 2);
  c.buffer(3, wide.data());
  c.in64(4, int64_t(want.size()));
  c.in64(6, 1);
  ASSERT_EQ(PvwRetrieveFrameData(7, c.argv()), 0);
  for (size_t k = 0; k < want.size() / 4; ++k) {
    int32_t x;
    std::memcpy(&x, want.data() + 4 * k, 4);
    ASSERT_EQ(wide[k], x) << k;
  }
  EXPECT_EQ(wide.back(), 7);

  std::vector<char> buf(want.size());
  int length32 = -1;
  EXPECT_EQ(forretrieveframedata_(handle_, 4, 2, buf.data(), unsigned(buf.size()), &length32), 0);
  EXPECT_EQ(length32, int(want.size()));
  EXPECT_EQ(std::memcmp(buf.data(), want.data(), want.size()), 0);
}

TEST_F(BindingsServer, RangeNumbersAndTimingGiveTheCCallsCodesAndKeepOutputsOnFailure) {
  handle_ = openC();
  ASSERT_GT(handle_, 0);
  long first = 5, last = 5;
  // A direct open has no range of shots, so the C call is expected to fail. The bindings must pass
  // on its code and leave both number cells with the fill.
  const int want = retrieveGetRetrieveNo(handle_, 1, &first, &last);
  ASSERT_NE(want, 0) << "no range on a direct open";
  for (bool pvw : {false, true}) {
    Cells c(pvw);
    c.in32(0, handle_);
    c.in32(1, 1);
    EXPECT_EQ(pvw ? PvwRetrieveRetrieveNo(4, c.argv()) : IdlRetrieveRetrieveNo(4, c.argv()), want);
    EXPECT_EQ(c[2], kCellFill);
    EXPECT_EQ(c[3], kCellFill);
  }
  double times[4];
  long count = 0;
  // The code is not assumed to be success or failure; the test only asks that IDL and PV-WAVE
  // return the same one.
  const int wantTime = retrieveTimeData(handle_, 1, times, 4, &count, 1);
  for (bool pvw : {false, true}) {
    Cells c(pvw);
    c.in32(0, handle_);
    c.in32(1, 1);
    c.buffer(2, times);
    c.in64(3, 4);
    c.in32(5, 1);
    EXPECT_EQ(pvw ? PvwRetrieveTimeData(6, c.argv()) : IdlRetrieveTimeData(6, c.argv()), wantTime);
  }
  // No cell is filled in, because these calls are about the argument count alone: each count lies
  // outside what its form takes, such as 3 where the range numbers need 4, and has to give -2.
  Cells c(false);
  EXPECT_EQ(IdlRetrieveTimeInfo(18, c.argv()), -2) << "plain IDL takes 17 arguments only";
  EXPECT_EQ(IdlRetrieveRetrieveNo(3, c.argv()), -2);
  EXPECT_EQ(PvwRetrieveFrameData(8, c.argv()), -2);
  EXPECT_EQ(IdlRetrieveFrameData(7, c.argv()), -2);
}

TEST_F(BindingsServer, ChannelTimingTextsMatchTheCCallInEachForm) {
  handle_ = openC();
  ASSERT_GT(handle_, 0);
  ChInfo info;
  ASSERT_EQ(info.read(handle_, 1), 0);
  // The C call's outputs: link texts, counts and the derivation's result.
  unsigned shot = 0;
  unsigned short sub = 0;
  // All texts start empty, here and in the binding's own buffers, so they also compare equal when
  // a failed call stores nothing.
  char t[12][32] = {};
  int clockValue = 0, result = -1, delay = 0;
  long samples = 0, sampled = 0;
  bool freeRunning = false;
  double offset = 0;
  char extra[3][32] = {};
  const int want = retrieveChDTSparameters2(handle_, 1, 0, 32, &shot, &sub, t[0], t[1], t[2], t[3],
                                            t[4], t[5], t[6], t[7], &clockValue, &samples, t[8],
                                            t[9], t[10], t[11], &sampled, &result, &freeRunning,
                                            &offset, extra[0], extra[1], &delay, extra[2]);
  // The cells follow the argument order of the C call. The 28-argument form adds cells 22 to 27:
  // the free-running flag, the offset, two texts, the delay and a third text.
  for (int argc : {22, 28}) {
    for (bool ex : {false, true}) {
      SCOPED_TRACE(std::to_string(argc) + (ex ? " Ex" : ""));
      Cells c(false);
      char b[12][32] = {}, bx[3][32] = {};
      char sampledText[16] = "";
      c.in32(0, handle_);
      c.in32(1, 1);
      c.in32(2, 0);
      c.in32(3, 32);
      c[4] = c[5] = c[14] = c[21] = 0;
      for (int i = 0; i < 8; ++i) c.text(6 + i, b[i]);
      // The texts come in two groups, cells 6 to 13 and 16 to 19, because the clock value and the
      // sample count sit between them in cells 14 and 15. Text 8 therefore goes to cell 16.
      for (int i = 8; i < 12; ++i) c.text(8 + i, b[i]);
      if (ex)
        c.in64(15, 0);
      else
        c.in32(15, 0);
      // The number of sampled points is a 64-bit integer in the Ex form but a decimal text in the
      // plain one, so cell 20 is prepared and checked differently for each.
      if (ex)
        c[20] = 0;
      else
        c.text(20, sampledText);
      c.text(24, bx[0]);
      c.text(25, bx[1]);
      c.text(27, bx[2]);
      const long rc = ex ? IdlRetrieveChDTSparametersEx(argc, c.argv())
                         : IdlRetrieveChDTSparameters(argc, c.argv());
      EXPECT_EQ(rc, want);
      EXPECT_EQ(int32_t(c[21]), result);
      for (int i = 0; i < 12; ++i) EXPECT_STREQ(b[i], t[i]) << "text " << i;
      EXPECT_EQ(uint32_t(c[4]), shot);
      EXPECT_EQ(int32_t(c.low(15)), int32_t(samples));
      if (ex) {
        EXPECT_EQ(int64_t(c[20]), sampled);
      } else if (want == 0) {
        EXPECT_EQ(std::string(sampledText), std::to_string(sampled));
      }
      // The plain form's extra outputs are compared only after success, while the Ex form has to
      // agree with the C call in either case.
      if (argc == 28 && (ex || want == 0)) {
        EXPECT_EQ(int32_t(c.low(22)), freeRunning ? 1 : 0);
        EXPECT_STREQ(bx[0], extra[0]);
        EXPECT_STREQ(bx[2], extra[2]);
        EXPECT_EQ(int32_t(c.low(26)), delay);
      }
    }
  }

  // By number (type 4) in IDL and by signal name (type 0, a text entry) in PV-WAVE.
  int ch = 1, chOut = 0;
  // This call writes into the same t, shot and count variables as the one above, so the
  // comparisons from here on are against its results and no longer against the earlier ones.
  const int wantInfo = retrieveGetDTSinfoFromRetrieve2(
      handle_, 4, &ch, 0, &chOut, &shot, &sub, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7],
      &clockValue, &samples, t[8], t[9], t[10], t[11], &sampled, 32, &freeRunning, &offset,
      extra[0], extra[1], &delay, extra[2]);
  for (bool pvw : {false, true}) {
    SCOPED_TRACE(pvw ? "PV-WAVE by signal" : "IDL by number");
    Cells c(pvw);
    char b[12][32] = {}, sampledText[16] = "";
    // "Sig1" has to lead to channel 1, because both ways of naming the channel are compared with
    // the one C call made by number.
    char signal[] = "Sig1";
    c.in32(0, handle_);
    c.in32(1, pvw ? 0 : 4);
    if (pvw)
      c.text(2, signal);
    else
      c.in32(2, 1);
    c.in32(3, 0);
    c[4] = c[5] = c[15] = 0;
    for (int i = 0; i < 8; ++i) c.text(7 + i, b[i]);
    // The returned channel in cell 4 shifts everything after it by one compared with the
    // timing-parameter entries: texts 0 to 7 take cells 7 to 14, and texts 8 to 11 take cells 17
    // to 20.
    for (int i = 8; i < 12; ++i) c.text(9 + i, b[i]);
    c.in32(16, 0);
    c.text(21, sampledText);
    const long rc = pvw ? PvwRetrieveGetDTSinfoFromRetrieve(22, c.argv())
                        : IdlRetrieveGetDTSinfoFromRetrieve(22, c.argv());
    EXPECT_EQ(rc, wantInfo);
    for (int i = 0; i < 12; ++i) EXPECT_STREQ(b[i], t[i]) << "text " << i;
    // IDL is expected to have stored its channel and sample text whatever the code, while for
    // PV-WAVE they are checked only after success.
    if (!pvw || wantInfo == 0) {
      EXPECT_EQ(std::string(sampledText), std::to_string(sampled));
      EXPECT_EQ(c.low(4), 1u);
    }
    if (pvw && wantInfo == 0) {
      EXPECT_EQ(c[4], 1u) << "the channel as 64-bit";
    }
  }
}

TEST_F(BindingsServer, ChannelPoolFromAListTextOrAChannelArray) {
  const std::string expected = ferryd_test::sampleChannelBytes(2, 1);
  for (bool pvw : {false, true}) {
    for (int argc : {2, 3}) {
      SCOPED_TRACE(std::string(pvw ? "PV-WAVE " : "IDL ") + std::to_string(argc));
      // Each round opens a new retrieval, so every form creates its pool on a handle that has none
      // yet.
      const int h = openC();
      ASSERT_GT(h, 0);
      Cells c(pvw);
      // The range text "1-2" and the array {1, 2} name the same channels. With the array, cell 1
      // holds a 16-bit count instead of a text.
      char list[] = "1-2";
      short channels[] = {1, 2};
      c.in32(0, h);
      if (argc == 2) {
        c.text(1, list);
      } else {
        c.in16(1, 2);
        c.buffer(2, channels);
      }
      const long rc = pvw ? PvwRetrieveCreateChannelPool(argc, c.argv())
                          : IdlRetrieveCreateChannelPool(argc, c.argv());
      // Success is a positive number here and not 0, which is the answer for an empty list.
      EXPECT_GT(rc, 0) << "the transfer connections the pool used";
      std::vector<char> buf(expected.size());
      long length = 0;
      // Channel 2 belongs to the pool, so this read shows that its data still arrives complete
      // once the pool exists.
      EXPECT_EQ(retrieveChData_ex(h, 2, buf.data(), buf.size(), &length), 0);
      EXPECT_EQ(std::string(buf.data(), buf.size()), expected);
      // An empty list creates no pool and answers 0.
      char empty[] = "";
      Cells e(pvw);
      e.in32(0, h);
      e.text(1, empty);
      EXPECT_EQ(pvw ? PvwRetrieveCreateChannelPool(2, e.argv())
                    : IdlRetrieveCreateChannelPool(2, e.argv()),
                0);
      EXPECT_EQ(retrieveClose(h), 0);
    }
  }
}

}  // namespace
