// The C interface against the test transfer server on loopback, opened directly at one
// location: information and data of every storage form, content faults, refusals, the
// request transcript and closes from two threads.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <fstream>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "CParamSet.h"
#include "Calias_arc_shot_data.h"
#include "CZipShot.h"
#include "sample_shots.h"
#include "transfer_server.h"
#include "voridevedoz.h"

namespace {

using ferryd_test::Fault;
using ferryd_test::FaultKind;
using ferryd_test::TransferServer;

const char* const kPath = "\\\\store\\vol1";

// compressBound gives the worst-case size, so the output string can be allocated before
// compressing. compress2 takes n as the capacity and overwrites it with the bytes really used;
// without the resize the stream would carry trailing zero bytes.
std::string zlibOf(const std::string& raw) {
  uLongf n = compressBound(uLong(raw.size()));
  std::string z(n, '\0');
  compress2(reinterpret_cast<Bytef*>(&z[0]), &n, reinterpret_cast<const Bytef*>(raw.data()),
            uLong(raw.size()), 6);
  z.resize(n);
  return z;
}

// The result borrows the string's storage, so the string must outlive the call that uses the
// pointer and must not be changed meanwhile.
const unsigned char* bytesOf(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// The length is whatever the caller claims and is not checked against stored data, which lets the
// faulty shot pair a correct text with damaged content. A null from GetString becomes an empty
// string, since building a std::string from null is undefined.
std::string paramText(int ch, size_t length) {
  CParamSet set;
  set.AddParam("ChannelNumber", ch);
  set.AddParam("DataLength(byte)", long(length));
  set.AddParam("DataType", "RAW");
  return set.GetString() ? set.GetString() : "";
}

// The path must contain a slash, because everything before the last one is created as the
// directory. It is also placed between single quotes in a shell command, so it must not contain a
// single quote itself.
bool writeFile(const std::string& path, const std::string& bytes) {
  if (std::system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str()) != 0)
    return false;
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(out);
}

// Shot 98 with faulty stored content next to sound channels.
// Sub-shot 1 (zip entries, raw deflate): 1 sound; 2 raw length one more than the data;
//   3 raw length one less; 4 the stream cut short.
// Sub-shot 2 (loose zlib files): 1 bad check value; 2 one byte of the stream flipped;
//   3 sound.
bool writeFaultyShot(const std::string& root) {
  // Every channel of this shot is built from the same raw bytes, so a differing result code can
  // only come from the damage done to that channel.
  const std::string raw = ferryd_test::sampleChannelBytes(2, 1);
  const std::string z = zlibOf(raw);
  // The check value is taken over the uncompressed bytes and is right for every zip row. In rows 2
  // and 3 the raw length is therefore the only thing wrong.
  unsigned crc = unsigned(crc32(0, bytesOf(raw), uInt(raw.size())));
  CParamSet shotSet;
  shotSet.AddParam("Shot", 98);
  shotSet.AddParam("ChannelNumber", 5);
  const std::string shot = shotSet.GetString() ? shotSet.GetString() : "";

  std::string common;
  CZipShot::CreateCommonPath(&common, "Magnetics", 98, 1);
  // Only the directory part of the common path is kept. It is created before LocalOpenCreate,
  // which gets it as the place for the archive.
  std::string dir = root + "/vol1/" + common.substr(0, common.rfind('/'));
  if (std::system(("mkdir -p '" + dir + "'").c_str()) != 0) return false;
  CZipShot zip;
  if (zip.LocalOpenCreate("Magnetics", 98, 1, dir.c_str()) != 0) return false;
  // Half of the stream followed by six zero bytes: the compressed data breaks off before its
  // proper end, while the raw length and check value still describe the whole channel.
  const std::string cut = z.substr(0, z.size() / 2) + std::string(6, '\0');
  // Rows point at the local strings z and cut, so both must stay alive and unchanged until the
  // write loop is done.
  struct Row {
    const std::string* bytes;
    unsigned long rawLength;
  };
  const Row rows[] = {
      {&z, raw.size()}, {&z, raw.size() + 1}, {&z, raw.size() - 1}, {&cut, raw.size()}};
  bool ok = zip.WriteShotParam(shot.c_str(), shot.size(), 0) == 0;
  // Row ch - 1 belongs to channel ch, and the loop stops at the first failed write. The parameter
  // text gives the true length for all four channels, so in rows 2 and 3 it disagrees with the raw
  // length stored beside the data.
  for (int ch = 1; ok && ch <= 4; ++ch) {
    const std::string p = paramText(ch, raw.size());
    ok = zip.WriteChannelParam(ch, p.c_str(), p.size(), 0) == 0 &&
         zip.WriteChannelZLIB(ch, bytesOf(*rows[ch - 1].bytes), rows[ch - 1].bytes->size(),
                              rows[ch - 1].rawLength, crc, 0) == 0;
  }
  // Channel 5: sound data whose ImageType and ManagementVersion are 4 KiB long.
  CParamSet wide;
  wide.AddParam("ChannelNumber", 5);
  wide.AddParam("DataLength(byte)", long(raw.size()));
  wide.AddParam("ImageType", std::string(4096, 'I').c_str());
  wide.AddParam("ManagementVersion", std::string(4096, 'M').c_str());
  const std::string w = wide.GetString() ? wide.GetString() : "";
  ok = zip.WriteChannelParam(5, w.c_str(), w.size(), 0) == 0 &&
       zip.WriteChannelZLIB(5, bytesOf(z), z.size(), raw.size(), crc, 0) == 0;
  // The archive is closed here, before a server is started on this directory, and a failing Close
  // counts as a failed fixture just like a failed write.
  if (!ok || zip.Close() != 0) return false;

  // Loose files repeat the base name at each level: channel 1 is
  // Magnetics/Magnetics-98-2/Magnetics-98-2-1.zlib with a .prm beside it, and the shot's own text
  // is Magnetics/Magnetics-98-2.shot.
  const std::string b = "Magnetics-98-2";
  const std::string base = root + "/vol1/Magnetics/" + b;
  std::string badCheck = z;
  // A zlib stream ends with its Adler-32 value, so changing the last byte leaves the deflate data
  // intact and makes only the final comparison fail.
  badCheck.back() = char(badCheck.back() ^ 0x01);
  std::string flipped = z;
  // This bit lies in the middle of the deflate data. Whether decoding breaks there or yields other
  // bytes, the channel must be rejected; the test expects the same -118 as for the bad check
  // value.
  flipped[z.size() / 2] = char(flipped[z.size() / 2] ^ 0x10);
  const std::string* loose[] = {&badCheck, &flipped, &z};
  ok = writeFile(base + ".shot", shot);
  for (int ch = 1; ok && ch <= 3; ++ch)
    ok = writeFile(base + "/" + b + "-" + std::to_string(ch) + ".prm", paramText(ch, raw.size())) &&
         writeFile(base + "/" + b + "-" + std::to_string(ch) + ".zlib", *loose[ch - 1]);
  return ok;
}

// The shots are written once for the whole suite and only read afterwards, while each test gets
// its own server. Recorded requests and injected faults therefore cannot leak from one test into
// the next.
class CInterfaceServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/vdz_c_server_XXXXXX";
    root_ = mkdtemp(tmpl);
    std::string error;
    ASSERT_TRUE(ferryd_test::writeSampleShots(root_, ferryd_test::SampleShot(), "", &error))
        << error;
    ASSERT_TRUE(writeFaultyShot(root_));
  }
  static void TearDownTestSuite() { std::system(("rm -rf '" + root_ + "'").c_str()); }

  void SetUp() override {
    TransferServer::Options o;
    o.root = root_;
    o.commandTimeout = 10;
    server_.reset(new TransferServer(o));
    ASSERT_TRUE(server_->start());
  }
  // OpenInfoDataCloseSendsTheseLines stops the server itself, so stop must accept being called a
  // second time here.
  void TearDown() override { server_->stop(); }

  // The defaults select the sample shot 99, sub-shot 1. The server's port is passed on each call,
  // so a descriptor always belongs to the server of the running test. Callers check for a result
  // above 0, as failures are negative codes.
  int open(unsigned shot = 99, int sub = 1) {
    return retrieveOpenDirect("Magnetics", "127.0.0.1", kPath, shot, sub, server_->port());
  }

  // The server records a line once it has read it: wait (bounded) for the closes.
  int closesSeen(int wanted) {
    // At most 200 polls of 10 ms, about two seconds. The count restarts on each pass because
    // requests() hands back earlier lines again. On a timeout the lower count is returned, so the
    // caller's comparison fails instead of the test hanging.
    int closes = 0;
    for (int i = 0; i < 200; ++i) {
      closes = 0;
      for (const auto& r : server_->requests()) closes += r.line == "CL";
      if (closes >= wanted) break;
      usleep(10000);
    }
    return closes;
  }

  static std::string root_;
  std::unique_ptr<TransferServer> server_;
};

