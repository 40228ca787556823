// Frame and timing calls of the C interface against the test transfer server on loopback:
// JPEG-LS frames decoded to the conformance images, frames of every other storage form,
// damaged frame data, caller buffers and closed handles.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "CParamSet.h"
#include "CZipShot.h"
#include "CretrieveDescriptor.h"
#include "sample_shot.h"
#include "sample_shots.h"
#include "transfer_server.h"
#include "voridevedoz.h"

namespace {

using ferryd_test::TransferServer;

// Serves a small archive from a local transfer server and reads it back through the C calls. The
// shots are written once for the whole suite into a temporary directory, while each test gets a
// server of its own, so the request counts in the pool tests begin at zero. The helpers build the
// parameter texts, the compressed and damaged frames and the reference pixels; the tests open a
// handle on that server and compare codes, lengths and bytes with them. Most buffers are prefilled
// with a guard byte, which turns a stray write into a failed comparison.
const std::string kData = std::string(VDZ_SOURCE_DIR) + "/tests/data/";

// A file that cannot be opened gives an empty string and no error, so the bytes have to be tested
// for empty before they are relied on.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Creates the directory in front of the last slash first, so the path must hold a slash; it goes
// to the shell in single quotes and must not contain one itself. False means that the directory or
// the write failed.
bool writeFile(const std::string& path, const std::string& bytes) {
  if (std::system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str()) != 0)
    return false;
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(out);
}

// The samples of a binary PGM as the decoder hands them out: one byte each up to maxval
// 255, else two bytes in the machine's (little-endian) order; the file holds them
// big-endian.
std::string pgmPixels(const std::string& path, int* width, int* height) {
  // A missing file ends up as an empty result: tellg gives -1 on the failed stream, adding 1 wraps
  // it to 0, and the rest of an empty string is empty. The callers assert on that.
  const std::string f = readFile(path);
  std::istringstream head(f);
  std::string magic;
  int maxval = 0;
  head >> magic >> *width >> *height >> maxval;
  // One whitespace byte separates maxval from the samples. With P5, 256 256 and 65535 on three
  // lines, tellg stands at 16 and the samples start at byte 17. Comment lines in the header are
  // not handled.
  std::string body = f.substr(size_t(head.tellg()) + 1);
  // A two-byte sample 0x0102 is stored as 01 02 and becomes 02 01 here. The bound i + 1 leaves a
  // single byte at the end alone.
  if (maxval > 255)
    for (size_t i = 0; i + 1 < body.size(); i += 2) std::swap(body[i], body[i + 1]);
  return body;
}

// compressBound gives room for the worst case; compress2 then replaces n by the real length, and
// the resize drops the unused tail, which would otherwise be stored behind the stream.
std::string zlibOf(const std::string& raw) {
  uLongf n = compressBound(uLong(raw.size()));
  std::string z(n, '\0');
  compress2(reinterpret_cast<Bytef*>(&z[0]), &n, reinterpret_cast<const Bytef*>(raw.data()),
            uLong(raw.size()), 6);
  z.resize(n);
  return z;
}