std::string CInterfaceServer::root_;

TEST_F(CInterfaceServer, EveryStorageFormReadsBackItsSamples) {
  struct Case {
    int sub;
    int ch;
    std::string expected;
  };
  // Channel 3 is stored in segments, and a read must return them joined in ascending order from
  // segment 1, so the expected bytes are built the same way.
  std::string seg1, seg2;
  for (int s = 1; s <= ferryd_test::kSampleSegments; ++s) {
    seg1 += ferryd_test::sampleSegmentBytes(s, 1);
    seg2 += ferryd_test::sampleSegmentBytes(s, 2);
  }
  const Case cases[] = {
      {1, 1, ferryd_test::sampleChannelBytes(1, 1)},  // deflated zip entry: raw deflate
      {1, 2, ferryd_test::sampleChannelBytes(2, 1)},  // zlib entry
      {1, 3, seg1},                                   // zlib segments
      {2, 1, ferryd_test::sampleChannelBytes(1, 2)},  // loose, stored
      {2, 2, ferryd_test::sampleChannelBytes(2, 2)},  // loose zlib
      {2, 3, seg2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("sub " + std::to_string(c.sub) + " ch " + std::to_string(c.ch));
    int h = open(99, c.sub);
    ASSERT_GT(h, 0) << retrieveErrorMessage(h);
    long dataLength = -1, compLength = -1;
    unsigned short paramCount = 0, resolution = 0;
    short dataType = 0;
    int frames = -1;
    char imageType[256] = "", management[256] = "", comment[128] = "";
    ASSERT_EQ(
        retrieveChInfo_ex(h, c.ch, &dataLength, &compLength, &paramCount, &dataType, imageType,
                          &resolution, &frames, management, comment, sizeof comment),
        0);
    EXPECT_EQ(dataLength, long(c.expected.size()));
    // The 64 extra bytes are a guard. The call is told only the exact size, so the byte right
    // behind it must still be 0x77 afterwards.
    std::vector<char> buf(c.expected.size() + 64, '\x77');
    long length = -1;
    EXPECT_EQ(retrieveChData_ex(h, c.ch, buf.data(), c.expected.size(), &length), 0);
    EXPECT_EQ(length, long(c.expected.size()));
    EXPECT_EQ(std::string(buf.data(), c.expected.size()), c.expected);
    EXPECT_EQ(buf[c.expected.size()], '\x77');

    // This variant allocates the buffer itself and hands over ownership; cleanup_byte_array is the
    // matching release.
    char* data = nullptr;
    int length32 = -1;
    EXPECT_EQ(retrieveChData_sa(h, c.ch, &data, &length32), 0);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data, size_t(length32)), c.expected);
    EXPECT_EQ(cleanup_byte_array(data), 0);

    // One byte too few must be refused with -113 rather than filled with a shortened channel.
    std::vector<char> small(c.expected.size() - 1);
    EXPECT_EQ(retrieveChData_ex(h, c.ch, small.data(), small.size(), &length), -113);
    EXPECT_EQ(retrieveClose(h), 0);
  }
}

TEST_F(CInterfaceServer, ContentFaultsGiveTheirCodes) {
  struct Case {
    int sub;
    int ch;
    int code;
  };
  // The codes separate the faults: -114 for a raw length that is off by one in either direction,
  // -117 for a stream that ends early, -118 for damaged zlib content. Channel 7 was never written,
  // so the server's own refusal 20003 comes back negated.
  const Case cases[] = {{1, 1, 0},    {1, 2, -114}, {1, 3, -114}, {1, 4, -117},
                        {2, 1, -118}, {2, 2, -118}, {2, 3, 0},    {1, 7, -20003}};
  // The 16 spare bytes also cover the row whose raw length is one too large, so no case can fail
  // merely because the buffer is too small.
  const size_t size = ferryd_test::sampleChannelBytes(2, 1).size() + 16;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sub) + " " + std::to_string(c.ch));
    int h = open(98, c.sub);
    ASSERT_GT(h, 0) << retrieveErrorMessage(h);
    std::vector<char> buf(size);
    long length = -1;
    EXPECT_EQ(retrieveChData_ex(h, c.ch, buf.data(), buf.size(), &length), c.code);
    EXPECT_LE(length, long(buf.size()));
    // The pointer starts as an arbitrary non-null address. Finding null after a failure then
    // proves that the call cleared it, and did not just leave it alone.
    char* data = reinterpret_cast<char*>(&h);
    int length32 = 0;
    EXPECT_EQ(retrieveChData_sa(h, c.ch, &data, &length32), c.code);
    EXPECT_EQ(data == nullptr, c.code != 0);
    cleanup_byte_array(c.code == 0 ? data : nullptr);
    EXPECT_EQ(retrieveClose(h), 0);
  }
}