// A view into s: it holds only as long as the string lives and is not changed.
const unsigned char* bytesOf(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Announces three frames whatever the writer stores, so the total is 3 times the frame size:
// 393216 for a 131072-byte image. frameBytes is free to disagree with w and h, which is how the
// channel with 1000 announced bytes is made.
std::string frameChannelParams(int ch, const char* type, long frameBytes, int w, int h) {
  CParamSet set;
  set.AddParam("ChannelNumber", ch);
  set.AddParam("DataLength(byte)", 3 * frameBytes);
  set.AddParam("ImageType", type);
  set.AddParam("SampledFrame", 3);
  set.AddParam("FrameByteSize", static_cast<unsigned>(frameBytes));
  set.AddParam("AcquisitionWindowWidth", w);
  set.AddParam("AcquisitionWindowHeight", h);
  // A std::string must not be built from a null pointer, so a null text becomes an empty one.
  return set.GetString() ? set.GetString() : "";
}

// Raw frame bytes of the zlib, raw deflate and stored frames.
std::string plainFrame(int n) {
  std::string raw(640 * 2 * 4, '\0');
  // The frame number shifts the pattern: frame 1 starts with 13, frame 2 with 26 and frame 3 with
  // 39, so the bytes of a wrong frame do not pass for the right ones.
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = char((i * 7 + size_t(n) * 13) & 0xff);
  return raw;
}

// Diagnostic "Frames", shot 97, on media vol1.
// Sub-shot 1 (zip): 1 GRAY16 256x256 JPEG-LS: frame 1 the image cut in half, frame 2 no
//   image at all, frame 3 sound; 2 the same image announced as 1000 bytes; 3 GRAY16 640x4
//   raw deflate: frame 1 sound, frame 2 the stream cut short.
// Sub-shot 2 (loose files): 1 GRAY16 640x4: frame 1 zlib, frame 2 zlib with a flipped
//   byte, frame 3 stored.
bool writeFrameShot(const std::string& root) {
  const std::string jls = readFile(kData + "jpegls/t16e0.jls");
  if (jls.empty()) return false;
  CParamSet shotSet;
  shotSet.AddParam("Shot", 97);
  shotSet.AddParam("ChannelNumber", 3);
  const std::string shot = shotSet.GetString() ? shotSet.GetString() : "";
  const long imageBytes = 256 * 256 * 2;
  const long plainBytes = long(plainFrame(1).size());

  std::string common;
  CZipShot::CreateCommonPath(&common, "Frames", 97, 1);
  // LocalOpenCreate gets the directory part alone, together with the diagnostic, shot and
  // sub-shot; the directory is made before that call.
  const std::string dir = root + "/vol1/" + common.substr(0, common.rfind('/'));
  if (std::system(("mkdir -p '" + dir + "'").c_str()) != 0) return false;
  CZipShot zip;
  if (zip.LocalOpenCreate("Frames", 97, 1, dir.c_str()) != 0) return false;
  const std::string p1 = frameChannelParams(1, "GRAY16", imageBytes, 256, 256);
  // The image stored behind this text decodes to 131072 bytes, so the reading side meets an
  // announced length that is far too small.
  const std::string p2 = frameChannelParams(2, "GRAY16", 1000, 256, 256);
  const std::string p3 = frameChannelParams(3, "GRAY16", plainBytes, 640, 4);
  const std::string cutImage = jls.substr(0, jls.size() / 2);
  const std::string noImage = "this is not an image at all";
  const std::string raw1 = plainFrame(1), z1 = zlibOf(raw1);
  const std::string raw2 = plainFrame(2), z2 = zlibOf(raw2);
  // Half of the stream with six zero bytes behind it. It is written with the full length and the
  // checksum of raw2, so the entry promises 5120 bytes that its stream does not deliver.
  const std::string cutStream = z2.substr(0, z2.size() / 2) + std::string(6, '\0');
  auto crc = [](const std::string& s) { return unsigned(crc32(0, bytesOf(s), uInt(s.size()))); };
  // The chain stops at the first write that fails, so ok stands for all ten of them.
  bool ok = zip.WriteShotParam(shot.c_str(), shot.size(), 0) == 0 &&
            zip.WriteChannelParam(1, p1.c_str(), p1.size(), 0) == 0 &&
            zip.WriteChannelParam(2, p2.c_str(), p2.size(), 0) == 0 &&
            zip.WriteChannelParam(3, p3.c_str(), p3.size(), 0) == 0 &&
            zip.WriteFrameJPEGLS(1, 1, bytesOf(cutImage), cutImage.size(), 0) == 0 &&
            zip.WriteFrameJPEGLS(1, 2, bytesOf(noImage), noImage.size(), 0) == 0 &&
            zip.WriteFrameJPEGLS(1, 3, bytesOf(jls), jls.size(), 0) == 0 &&
            zip.WriteFrameJPEGLS(2, 1, bytesOf(jls), jls.size(), 0) == 0 &&
            zip.WriteFrameZLIB(3, 1, bytesOf(z1), z1.size(), raw1.size(), crc(raw1), 0) == 0 &&
            zip.WriteFrameZLIB(3, 2, bytesOf(cutStream), cutStream.size(), raw2.size(), crc(raw2),
                               0) == 0;
  if (!ok || zip.Close() != 0) return false;

  CZipShot names;
  names.OpenForRead("vol1", "Frames", 97, 2);  // no archive: entry names only
  const std::string loose = root + "/vol1/Frames/";
  std::string flipped = zlibOf(plainFrame(2));
  // One bit of the middle byte changes and the length stays, so the file size gives no hint of the
  // damage.
  flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x10);
  // The names object was opened for sub-shot 2, so these names belong to that sub-shot. Frames 1
  // and 2 get the name form for zlib data and frame 3 the one for plain data, matching what is
  // written into each.
  return writeFile(loose + names.shotParamName(), shot) &&
         writeFile(loose + names.channelParamName(1),
                   frameChannelParams(1, "GRAY16", plainBytes, 640, 4)) &&
         writeFile(loose + names.frameZlibName(1, 1), zlibOf(plainFrame(1))) &&
         writeFile(loose + names.frameZlibName(1, 2), flipped) &&
         writeFile(loose + names.frameDataName(1, 3), plainFrame(3));
}

// The archive under root_ is shared by all tests of the suite, so a test must not change it; the
// server is built anew around it for each one.
class FramesServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the final name into the template, so it has to be a writable array.
    char tmpl[] = "/tmp/vdz_frames_XXXXXX";
    root_ = mkdtemp(tmpl);
    std::string error;
    ferryd_test::SampleShot lossless;
    lossless.diag = "Camera";
    ASSERT_TRUE(ferryd_test::writeSampleShots(root_, lossless, kData + "jpegls/t16e0.jls", &error))
        << error;
    ferryd_test::SampleShot near;
    // A diagnostic of its own keeps the near-lossless image apart from the lossless one, since
    // both are read under the same shot number.
    near.diag = "CameraNear";
    ASSERT_TRUE(ferryd_test::writeSampleShots(root_, near, kData + "jpegls/t16e3.jls", &error))
        << error;
    vdz_sample::SampleShot sample;
    sample.mount = root_;
    sample.jlsDir = kData + "archive";
    std::vector<vdz_sample::ManifestRow> rows;
    // This writer returns 0 for success, unlike the boolean ones around it.
    ASSERT_EQ(vdz_sample::writeSampleShot(sample, &rows, &error), 0) << error;
    ASSERT_TRUE(writeFrameShot(root_));
  }
  static void TearDownTestSuite() { std::system(("rm -rf '" + root_ + "'").c_str()); }

  void SetUp() override {
    TransferServer::Options o;
    o.root = root_;
    o.commandTimeout = 10;
    server_.reset(new TransferServer(o));
    ASSERT_TRUE(server_->start());
  }
  void TearDown() override { server_->stop(); }

  // The media name becomes the last part of a share path, while the files lie under root_ in a
  // directory of that name. The port is that of this test's server, so a handle is of use only
  // within the test that opened it.
  int open(const char* diag, const char* media, unsigned shot, int sub) {
    const std::string path = std::string("\\\\store\\") + media;
    return retrieveOpenDirect(diag, "127.0.0.1", path.c_str(), shot, sub, server_->port());
  }

  static std::string root_;
  std::unique_ptr<TransferServer> server_;
};