TEST_F(CInterfaceServer, RefusedChannelParametersStopBeforeTheDataRequest) {
  int h = open();
  ASSERT_GT(h, 0);
  std::vector<char> buf(8192);
  long length = 0;
  // A sound read first shows that the descriptor works, so the later failure is due to the
  // injected refusal alone.
  ASSERT_EQ(retrieveChData_ex(h, 1, buf.data(), buf.size(), &length), 0);
  Fault refuse;
  refuse.command = "GS,CHPR";
  refuse.kind = FaultKind::Refuse;
  refuse.value = "20003";
  server_->setFaults({refuse});
  // The successful read above has already sent a GS,CHDT line. Without clearing the record, the
  // loop below would find it and fail.
  server_->clearRequests();
  EXPECT_EQ(retrieveChData_ex(h, 2, buf.data(), buf.size(), &length), -20003);
  EXPECT_EQ(length, 0);
  for (const auto& r : server_->requests())
    EXPECT_EQ(r.line.find("GS,CHDT"), std::string::npos) << r.line;
  EXPECT_STREQ(retrieveErrorMessage(-20003), "Channel parameter not found");
  EXPECT_EQ(retrieveClose(h), 0);
}

TEST_F(CInterfaceServer, TransferFaultsDuringDataGiveTheirCodes) {
  struct Case {
    FaultKind kind;
    std::string value;
    int code;
  };
  // A refusal returns the server's number negated, while a shortened reply and a reset connection
  // both count as a broken transfer, -110.
  const Case cases[] = {{FaultKind::Refuse, "20004", -20004},
                        {FaultKind::TruncateData, "", -110},
                        {FaultKind::Reset, "", -110}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    int h = open();
    ASSERT_GT(h, 0);
    Fault f;
    f.command = "GS,CHDT";
    f.kind = c.kind;
    f.value = c.value;
    server_->setFaults({f});
    std::vector<char> buf(8192);
    long length = -1;
    EXPECT_EQ(retrieveChData_ex(h, 2, buf.data(), buf.size(), &length), c.code);
    // Length starts at -1, so 0 here shows that the call itself reported that no bytes were
    // delivered.
    EXPECT_EQ(length, 0);
    server_->setFaults({});
    EXPECT_EQ(retrieveClose(h), 0);
  }
}