std::string FramesServer::root_;

// Fills the caller buffers before a call. Real data may hold the same value, so a changed guard
// proves a write, while the data itself has to be checked against a reference.
constexpr char kGuard = '\x5a';

TEST_F(FramesServer, JpegLsFramesDecodeToTheConformanceImages) {
  struct Case {
    const char* diag;
    const char* media;
    unsigned shot;
    int sub, ch, frame;
    const char* reference;
    int nearBound;  // largest difference allowed per sample
    const char* type;
  };
  // nearBound is 0 where the reference must be met exactly, which includes t16e3.pgm for the
  // near-lossless file. Frame 2 of Magnetics is held against the image of frame 1 instead, so its
  // samples may be up to 3 away.
  const Case cases[] = {
      {"Camera", "vol1", 99, 1, 4, 1, "jpegls/test16.pgm", 0, "MONO16"},  // zip entry
      {"Camera", "vol1", 99, 1, 4, 2, "jpegls/test16.pgm", 0, "MONO16"},
      {"Camera", "vol1", 99, 2, 4, 1, "jpegls/test16.pgm", 0, "MONO16"},  // loose file
      {"CameraNear", "vol1", 99, 2, 4, 2, "jpegls/t16e3.pgm", 0, "MONO16"},
      {"Magnetics", "m01", 99, 1, 4, 1, "jpegls/test8bs2.pgm", 0, "GRAY8"},
      {"Magnetics", "m01", 99, 1, 4, 2, "jpegls/test8bs2.pgm", 3, "GRAY8"},  // NEAR 3
      {"Frames", "vol1", 97, 1, 1, 3, "jpegls/test16.pgm", 0, "GRAY16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.diag) + " sub " + std::to_string(c.sub) + " frame " +
                 std::to_string(c.frame));
    int w = 0, h = 0;
    const std::string expected = pgmPixels(kData + c.reference, &w, &h);
    ASSERT_FALSE(expected.empty());
    int hd = open(c.diag, c.media, c.shot, c.sub);
    ASSERT_GT(hd, 0) << retrieveErrorMessage(hd);

    long dataLength = -1;
    char type[64] = "";
    unsigned width = 0, height = 0;
    ASSERT_EQ(retrieveFrameInfo_ex(hd, c.ch, c.frame, &dataLength, type, &width, &height), 0);
    EXPECT_EQ(dataLength, long(expected.size()));
    EXPECT_STREQ(type, c.type);
    EXPECT_EQ(width, unsigned(w));
    EXPECT_EQ(height, unsigned(h));

    // Exactly the frame's size, guard bytes behind it.
    std::vector<char> buf(expected.size() + 32, kGuard);
    long length = -1;
    ASSERT_EQ(retrieveFrameData_ex(hd, c.ch, c.frame, buf.data(), expected.size(), &length), 0);
    ASSERT_EQ(length, long(expected.size()));
    for (size_t i = expected.size(); i < buf.size(); ++i) ASSERT_EQ(buf[i], kGuard) << i;
    if (c.nearBound == 0) {
      EXPECT_TRUE(std::memcmp(buf.data(), expected.data(), expected.size()) == 0);
    } else {
      // Works byte by byte, which fits because the one row with a bound is an 8-bit image. The
      // step through uint8_t matters: as signed chars, 128 and 127 would differ by 255 instead of
      // 1.
      int worst = 0;
      for (size_t i = 0; i < expected.size(); ++i)
        worst = std::max(worst, std::abs(int(uint8_t(buf[i])) - int(uint8_t(expected[i]))));
      EXPECT_LE(worst, c.nearBound);
      EXPECT_GT(worst, 0);  // a near-lossless image, not the source itself
    }

    // The 32-bit form reads the same frame into a larger buffer.
    std::vector<char> again(expected.size() + 100, kGuard);
    // The room is larger than the frame here, so the length has to come from the frame, and the
    // byte behind the frame must still be the guard.
    int length32 = -1;
    ASSERT_EQ(retrieveFrameData(hd, c.ch, c.frame, again.data(), unsigned(again.size()), &length32),
              0);
    EXPECT_EQ(length32, int(expected.size()));
    EXPECT_TRUE(std::memcmp(again.data(), buf.data(), expected.size()) == 0);
    EXPECT_EQ(again[expected.size()], kGuard);
    EXPECT_EQ(retrieveClose(hd), 0);
  }
}