TEST_F(CInterfaceServer, OpenInfoDataCloseSendsTheseLines) {
  int h = open();
  ASSERT_GT(h, 0);
  unsigned channels = 0;
  short y, mo, d, hr, mi, s;
  char management[256], comment[128], host[256];
  ASSERT_EQ(retrieveShotInfo(h, &channels, &y, &mo, &d, &hr, &mi, &s, management, comment,
                             sizeof comment, host),
            0);
  EXPECT_EQ(channels, 3u);
  EXPECT_STREQ(host, "127.0.0.1");
  std::vector<char> buf(8192);
  long length = 0;
  ASSERT_EQ(retrieveChData_ex(h, 2, buf.data(), buf.size(), &length), 0);
  unsigned realShot = 0;
  unsigned short realSub = 0;
  EXPECT_EQ(retrieveRealShotNumber(h, &realShot, &realSub), 0);
  EXPECT_EQ(realShot, 99u);
  EXPECT_EQ(realSub, 1);
  EXPECT_EQ(retrieveClose(h), 0);
  // The record is compared only after CL has been seen; reading it straight after retrieveClose
  // could miss the last line.
  closesSeen(1);
  server_->stop();
  std::vector<std::string> lines;
  for (const auto& r : server_->requests()) lines.push_back(r.line);
  // There is a single GS,STPR although the open, the shot information and the real shot number all
  // rely on the shot: after the first reply no further request is sent for it.
  const std::vector<std::string> expected = {
      "OP,2.0.0,0",
      "GS,STPR,\\\\127.0.0.1\\\\\\store\\vol1,Magnetics,99,1",
      "GS,CHPR,\\\\127.0.0.1\\\\\\store\\vol1,Magnetics,99,1,2",
      "GS,CHDT,\\\\127.0.0.1\\\\\\store\\vol1,Magnetics,99,1,2",
      "CL",
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(CInterfaceServer, InformationCallsReachTheirOperations) {
  int h = open();
  ASSERT_GT(h, 0);
  unsigned channels = 0;
  short y, mo, d, hr, mi, s;
  char* management = nullptr;
  char* comment = nullptr;
  char* host = nullptr;
  int managementLen = -1, commentLen = -1, hostLen = -1;
  ASSERT_EQ(retrieveShotInfo_sa(h, &channels, &y, &mo, &d, &hr, &mi, &s, &management,
                                &managementLen, &comment, &commentLen, &host, &hostLen),
            0);
  EXPECT_EQ(channels, 3u);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(std::string(host), "127.0.0.1");
  EXPECT_EQ(hostLen, 9);
  cleanup_byte_array(management);
  cleanup_byte_array(comment);
  cleanup_byte_array(host);

  int dataLength = 0, compLength = 0, frames = 0, ch = 0;
  unsigned short paramCount = 0, resolution = 0;
  short dataType = 0;
  char imageType[256], chManagement[256], chComment[64];
  ASSERT_EQ(retrieveChInfo2(h, "Sig2", &dataLength, &compLength, &paramCount, &dataType, imageType,
                            &resolution, &frames, chManagement, chComment, sizeof chComment, &ch),
            0);
  EXPECT_EQ(ch, 2);
  EXPECT_EQ(dataLength, int(ferryd_test::sampleChannelBytes(2, 1).size()));
  EXPECT_EQ(resolution, 16);
  ASSERT_GT(paramCount, 0);

  // The call fills caller-owned rows of 64 bytes through arrays of pointers. The outer vectors are
  // sized before the pointers are taken and must not be resized afterwards, or the pointers would
  // dangle.
  std::vector<std::vector<char>> nameBufs(paramCount, std::vector<char>(64));
  std::vector<std::vector<char>> valueBufs(paramCount, std::vector<char>(64));
  std::vector<char*> names, values;
  for (auto& b : nameBufs) names.push_back(b.data());
  for (auto& b : valueBufs) values.push_back(b.data());
  std::vector<int> types(paramCount);
  ASSERT_EQ(retrieveChParams_s(h, 2, names.data(), 64, values.data(), 64, types.data()), 0);
  // The position of SignalName is searched for, not assumed. Using it in the single-parameter call
  // below also checks that both calls number the parameters alike.
  int signalAt = -1;
  for (int i = 0; i < paramCount; ++i)
    if (std::string(names[size_t(i)]) == "SignalName") signalAt = i;
  ASSERT_GE(signalAt, 0);
  EXPECT_STREQ(values[size_t(signalAt)], "Sig2");
  char name[64], value[64];
  int type = 0;
  ASSERT_EQ(retrieveChParam_s(h, 2, signalAt, name, sizeof name, value, sizeof value, &type), 0);
  EXPECT_STREQ(name, "SignalName");
  EXPECT_STREQ(value, "Sig2");
  EXPECT_EQ(type, types[size_t(signalAt)]);
  EXPECT_EQ(retrieveChInfo2(h, "NoSuchSignal", &dataLength, &compLength, &paramCount, &dataType,
                            imageType, &resolution, &frames, chManagement, chComment,
                            sizeof chComment, &ch),
            -20105);
  EXPECT_EQ(retrieveFileRead(h, name, 0, &type, nullptr), -11);
  EXPECT_EQ(retrieveClose(h), 0);
}

TEST_F(CInterfaceServer, StalledSegmentReplyTimesOut) {
  // The setting is taken into a process-wide default: put it back afterwards.
  struct RestoreTimeout {
    // The initialiser takes the value before the open changes it, and the destructor restores it
    // even when a failed ASSERT leaves the test early.
    int saved = Calias_arc_shot_data::defaultRetrieveTimeout;
    ~RestoreTimeout() { Calias_arc_shot_data::defaultRetrieveTimeout = saved; }
  } restore;
  setenv("RetrieveTimeout", "1", 1);
  int h = open();
  // The variable is needed only while the open runs. It is removed before the ASSERT, so a failed
  // open cannot pass the short timeout on to later tests.
  unsetenv("RetrieveTimeout");
  ASSERT_GT(h, 0);
  Fault stall;
  stall.command = "GS,SGDT";
  // The first segment request is answered and the second one stalls, with 5 outlasting the timeout
  // of 1. The read thus fails after part of the data has arrived.
  stall.occurrence = 2;
  stall.kind = FaultKind::StallBeforeReply;
  stall.value = "5";
  server_->setFaults({stall});
  std::vector<char> buf(1800);
  long length = -1;
  EXPECT_EQ(retrieveChData_ex(h, 3, buf.data(), buf.size(), &length), -121);
  EXPECT_EQ(length, 600);  // the first segment still counts
  EXPECT_EQ(retrieveClose(h), 0);
}

TEST_F(CInterfaceServer, ClosedHandleIsInvalidAndOnlyOneOfTwoClosesRuns) {
  int h = open();
  ASSERT_GT(h, 0);
  EXPECT_EQ(retrieveClose(h), 0);
  EXPECT_EQ(retrieveClose(h), -3);
  long length = 0;
  char buf[16];
  EXPECT_EQ(retrieveChData_ex(h, 1, buf, sizeof buf, &length), -3);

  // Each round lets two threads race to close one descriptor; repeating it 20 times gives
  // different interleavings a chance to occur.
  for (int round = 0; round < 20; ++round) {
    int handle = open();
    ASSERT_GT(handle, 0);
    // Both threads may increment these at the same moment, hence atomics. Any nonzero code is
    // counted as invalid.
    std::atomic<int> zeros{0}, invalid{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
      threads.emplace_back([&] {
        int rc = retrieveClose(handle);
        (rc == 0 ? zeros : invalid)++;
      });
    // The threads capture locals of this round by reference, so they must be joined before the
    // counters are read and the round ends.
    for (auto& th : threads) th.join();
    EXPECT_EQ(zeros.load(), 1);
    EXPECT_EQ(invalid.load(), 1);
  }
  // One close from the start plus one per round makes 21. A losing close that still sent its CL
  // would push the count above that.
  EXPECT_EQ(closesSeen(21), 21);
}

TEST_F(CInterfaceServer, ChannelParametersAreHandedOutWhole) {
  int h = open();
  ASSERT_GT(h, 0);
  int count = 0, ch = 0;
  char** names = nullptr;
  char** values = nullptr;
  int* types = nullptr;
  // The second argument tells how the third is read: 4 for a pointer to int, 2 for a pointer to
  // short, 0 for a signal name.
  int channel = 2;
  ASSERT_EQ(GetChannelParameters(h, 4, &channel, &count, &names, &values, &types, &ch), 0);
  EXPECT_EQ(ch, 2);
  ASSERT_GT(count, 3);
  bool sawSignal = false;
  for (int i = 0; i < count; ++i)
    if (std::string(names[i]) == "SignalName") sawSignal = std::string(values[i]) == "Sig2";
  EXPECT_TRUE(sawSignal);
  // The count is needed to release the arrays, and this must happen before the next call
  // overwrites the pointers.
  releaseChParameters(count, names, values, types);

  ASSERT_EQ(GetChannelParameters(h, 0, "Sig1", &count, &names, &values, &types, &ch), 0);
  EXPECT_EQ(ch, 1);
  releaseChParameters(count, names, values, types);
  short ch16 = 3;
  // With null for the three arrays only the count and the channel number are delivered, so there
  // is nothing to release.
  ASSERT_EQ(GetChannelParameters(h, 2, &ch16, &count, nullptr, nullptr, nullptr, &ch), 0);
  EXPECT_EQ(ch, 3);
  // A failed call hands out no arrays. The pointers still hold the ones freed above, so releasing
  // them here would be a double free.
  EXPECT_EQ(GetChannelParameters(h, 1, "9", &count, &names, &values, &types, &ch), -20003);
  EXPECT_EQ(retrieveClose(h), 0);

  // Texts far longer than any fixed work buffer: looked up whole, values cut to 1024 bytes.
  h = open(98, 1);
  ASSERT_GT(h, 0);
  channel = 5;
  ASSERT_EQ(GetChannelParameters(h, 4, &channel, &count, &names, &values, &types, &ch), 0);
  // The four are ChannelNumber, DataLength(byte), ImageType and ManagementVersion, as
  // writeFaultyShot stored them.
  EXPECT_EQ(count, 4);
  for (int i = 0; i < count; ++i) {
    if (std::string(names[i]) == "ImageType") {
      // The limit of 1024 bytes includes the terminating zero, which leaves 1023 characters of the
      // 4096.
      EXPECT_EQ(std::string(values[i]), std::string(1023, 'I'));
    }
  }
  releaseChParameters(count, names, values, types);
  char* imageType = nullptr;
  int imageTypeLen = 0, dataLength = 0;
  // Null is passed for each output that is not wanted. Unlike the parameter list, this call
  // returns the text uncut.
  EXPECT_EQ(retrieveChInfo_sa(h, 5, &dataLength, nullptr, nullptr, nullptr, &imageType,
                              &imageTypeLen, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(std::string(imageType ? imageType : ""), std::string(4096, 'I'));
  cleanup_byte_array(imageType);
  EXPECT_EQ(retrieveClose(h), 0);
}

TEST_F(CInterfaceServer, ChannelParametersOfUnknownSignalGiveTheRefusal) {
  int h = open();
  ASSERT_GT(h, 0);
  // Once with nothing cached, once with another signal cached: the server's refusal of the
  // name comes back, never a reading of some other channel, and the outputs stay as given.
  for (const char* before : {"", "Sig1"}) {
    SCOPED_TRACE(before);
    // 77 is a marker that no successful call here would produce, so finding it afterwards proves
    // the outputs were not written.
    int count = 77, ch = 77;
    char** names = nullptr;
    char** values = nullptr;
    int* types = nullptr;
    if (*before != 0) {
      ASSERT_EQ(GetChannelParameters(h, 0, before, &count, &names, &values, &types, &ch), 0);
      releaseChParameters(count, names, values, types);
      // The released pointers are set back to null and the numbers to 77; otherwise the checks
      // below would see leftovers of the successful call.
      names = values = nullptr;
      types = nullptr;
      count = ch = 77;
    }
    EXPECT_EQ(GetChannelParameters(h, 0, "NoSuchSignal", &count, &names, &values, &types, &ch),
              -20105);
    EXPECT_EQ(count, 77);
    EXPECT_EQ(ch, 77);
    EXPECT_EQ(names, nullptr);
    EXPECT_EQ(values, nullptr);
    EXPECT_EQ(types, nullptr);
  }
  // The descriptor stays usable after the refusal.
  int count = 0, ch = 0;
  char** names = nullptr;
  char** values = nullptr;
  int* types = nullptr;
  ASSERT_EQ(GetChannelParameters(h, 0, "Sig2", &count, &names, &values, &types, &ch), 0);
  EXPECT_EQ(ch, 2);
  releaseChParameters(count, names, values, types);
  EXPECT_EQ(retrieveClose(h), 0);
}

TEST_F(CInterfaceServer, StoredChannelCutWhileArrivingInTheCallersBufferFailsLikeAnyOther) {
  // Sub-shot 2, channel 1 is stored: its bytes are received straight into the buffer.
  const std::string expected = ferryd_test::sampleChannelBytes(1, 2);
  for (FaultKind kind : {FaultKind::TruncateData, FaultKind::Reset}) {
    int h = open(99, 2);
    ASSERT_GT(h, 0);
    Fault f;
    f.command = "GS,CHDT";
    f.kind = kind;
    server_->setFaults({f});
    std::vector<char> buf(expected.size());
    long length = -1;
    EXPECT_EQ(retrieveChData_ex(h, 1, buf.data(), buf.size(), &length), -110);
    EXPECT_EQ(length, 0);
    server_->setFaults({});
    EXPECT_EQ(retrieveClose(h), 0);
  }
  int h = open(99, 2);
  ASSERT_GT(h, 0);
  // Here the call is told about the spare byte too, so the marker checks that it writes no more
  // than the channel's real length even when there is room.
  std::vector<char> buf(expected.size() + 1, '\x77');
  long length = -1;
  EXPECT_EQ(retrieveChData_ex(h, 1, buf.data(), buf.size(), &length), 0);
  EXPECT_EQ(length, long(expected.size()));
  EXPECT_EQ(std::string(buf.data(), expected.size()), expected);
  EXPECT_EQ(buf[expected.size()], '\x77');
  EXPECT_EQ(retrieveClose(h), 0);
}

}  // namespace