TEST_F(FramesServer, FramesOfEveryOtherStorageFormReadBack) {
  struct Case {
    int sub, frame;
    std::string expected;
  };
  const Case cases[] = {
      {1, 1, plainFrame(1)},  // zip entry: raw deflate
      {2, 1, plainFrame(1)},  // loose zlib file
      {2, 3, plainFrame(3)},  // loose stored file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("sub " + std::to_string(c.sub) + " frame " + std::to_string(c.frame));
    int hd = open("Frames", "vol1", 97, c.sub);
    ASSERT_GT(hd, 0) << retrieveErrorMessage(hd);
    // The 640 x 4 frames are channel 3 in the zip sub-shot and channel 1 among the loose files.
    int ch = c.sub == 1 ? 3 : 1;
    std::vector<char> buf(c.expected.size() + 16, kGuard);
    long length = -1;
    // The room equals the frame, the smallest size that is accepted; one byte less gives -113, as
    // the next test shows.
    ASSERT_EQ(retrieveFrameData_ex(hd, ch, c.frame, buf.data(), c.expected.size(), &length), 0);
    EXPECT_EQ(length, long(c.expected.size()));
    EXPECT_EQ(std::string(buf.data(), c.expected.size()), c.expected);
    EXPECT_EQ(buf[c.expected.size()], kGuard);
    retrieveClose(hd);
  }
}

TEST_F(FramesServer, BadFrameDataEndsWithItsCodeAndNeverOverrunsTheBuffer) {
  const long image = 256 * 256 * 2;
  const long plain = long(plainFrame(1).size());
  struct Case {
    const char* what;
    int sub, ch, frame;
    long size;
    int code;
    long length;  // -1: not checked
  };
  // The codes follow what fails. Too little room (-113) and a missing frame (-20005) leave the
  // buffer untouched. -119 comes from a JPEG-LS decode that breaks off or lacks room, -118 from
  // the flipped byte. -114 means that the amount decoded is not the amount announced: 131072
  // against 1000, where a buffer of 262144 has room and the length reports the 131072.
  const Case cases[] = {
      {"JPEG-LS image cut in half", 1, 1, 1, image, -119, -1},
      {"JPEG-LS frame that is no image", 1, 1, 2, image, -119, 0},
      {"image larger than its announced length, buffer of that length", 1, 2, 1, 1000, -119, -1},
      {"image larger than its announced length, room for it", 1, 2, 1, 2 * image, -114, image},
      {"raw deflate stream cut short: fewer bytes than announced", 1, 3, 2, plain, -114, -1},
      {"zlib stream with a flipped byte", 2, 1, 2, plain, -118, -1},
      {"buffer one byte short of an image", 1, 1, 3, image - 1, -113, 0},
      {"buffer one byte short of a stored frame", 2, 1, 3, plain - 1, -113, 0},
      {"frame the archive does not hold", 1, 1, 9, image, -20005, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int hd = open("Frames", "vol1", 97, c.sub);
    ASSERT_GT(hd, 0) << retrieveErrorMessage(hd);
    // The caller's buffer is exactly size bytes long: anything written past it shows in the
    // guard (and under the address sanitizer).
    std::vector<char> buf(size_t(c.size) + 64, kGuard);
    long length = -1;
    // The call is told 64 bytes less than the vector holds, so a small overrun lands in the guard
    // and can be seen.
    EXPECT_EQ(retrieveFrameData_ex(hd, c.ch, c.frame, buf.data(), size_t(c.size), &length), c.code);
    if (c.length >= 0) {
      EXPECT_EQ(length, c.length);
    }
    EXPECT_LE(length, c.size);
    for (size_t i = size_t(c.size); i < buf.size(); ++i) ASSERT_EQ(buf[i], kGuard) << i;
    // With the other codes part of a frame may already lie in the buffer, within size, so for them
    // the guard alone is checked.
    if (c.code == -113 || c.code == -20005) {
      for (size_t i = 0; i < size_t(c.size); ++i) ASSERT_EQ(buf[i], kGuard) << i;
    }
    // The 32-bit form stores its length only after success.
    int length32 = -7;
    EXPECT_EQ(retrieveFrameData(hd, c.ch, c.frame, buf.data(), unsigned(c.size), &length32),
              c.code);
    EXPECT_EQ(length32, -7);
    retrieveClose(hd);
  }
}

TEST_F(FramesServer, FrameInfoFormsAgreeAndTellLengthsThatAreNotWholePixels) {
  struct Case {
    const char* diag;
    const char* media;
    unsigned shot;
    int ch, frame;
    long length;
    const char* type;
    unsigned width, height;
    int info2;  // 1: the length is not width x height x bytes per pixel of the type
  };
  // The comparison behind info2: 256 x 256 x 2 is 131072 and matches GRAY16, 1000 does not, and
  // 128 x 128 x 1 is 16384 and matches GRAY8. For MONO16 the product is 65536 at one byte a pixel,
  // against 131072 announced, hence 1 for a sound frame.
  const Case cases[] = {
      {"Frames", "vol1", 97, 1, 3, 256 * 256 * 2, "GRAY16", 256, 256, 0},
      {"Frames", "vol1", 97, 2, 1, 1000, "GRAY16", 256, 256, 1},
      {"Magnetics", "m01", 99, 4, 2, 128 * 128, "GRAY8", 128, 128, 0},
      // One byte a pixel is all the type tells: two-byte samples do not match it.
      {"Camera", "vol1", 99, 4, 1, 256 * 256 * 2, "MONO16", 256, 256, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.diag) + " ch " + std::to_string(c.ch));
    int hd = open(c.diag, c.media, c.shot, 1);
    ASSERT_GT(hd, 0);
    long length = 0;
    char type[64] = "";
    unsigned w = 0, h = 0;
    // A 1 is a finding and not a failure: the outputs are filled all the same, as the next lines
    // check.
    EXPECT_EQ(retrieveFrameInfo2_ex(hd, c.ch, c.frame, &length, type, &w, &h), c.info2);
    EXPECT_EQ(length, c.length);
    EXPECT_STREQ(type, c.type);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);

    unsigned length2 = 0;
    char type2[64] = "";
    // The width and height may be null, and the other outputs are still filled; the call further
    // down leaves out the type and the width.
    EXPECT_EQ(retrieveFrameInfo2(hd, c.ch, c.frame, &length2, type2, nullptr, nullptr), c.info2);
    EXPECT_EQ(length2, unsigned(c.length));
    EXPECT_STREQ(type2, c.type);

    int length32 = 0;
    EXPECT_EQ(retrieveFrameInfo(hd, c.ch, c.frame, &length32, nullptr, nullptr, &h), 0);
    EXPECT_EQ(length32, int(c.length));
    retrieveClose(hd);
  }

  // A frame the archive does not hold leaves every output as it was.
  int hd = open("Frames", "vol1", 97, 1);
  ASSERT_GT(hd, 0);
  // Start values unlike the answers for this shot, so that a stray store by one of the four calls
  // shows.
  long length = -5;
  int length32 = -5;
  unsigned length2 = 5, w = 7, h = 9;
  char type[16] = "keep";
  EXPECT_EQ(retrieveFrameInfo_ex(hd, 1, 9, &length, type, &w, &h), -20005);
  EXPECT_EQ(retrieveFrameInfo(hd, 1, 9, &length32, type, &w, &h), -20005);
  EXPECT_EQ(retrieveFrameInfo2_ex(hd, 1, 9, &length, type, &w, &h), -20005);
  EXPECT_EQ(retrieveFrameInfo2(hd, 1, 9, &length2, type, &w, &h), -20005);
  EXPECT_EQ(length, -5);
  EXPECT_EQ(length32, -5);
  EXPECT_EQ(length2, 5u);
  EXPECT_EQ(w, 7u);
  EXPECT_EQ(h, 9u);
  EXPECT_STREQ(type, "keep");
  retrieveClose(hd);
}

TEST_F(FramesServer, NullBuffersWithARoomGiveMinus11) {
  int hd = open("Frames", "vol1", 97, 1);
  ASSERT_GT(hd, 0);
  long length = -1;
  // Frame 3 is sound, so the null buffer is the cause of the refusal. The length is set to 0 and
  // does not keep its -1.
  EXPECT_EQ(retrieveFrameData_ex(hd, 1, 3, nullptr, 100, &length), -11);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(retrieveTimeData(hd, 1, nullptr, 10, &length, 1), -11);
  // No room at all: the frame does not fit, nothing is touched.
  EXPECT_EQ(retrieveFrameData_ex(hd, 1, 3, nullptr, 0, &length), -113);
  retrieveClose(hd);
}

// The timing texts of a channel through every form: each agrees with the full one.
TEST_F(FramesServer, ChannelTimingFormsAgreeWithTheFullCall) {
  int hd = open("Camera", "vol1", 99, 1);
  ASSERT_GT(hd, 0);
  struct Out {
    unsigned shot = 1;
    unsigned short sub = 1;
    // Each text gets 32 bytes, the size passed with the calls that take one; a larger size there
    // would let a text run into the next.
    char texts[12][32] = {};
    int clockValue = -1;
    long sampleCount = 0, sampledCount = -1;
    int result = -1;
  };
  Out full;
  bool freeRunning = true;
  double offset = -1;
  char module[32] = "", mode[32] = "", edge[32] = "";
  int delay = -1;
  auto& t = full.texts;
  // This form returns the most, so the others are measured against it. The code of the derivation
  // goes to full.result, apart from the return value, which tells whether the call itself worked.
  int rc = retrieveChDTSparameters2(hd, 1, 1, 32, &full.shot, &full.sub, t[0], t[1], t[2], t[3],
                                    t[4], t[5], t[6], t[7], &full.clockValue, &full.sampleCount,
                                    t[8], t[9], t[10], t[11], &full.sampledCount, &full.result,
                                    &freeRunning, &offset, module, mode, &delay, edge);
  ASSERT_EQ(rc, 0);
  EXPECT_FALSE(freeRunning);

  // The sample count is left out because one form narrows it to 32 bits, and the result because
  // the lookup forms give it as their return value.
  auto same = [&](const Out& o) {
    EXPECT_EQ(o.shot, full.shot);
    EXPECT_EQ(o.sub, full.sub);
    for (int i = 0; i < 12; ++i) EXPECT_STREQ(o.texts[i], full.texts[i]) << i;
    EXPECT_EQ(o.clockValue, full.clockValue);
    EXPECT_EQ(o.sampledCount, full.sampledCount);
  };
  Out ex;
  auto& e = ex.texts;
  EXPECT_EQ(retrieveChDTSparameters_ex(hd, 1, 1, 32, &ex.shot, &ex.sub, e[0], e[1], e[2], e[3],
                                       e[4], e[5], e[6], e[7], &ex.clockValue, &ex.sampleCount,
                                       e[8], e[9], e[10], e[11], &ex.sampledCount, &ex.result),
            0);
  same(ex);
  EXPECT_EQ(ex.sampleCount, full.sampleCount);
  EXPECT_EQ(ex.result, full.result);

  Out plain;
  auto& p = plain.texts;
  int samples32 = 0;
  EXPECT_EQ(retrieveChDTSparameters(hd, 1, 1, 32, &plain.shot, &plain.sub, p[0], p[1], p[2], p[3],
                                    p[4], p[5], p[6], p[7], &plain.clockValue, &samples32, p[8],
                                    p[9], p[10], p[11], &plain.sampledCount, &plain.result),
            0);
  same(plain);
  // The 32-bit form hands out the low 32 bits of the count.
  EXPECT_EQ(samples32, int(uint32_t(full.sampleCount)));

  // By signal name and by number: the lookup's channel, and the derivation's result added.
  Out bySignal;
  auto& s = bySignal.texts;
  // Starts at 0, so the 1 expected below has to come from the lookup of Sig1.
  int ch = 0;
  EXPECT_EQ(retrieveGetDTSinfoFromRetrieve_ex(hd, 0, "Sig1", 1, &ch, &bySignal.shot, &bySignal.sub,
                                              s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7],
                                              &bySignal.clockValue, &bySignal.sampleCount, s[8],
                                              s[9], s[10], s[11], &bySignal.sampledCount),
            full.result);
  EXPECT_EQ(ch, 1);
  same(bySignal);
  Out byNumber;
  auto& n = byNumber.texts;
  // The number after the handle tells how the channel is given: 0 goes with a signal name, 4 with
  // a pointer to an int32_t that holds the channel number. The variable therefore has to be 32
  // bits wide.
  const int32_t one = 1;
  bool fr = true;
  EXPECT_EQ(retrieveGetDTSinfoFromRetrieve2(hd, 4, &one, 1, nullptr, &byNumber.shot, &byNumber.sub,
                                            n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7],
                                            &byNumber.clockValue, &byNumber.sampleCount, n[8], n[9],
                                            n[10], n[11], &byNumber.sampledCount, 32, &fr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr),
            full.result);
  same(byNumber);
  EXPECT_FALSE(fr);
  // A signal the server does not know ends at the lookup with its refusal.
  EXPECT_LT(retrieveGetDTSinfoFromRetrieve_ex(hd, 0, "NoSuchSignal", 1, &ch, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr),
            0);

  // The time description needs the current channel: channel 1 is current now.
  char texts[10][32] = {};
  int clockValue = 0;
  long sampleCount = 0;
  double cycle = 0, delayTime = 0, sample0 = 0;
  EXPECT_EQ(retrieveTimeInfo(hd, 2, texts[0], texts[1], texts[2], texts[3], texts[4], texts[5],
                             texts[6], texts[7], &clockValue, texts[8], &sampleCount, &cycle,
                             &delayTime, &sample0, 1),
            -131);
  long count = -1;
  double times[4] = {0, 0, 0, 0};
  // Refused for the same reason as the call above, and before an output is stored: count keeps its
  // -1.
  EXPECT_EQ(retrieveTimeData(hd, 2, times, 4, &count, 1), -131);
  EXPECT_EQ(count, -1);
  retrieveClose(hd);
}

// The same call is made at three stages, without a range, with a range and after the channel's
// information has been read, so the order of the steps is what is tested.
TEST_F(FramesServer, RangeNumbersAreTheChannelsRangeOnceTheChannelIsRead) {
  int hd = open("Camera", "vol1", 99, 1);
  ASSERT_GT(hd, 0);
  long first = -1, last = -1;
  EXPECT_EQ(retrieveGetRetrieveNo(hd, 1, &first, &last), -2);  // no range at all
  {
    // The open used here takes no range, so it is set on the descriptor behind the handle. The
    // braces end d before the next C call asks for the same handle.
    CretrieveDescriptor::Use d = CretrieveDescriptor::use(hd);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->SetTimeRange(3, "11:20"), 0);
  }
  EXPECT_EQ(retrieveGetRetrieveNo(hd, 1, &first, &last), -2);  // channel not read yet
  long dataLength = 0;
  // Made for its effect on the handle, which then has channel 1 as its current channel. The range
  // 11 to 20 covers ten samples, and the 20 bytes below are two for each.
  ASSERT_EQ(retrieveChInfo_ex(hd, 1, &dataLength, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, 0),
            0);
  EXPECT_EQ(dataLength, 20);
  ASSERT_EQ(retrieveGetRetrieveNo(hd, 1, &first, &last), 0);
  EXPECT_EQ(first, 11);
  EXPECT_EQ(last, 20);
  first = last = -1;
  // Without pseudo-frames the pseudo numbers are the sample numbers.
  ASSERT_EQ(retrieveGetRetrievePseudoNo(hd, 1, &first, &last), 0);
  EXPECT_EQ(first, 11);
  EXPECT_EQ(last, 20);
  // Channel 3 has not been read on this handle, so it is refused and does not get the numbers of
  // channel 1.
  EXPECT_EQ(retrieveGetRetrieveNo(hd, 3, &first, &last), -131);
  EXPECT_EQ(retrieveGetRetrievePseudoNo(hd, 3, &first, &last), -131);
  retrieveClose(hd);
}

// Requests of one kind ("GS,CHDT") for one channel the server has read so far.
int requestsFor(const TransferServer& server, const std::string& kind, int ch) {
  int n = 0;
  for (const auto& r : server.requests()) {
    if (r.line.rfind(kind + ",", 0) != 0) continue;
    // GS,<kind>,<path>,<diag>,<shot>,<sub>,<ch>[,<segment>]
    std::vector<std::string> fields;
    std::stringstream line(r.line);
    // A plain split at commas: GS,CHDT,path,diag,99,1,2 gives channel 2 in fields[6]. A comma
    // inside the path would shift the fields.
    for (std::string f; std::getline(line, f, ',');) fields.push_back(f);
    // A line with fewer than seven fields has no channel to compare and is passed over, which also
    // keeps the index in range.
    if (fields.size() > 6 && std::atoi(fields[6].c_str()) == ch) ++n;
  }
  return n;
}

TEST_F(FramesServer, PooledChannelsAreFetchedOnceAndReadFromThePool) {
  int hd = open("Camera", "vol1", 99, 1);
  ASSERT_GT(hd, 0);
  int channels[] = {1, 2};
  // Success is a positive number here, not 0. Both channels are fetched by this call, before a
  // read asks for them.
  EXPECT_GT(retrieveCreateChannelPool(hd, 2, channels), 0);
  EXPECT_EQ(requestsFor(*server_, "GS,CHDT", 1), 1);
  EXPECT_EQ(requestsFor(*server_, "GS,CHDT", 2), 1);
  for (int ch : {1, 2}) {
    SCOPED_TRACE(ch);
    const std::string expected = ferryd_test::sampleChannelBytes(ch, 1);
    std::vector<char> buf(expected.size() + 8, kGuard);
    long length = -1;
    ASSERT_EQ(retrieveChData_ex(hd, ch, buf.data(), expected.size(), &length), 0);
    EXPECT_EQ(length, long(expected.size()));
    EXPECT_EQ(std::string(buf.data(), expected.size()), expected);
    EXPECT_EQ(requestsFor(*server_, "GS,CHDT", ch), 1);  // taken from the pool
  }
  // Appending fetches only the channel the list does not hold yet.
  int more[] = {2, 3};
  // Channel 3 is stored in segments, so fetching it shows as kSampleSegments requests of another
  // kind. Channel 2 is in the list already, and its count stays at 1.
  EXPECT_GT(retrieveMakeChannelPool(hd, 2, more), 0);
  EXPECT_EQ(requestsFor(*server_, "GS,CHDT", 2), 1);
  EXPECT_EQ(requestsFor(*server_, "GS,SGDT", 3), ferryd_test::kSampleSegments);
  // The 16-bit forms: a new list of channel 1, then channel 2 appended.
  short one = 1, two = 2;
  // Creating starts over, so channel 1 is fetched a second time although the old list held it.
  // Channel 2 went with the old list and is fetched again by the append.
  EXPECT_GT(retrieveCreateChannelPoolS(hd, 1, &one), 0);
  EXPECT_EQ(requestsFor(*server_, "GS,CHDT", 1), 2);
  EXPECT_GT(retrieveMakeChannelPoolS(hd, 1, &two), 0);
  EXPECT_EQ(requestsFor(*server_, "GS,CHDT", 2), 2);
  retrieveClose(hd);
}

TEST_F(FramesServer, PooledFramesAreReadFromThePoolWithoutAskingTheServer) {
  int w = 0, h = 0;
  const std::string expected = pgmPixels(kData + "jpegls/test16.pgm", &w, &h);
  ASSERT_FALSE(expected.empty());
  int hd = open("Camera", "vol1", 99, 1);
  ASSERT_GT(hd, 0);
  int channels[] = {4};
  EXPECT_GT(retrieveCreateChannelPool(hd, 1, channels), 0);
  // Frame data can be asked for by two kinds of request, so both are summed; otherwise a fetch by
  // the other kind would pass for a read from the pool.
  auto asked = [&] {
    return requestsFor(*server_, "GS,FRDT", 4) + requestsFor(*server_, "GT,FRDT", 4);
  };
  for (int frame : {1, 2}) {
    SCOPED_TRACE(frame);
    // Taken after the pool was made, so the requests that filled it do not count.
    const int before = asked();
    std::vector<char> buf(expected.size() + 32, kGuard);
    long length = -1;
    ASSERT_EQ(retrieveFrameData_ex(hd, 4, frame, buf.data(), expected.size(), &length), 0);
    EXPECT_EQ(length, long(expected.size()));
    EXPECT_TRUE(std::memcmp(buf.data(), expected.data(), expected.size()) == 0);
    for (size_t i = expected.size(); i < buf.size(); ++i) ASSERT_EQ(buf[i], kGuard) << i;
    EXPECT_EQ(asked(), before);  // taken from the pool
    // The frame's attributes are those of the pooled block.
    long dataLength = -1;
    char type[64] = "";
    unsigned width = 0, height = 0;
    // Asked after the frame was read, so the attributes must still be at hand although the data
    // has been handed out.
    ASSERT_EQ(retrieveFrameInfo_ex(hd, 4, frame, &dataLength, type, &width, &height), 0);
    EXPECT_EQ(dataLength, long(expected.size()));
    EXPECT_STREQ(type, "MONO16");
    EXPECT_EQ(width, unsigned(w));
    EXPECT_EQ(height, unsigned(h));
  }
  // A pooled frame is handed out once: read again, it comes from the server, the same.
  const int before = asked();
  std::vector<char> again(expected.size(), kGuard);
  long length = -1;
  ASSERT_EQ(retrieveFrameData_ex(hd, 4, 1, again.data(), again.size(), &length), 0);
  EXPECT_EQ(length, long(expected.size()));
  EXPECT_TRUE(std::memcmp(again.data(), expected.data(), expected.size()) == 0);
  EXPECT_GT(asked(), before);
  retrieveClose(hd);

  // A buffer below a pooled frame's length takes nothing, as for a fetched frame.
  hd = open("Camera", "vol1", 99, 1);
  // A new handle with a new pool, since frame 1 of the old pool has been handed out already.
  ASSERT_GT(hd, 0);
  EXPECT_GT(retrieveCreateChannelPool(hd, 1, channels), 0);
  std::vector<char> small(expected.size() - 1, kGuard);
  length = -1;
  // The room is 131071 bytes for a frame of 131072. The length goes from -1 to 0, which tells the
  // caller that nothing was delivered.
  EXPECT_EQ(retrieveFrameData_ex(hd, 4, 1, small.data(), small.size(), &length), -113);
  EXPECT_EQ(length, 0);
  for (size_t i = 0; i < small.size(); ++i) ASSERT_EQ(small[i], kGuard) << i;
  retrieveClose(hd);
}

// The caller still holds the number after the close, so a handle that was good once must be
// refused like one that never was. The lambdas use hd when they run, which is after the close.
TEST_F(FramesServer, EveryCallOnAClosedHandleGivesMinus3) {
  int hd = open("Frames", "vol1", 97, 1);
  ASSERT_GT(hd, 0);
  ASSERT_EQ(retrieveClose(hd), 0);
  char buf[64] = "";
  char texts[12][32] = {};
  long l = 0;
  // The calls share these outputs, and some get the same variable for several arguments; that
  // works because no output is looked at after a refusal.
  int i = 0;
  unsigned u = 0;
  unsigned short us = 0;
  short sh = 1;
  double d = 0;
  bool b = false;
  const int32_t one = 1;
  auto& t = texts;
  const std::vector<std::pair<const char*, std::function<int()>>> calls = {
      {"retrieveFrameInfo_ex", [&] { return retrieveFrameInfo_ex(hd, 1, 1, &l, buf, &u, &u); }},
      {"retrieveFrameInfo", [&] { return retrieveFrameInfo(hd, 1, 1, &i, buf, &u, &u); }},
      {"retrieveFrameInfo2_ex", [&] { return retrieveFrameInfo2_ex(hd, 1, 1, &l, buf, &u, &u); }},
      {"retrieveFrameInfo2", [&] { return retrieveFrameInfo2(hd, 1, 1, &u, buf, &u, &u); }},
      {"retrieveFrameData_ex", [&] { return retrieveFrameData_ex(hd, 1, 1, buf, 64, &l); }},
      {"retrieveFrameData", [&] { return retrieveFrameData(hd, 1, 1, buf, 64, &i); }},
      {"retrieveTimeInfo2",
       [&] {
         return retrieveTimeInfo2(hd, 1, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], &i, t[8],
                                  &l, &d, &d, &d, 1, &l);
       }},
      {"retrieveTimeInfo",
       [&] {
         return retrieveTimeInfo(hd, 1, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], &i, t[8],
                                 &l, &d, &d, &d, 1);
       }},
      {"retrieveTimeData", [&] { return retrieveTimeData(hd, 1, &d, 1, &l, 1); }},
      {"retrieveChDTSparameters2",
       [&] {
         return retrieveChDTSparameters2(hd, 1, 1, 32, &u, &us, t[0], t[1], t[2], t[3], t[4], t[5],
                                         t[6], t[7], &i, &l, t[8], t[9], t[10], t[11], &l, &i, &b,
                                         &d, buf, buf, &i, buf);
       }},
      {"retrieveChDTSparameters",
       [&] {
         return retrieveChDTSparameters(hd, 1, 1, 32, &u, &us, t[0], t[1], t[2], t[3], t[4], t[5],
                                        t[6], t[7], &i, &i, t[8], t[9], t[10], t[11], &l, &i);
       }},
      {"retrieveChDTSparameters_ex",
       [&] {
         return retrieveChDTSparameters_ex(hd, 1, 1, 32, &u, &us, t[0], t[1], t[2], t[3], t[4],
                                           t[5], t[6], t[7], &i, &l, t[8], t[9], t[10], t[11], &l,
                                           &i);
       }},
      {"retrieveGetDTSinfoFromRetrieve_ex",
       [&] {
         return retrieveGetDTSinfoFromRetrieve_ex(hd, 4, &one, 1, &i, &u, &us, t[0], t[1], t[2],
                                                  t[3], t[4], t[5], t[6], t[7], &i, &l, t[8], t[9],
                                                  t[10], t[11], &l);
       }},
      {"retrieveGetDTSinfoFromRetrieve2",
       [&] {
         return retrieveGetDTSinfoFromRetrieve2(hd, 4, &one, 1, &i, &u, &us, t[0], t[1], t[2], t[3],
                                                t[4], t[5], t[6], t[7], &i, &l, t[8], t[9], t[10],
                                                t[11], &l, 32, &b, &d, buf, buf, &i, buf);
       }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(c.second(), -3);
  }
  // The pool calls read a list of channels, so &i and &sh stand for lists with one entry, of the
  // integer type that the form takes.
  const std::vector<std::pair<const char*, std::function<int()>>> rangeCalls = {
      {"retrieveGetRetrieveNo", [&] { return retrieveGetRetrieveNo(hd, 1, &l, &l); }},
      {"retrieveGetRetrievePseudoNo", [&] { return retrieveGetRetrievePseudoNo(hd, 1, &l, &l); }},
      {"retrieveCreateChannelPool", [&] { return retrieveCreateChannelPool(hd, 1, &i); }},
      {"retrieveMakeChannelPool", [&] { return retrieveMakeChannelPool(hd, 1, &i); }},
      {"retrieveCreateChannelPoolS", [&] { return retrieveCreateChannelPoolS(hd, 1, &sh); }},
      {"retrieveMakeChannelPoolS", [&] { return retrieveMakeChannelPoolS(hd, 1, &sh); }},
  };
  for (const auto& c : rangeCalls) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(c.second(), -3);
  }
}

}  // namespace
