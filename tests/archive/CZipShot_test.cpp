// CZipShot: names and paths, writers and readers, kinds, loose and DIO files, segments,
// locks and what a failed write leaves behind.
#include "CZipShot.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "CParamSet.h"
#include "ZipFileIO.h"
#include "archive_fixtures.h"

using vdz_test::Bytes;
using vdz_test::crcOf;
using vdz_test::readFile;
using vdz_test::TempDir;
using vdz_test::writeFile;
using vdz_test::ZipBuilder;

namespace {

// The returned pointer borrows the string's storage. Calls such as U(Bytes("zip")) work because
// the temporary lives until the end of the full expression, that is, until the writer has
// returned.
const unsigned char* U(const Bytes& b) { return reinterpret_cast<const unsigned char*>(b.data()); }

// Reads one entry through a buffer reader and frees the buffer.
struct Got {
  // The fields start at values that show whether a reader touched them: a lambda that ignores its
  // kind argument leaves -1, and one that reports a missing entry must set 0.
  int rc = 0;
  Bytes data;
  bool buffer = false;
  int kind = -1;
  unsigned long rawSize = 0;
};

// Calls a reader lambda with deliberately wrong output values, checks the buffer contract and
// moves the result into a Got. Lambdas whose reader has no kind or raw size leave those parameters
// unnamed, so Got keeps its defaults for them.
template <class F>
Got take(F&& f) {
  Got g;
  // A bogus non-null pointer and a length of 77 force the reader to reset both outputs even when
  // it fails. A reader that returned early without doing so would make the code below use address
  // 1 and crash.
  char* out = reinterpret_cast<char*>(1);
  unsigned long len = 77;
  g.rc = f(&out, &len, &g.kind, &g.rawSize);
  g.buffer = out != nullptr;
  if (out != nullptr) {
    // The bytes are copied by length, so zero bytes inside binary data survive.
    g.data.assign(out, len);
    // Readers put a terminator behind the data that the length does not count, so a buffer holds
    // at least len + 1 bytes. Text parsers may rely on it.
    EXPECT_EQ(out[len], '\0');
    // The buffer belongs to the caller and comes from new[], so plain delete or free would be
    // wrong here.
    delete[] out;
  } else {
    // A null buffer has to come with length 0, whether the read failed or the file was empty.
    EXPECT_EQ(len, 0u);
  }
  return g;
}

// Gives every test its own temporary tree: zip archives lie in a hundred-range folder below the
// diagnostic, loose files directly below the diagnostic. Tests pick sub-shot 1 or 2 and place
// files so that either the zip or the loose path is taken.
class ZipShotTest : public ::testing::Test {
 protected:
  // The mount point is process-wide, so it is set again for each test; a test that changes it does
  // not disturb the next one. The zip folder is made up front because LocalOpenCreate fails when
  // its target folder does not exist.
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    mount = dir / "arc";
    vdz_test::makeDirs(mount);
    vdz_test::makeDirs(zipDir());
    CZipShot::setMountPoint(mount.c_str());
  }
  // The write-failure hook lives outside the fixture. Switching it off here covers a test that
  // left through a failed ASSERT while the hook was still armed.
  void TearDown() override { vdz::archive::setZipWriteFailureAfter(-1); }

  // Folder of the zip archives of Magnetics shot 99 under media m01.
  std::string zipDir() const { return mount + "/m01/Magnetics/000000-000099"; }
  std::string zipPath(unsigned sub) const {
    return zipDir() + "/Magnetics-99-" + std::to_string(sub) + ".zip";
  }
  // Loose files have no hundred-range folder: shot 99 sub 2 keeps its channel files in
  // m01/Magnetics/Magnetics-99-2/.
  std::string looseDir() const { return mount + "/m01/Magnetics"; }

  TempDir dir;
  std::string mount;
};

// The media argument is reduced to what follows its last backslash, and the shot selects a folder
// of one hundred shots with six-digit bounds. Shot 12345 gives 12345 / 100 * 100 = 12300, hence
// 012300-012399; shots 99 and 100 sit on either side of a folder boundary.
TEST_F(ZipShotTest, OpenForReadFindsZipUnderMediaTailAndHundredRange) {
  struct Case {
    const char* media;
    unsigned shot;
    const char* rel;
  } cases[] = {
      {"D:\\vol1\\m01", 99, "m01/Magnetics/000000-000099/Magnetics-99-1.zip"},
      {"m01", 100, "m01/Magnetics/000100-000199/Magnetics-100-1.zip"},
      {"x\\m02", 12345, "m02/Magnetics/012300-012399/Magnetics-12345-1.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    std::string path = mount + "/" + c.rel;
    // The m02 folders and the other shot ranges do not exist yet, so writeFile is relied on to
    // create missing parents.
    writeFile(path, ZipBuilder().add(ZipBuilder::stored("a", "b")).build());
    CZipShot z;
    EXPECT_EQ(z.OpenForRead(c.media, "Magnetics", c.shot, 1), 0);
    EXPECT_TRUE(z.IsOpenedZipForRead());
    // The short name is the last path component, for example Magnetics-100-1.zip.
    EXPECT_STREQ(z.getZipFileShortName(), std::strrchr(c.rel, '/') + 1);
  }
}

TEST_F(ZipShotTest, CommonAndFullPathsAndEntryNames) {
  std::string common;
  ASSERT_EQ(CZipShot::CreateCommonPath(&common, "Magnetics", 99, 2), 0);
  EXPECT_EQ(common, "Magnetics/000000-000099/Magnetics-99-2.zip");
  std::string full;
  ASSERT_EQ(CZipShot::CreateFullPath(&full, "m01", "Magnetics", 99, 2), 0);
  EXPECT_EQ(full, mount + "/m01/Magnetics/000000-000099/Magnetics-99-2.zip");
  // The output still holds the path from the call before. A refusal must clear it, so that a
  // caller who ignores the return code cannot go on with a stale path.
  EXPECT_EQ(CZipShot::CreateFullPath(&full, "../m01", "Magnetics", 99, 2), -1);
  EXPECT_EQ(full, "");

  CZipShot z;
  writeFile(zipPath(1), ZipBuilder().add(ZipBuilder::stored("a", "b")).build());
  ASSERT_EQ(z.OpenForRead("m01", "Magnetics", 99, 1), 0);
  // Frame entries repeat the prefix at each level: diagnostic-shot-sub, then the channel, then the
  // frame. Channel 3 and frame 7 of shot 99 sub 1 give the name below, up to the suffix.
  const std::string frame = "Magnetics-99-1/Magnetics-99-1-3/Magnetics-99-1-3-7.";
  const struct {
    const char* type;
    const char* suffix;
  } suffixes[] = {
      {"GRAY12", "jls"}, {"YUY2", "yuv"}, {"BayerBG8", "bay"}, {"INT16", "dat"}, {"XYZW", "dat"}};
  // The pixel type picks the suffix. A type name that is not recognised, such as XYZW, falls back
  // to dat instead of failing.
  for (const auto& s : suffixes) {
    SCOPED_TRACE(s.type);
    EXPECT_EQ(z.frameName(3, 7, CZipShot::frameSuffixName(s.type)), frame + s.suffix);
  }
  EXPECT_EQ(z.shotParamName(), "Magnetics-99-1.shot");
  EXPECT_EQ(z.channelParamName(4), "Magnetics-99-1/Magnetics-99-1-4.prm");
  EXPECT_EQ(z.channelDataName(4), "Magnetics-99-1/Magnetics-99-1-4.dat");
  // The channel number is printed signed, so -1 yields a double dash after the sub-shot.
  EXPECT_EQ(z.channelZlibName(-1), "Magnetics-99-1/Magnetics-99-1--1.zlib");
  EXPECT_EQ(z.segmentZlibName(3, 7), frame + "zlib");
  // The overload for numeric types has the same dat fallback for a number it does not know.
  EXPECT_STREQ(CZipShot::frameSuffixName(9), "dat");
}

// Names from a request line must never leave the mount point or the archive folder.
TEST_F(ZipShotTest, RefusedMediaAndDiagnosticStoreNoNames) {
  writeFile(mount + "/secret/Magnetics/Magnetics-99-1/Magnetics-99-1-1.dat", "secret");
  const struct {
    const char* media;
    const char* diag;
  } refused[] = {
      {nullptr, "Magnetics"},
      {"", "Magnetics"},
      {".", "Magnetics"},
      {"..", "Magnetics"},
      {"D:\\..", "Magnetics"},
      {"m01/../../x", "Magnetics"},
      {"a\\..\\b\\..", "Magnetics"},
      {"m\n01", "Magnetics"},
      {"D:\\vol\\", "Magnetics"},
      {"m01", nullptr},
      {"m01", ""},
      {"m01", "."},
      {"m01", ".."},
      {"m01", "../x"},
      {"m01", "a/b"},
      {"m01", "a\\b"},
      {"m01", "Mag\tnetics"},
      {"m01", "Mag\x7f"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(std::string(r.media ? r.media : "(null)") + " | " + (r.diag ? r.diag : "(null)"));
    CZipShot z;
    // -1 is also the answer for a well-formed name without a zip, so the return code alone does
    // not prove a refusal. The empty shotParamName that follows does: no names were stored.
    EXPECT_EQ(z.OpenForRead(r.media, r.diag, 99, 1), -1);
    EXPECT_EQ(z.shotParamName(), "");
    // Without stored names the loose-file fallback has nothing to build a path from, so the read
    // ends as not found rather than touching the disk.
    Got g = take([&](char** o, unsigned long* l, int* k, unsigned long* rs) {
      return z.GetChannelDataWithRAW(1, o, l, k, rs);
    });
    EXPECT_EQ(g.rc, -100);
    std::string p;
    EXPECT_EQ(CZipShot::CreateFullPath(&p, r.media, r.diag, 99, 1), -1);
    // LocalOpenCreate takes no media name, so rows with a bad media and the diagnostic Magnetics
    // must succeed, while bad diagnostics must be refused here too. The temporary object is
    // destroyed at the end of the statement, which closes the writer it opened.
    EXPECT_EQ(CZipShot().LocalOpenCreate(r.diag, 99, 1, dir.path().c_str()),
              r.diag && std::strcmp(r.diag, "Magnetics") == 0 ? 0 : -1);
  }
  // Media components named like dots are fine when they are not "..".
  CZipShot ok;
  // There is no zip for this media, hence -1, yet the names are kept. This is the counterpart of
  // the refused rows above, where the same -1 leaves shotParamName empty.
  EXPECT_EQ(ok.OpenForRead("m01/./.x", "Magnetics", 99, 1), -1);
  EXPECT_EQ(ok.shotParamName(), "Magnetics-99-1.shot");
}

TEST_F(ZipShotTest, LooseReadersRefuseEscapingEntryNames) {
  // The file lies one level above the loose folder, exactly where "../outside" would lead, so an
  // unchecked name would find real content and return 0 instead of -100.
  writeFile(mount + "/m01/outside", "x");
  writeFile(looseDir() + "/inside", "y");
  CZipShot z;
  // The failed open still stores media, diagnostic, shot and sub-shot; the loose readers below
  // depend on it.
  ASSERT_EQ(z.OpenForRead("m01", "Magnetics", 99, 1), -1);  // no zip: loose files
  const char* refused[] = {nullptr,       "",     ".",       "..", "../outside", "a/../../outside",
                           "/etc/passwd", "a\\b", "in\nside"};
  for (const char* name : refused) {
    SCOPED_TRACE(name ? name : "(null)");
    char* out = nullptr;
    unsigned long len = 0;
    // A refused name gives the same -100 as a file that does not exist, so a caller handles both
    // in one way.
    EXPECT_EQ(z.readWithoutZip(name, &out, &len), -100);
    EXPECT_EQ(out, nullptr);
    std::string* s = nullptr;
    EXPECT_EQ(z.readDIO(name, &s), -100);
    EXPECT_EQ(s, nullptr);
  }
  char* out = nullptr;
  unsigned long len = 0;
  // A plain name in the same folder is still read, which shows that the refusals above come from
  // the names and not from a reader that finds nothing at all.
  ASSERT_EQ(z.readWithoutZip("inside", &out, &len), 0);
  EXPECT_EQ(Bytes(out, len), "y");
  delete[] out;
}

TEST_F(ZipShotTest, WritersRefuseEscapingNamesAndDiagnostics) {
  CZipShot w;
  ASSERT_EQ(w.LocalOpenCreate("Magnetics", 99, 1, dir.path().c_str()), 0);
  const char* refused[] = {"", ".", "..", "../x", "a/../../x", "/abs", "a\\b", "a\rb"};
  for (const char* name : refused) {
    SCOPED_TRACE(name);
    // Both the storing and the deflating writer have to check the name, since callers can reach
    // either one directly.
    EXPECT_EQ(w.writeWithTHROUGH(name, U("abc"), 3, 0), -1);
    EXPECT_EQ(w.writeWithDEFLATED(name, U("abc"), 3, 0), -1);
  }
  EXPECT_EQ(w.writeWithTHROUGH(nullptr, U("abc"), 3, 0), -1);
  // A refused name does not spoil the writer: this entry and the later Close succeed. That differs
  // from a failed write to disk, after which the writer accepts nothing more.
  EXPECT_EQ(w.writeWithTHROUGH("ok/name", U("abc"), 3, 0), 0);
  // The zip format keeps the name length in 16 bits, so 65535 bytes is the longest name it can
  // hold. One byte more has to be refused, since the length field would wrap around.
  EXPECT_EQ(w.writeWithTHROUGH(std::string(65536, 'n').c_str(), U("abc"), 3, 0), -1);
  EXPECT_EQ(w.writeWithTHROUGH(std::string(65535, 'n').c_str(), U("abc"), 3, 0), 0);
  ASSERT_EQ(w.Close(), 0);
  CZipShot r;
  ASSERT_EQ(r.OpenForRead((dir / "Magnetics-99-1.zip").c_str()), 0);
  Got g = take([&](char** o, unsigned long* l, int*, unsigned long* rs) {
    return r.readWithRAW(std::string(65535, 'n').c_str(), o, l, rs);
  });
  EXPECT_EQ(g.rc, 0);
  EXPECT_EQ(g.data, "abc");
}

// Long diagnostics name their entries whole: nothing is cut at 256 bytes, so no other
// entry or file is read in their place.
TEST_F(ZipShotTest, LongDiagnosticNamesAreNeverCut) {
  // With 200 characters the base has 204, and the entry name 204 + 1 + 204 + 6 = 415, well past
  // 256, while the folder and file names stay short enough for the file system.
  std::string diag(200, 'd');
  std::string base = diag + "-5-1";
  std::string entry = base + "/" + base + "-1.dat";
  CZipShot w;
  std::string zdir = mount + "/m01/" + diag + "/000000-000099";
  vdz_test::makeDirs(zdir);
  ASSERT_EQ(w.LocalOpenCreate(diag.c_str(), 5, 1, zdir.c_str()), 0);
  // A decoy under the first 255 characters of the real entry name. A lookup that cut the name
  // would find these 3 bytes.
  ASSERT_EQ(w.writeWithTHROUGH(entry.substr(0, 255).c_str(), U("cut"), 3, 0), 0);
  ASSERT_EQ(w.WriteChannelData(1, U("whole"), 5, 0), 0);
  ASSERT_EQ(w.Close(), 0);
  CZipShot r;
  ASSERT_EQ(r.OpenForRead("m01", diag.c_str(), 5, 1), 0);
  Got g = take([&](char** o, unsigned long* l, int* k, unsigned long* s) {
    return r.GetChannelDataWithRAW(1, o, l, k, s);
  });
  ASSERT_EQ(g.rc, 0);
  // WriteChannelData deflates, so the raw reader returns compressed bytes. The raw size is what
  // tells the two entries apart: 5 for "whole", 3 for "cut".
  EXPECT_EQ(g.rawSize, 5u);

  // Loose: a 300-character diagnostic cannot be a folder; a file whose path is the long
  // path cut to 255 bytes must not be read instead.
  std::string longDiag(300, 'e');
  CZipShot l;
  ASSERT_EQ(l.OpenForRead("m02", longDiag.c_str(), 5, 1), -1);
  std::string full = mount + "/m02/" + longDiag + "/" + l.channelDataName(1);
  // For 300 characters this is 2 * 304 + 7 = 615: the base twice, one slash and the six characters
  // of "-1.dat".
  EXPECT_EQ(l.channelDataName(1).size(), 2 * (longDiag.size() + 4) + 7);
  writeFile(full.substr(0, 255), "decoy");
  Got d = take([&](char** o, unsigned long* n, int* k, unsigned long* s) {
    return l.GetChannelDataWithRAW(1, o, n, k, s);
  });
  // The error is not pinned to -100, because a path that is too long can be reported differently
  // from a missing file.
  EXPECT_NE(d.rc, 0);
  EXPECT_FALSE(d.buffer);
}

// Every writer, read back decompressed and as stored.
TEST_F(ZipShotTest, WritersRoundTripThroughEveryReader) {
  // One archive holds the output of the different writers, and a second object reads it back three
  // ways: decompressed, as stored, and as stored into a string. The writer must be closed before
  // the reader opens, because the final name does not exist until then.
  const Bytes samples = vdz_test::rampBytes(200000, 1);
  const Bytes zs = vdz_test::zlibStream(samples);
  const Bytes image = vdz_test::randomBytes(3000, 2);
  const Bytes shot = "Shot,ChannelNumber,4,4\nShot,SN_x,1,4\n";
  CZipShot w;
  ASSERT_EQ(w.LocalOpenCreate("Magnetics", 99, 1, zipDir().c_str()), 0);
  // One object is either a writer or a reader. Opening for read while writing is refused and
  // leaves the archive being written intact.
  EXPECT_EQ(w.OpenForRead("m01", "Magnetics", 99, 1), -1);  // writing
  ASSERT_EQ(w.WriteShotParam(shot.data(), shot.size(), 0), 0);
  ASSERT_EQ(w.WriteChannelParam(1, "Ch,a,1,4\n", 9, 0), 0);
  // The caller hands over a finished zlib stream together with the size and CRC of the
  // uncompressed data. The zip entry needs both in its headers, and the writer does not have to
  // inflate the stream to get them.
  ASSERT_EQ(w.WriteChannelZLIB(1, U(zs), zs.size(), samples.size(), crcOf(samples), 0), 0);
  ASSERT_EQ(w.WriteChannelData(2, U(samples), samples.size(), 0), 0);
  ASSERT_EQ(w.writeWithTHROUGH(w.channelDataName(3).c_str(), U(samples), samples.size(), 0), 0);
  ASSERT_EQ(w.WriteFrameJPEGLS(4, 1, U(image), image.size(), 0), 0);
  // A zlib frame with an image type such as GRAY8 is still named .jls although it holds deflate
  // data. Readers therefore cannot tell the form from the suffix.
  ASSERT_EQ(w.WriteFrameZLIB(4, 2, "GRAY8", U(zs), zs.size(), samples.size(), crcOf(samples), 0),
            0);
  // The three WriteFrameZLIB overloads differ in how the suffix is chosen: a type name maps to its
  // suffix, no type gives dat, and type number 2 gives yuv.
  ASSERT_EQ(w.WriteFrameZLIB(5, 1, U(zs), zs.size(), samples.size(), crcOf(samples), 0), 0);
  ASSERT_EQ(w.WriteFrameZLIB(5, 2, 2, U(zs), zs.size(), samples.size(), crcOf(samples), 0), 0);
  ASSERT_EQ(w.WriteFrameData(6, 1, U(samples), 1000, 0), 0);
  ASSERT_EQ(w.WriteSegmentZLIB(7, 1, U(zs), zs.size(), samples.size(), crcOf(samples), 0), 0);
  // A zlib stream has a 2-byte header and a 4-byte trailer, so 5 bytes cannot be one. The call is
  // refused before it harms the archive, and Close still returns 0.
  ASSERT_EQ(w.writeZLIB("short", U(zs), 5, 0, 0, 0), -1);
  EXPECT_FALSE(vdz_test::fileExists(zipPath(1)));  // only the temporary so far
  ASSERT_EQ(w.Close(), 0);
  EXPECT_EQ(w.OpenForRead("m01", "Magnetics", 99, 1), -1);  // a closed writer stays one
  EXPECT_EQ(w.WriteChannelData(9, U(samples), 10, 0), -1);

  CZipShot r;
  ASSERT_EQ(r.OpenForRead("m01", "Magnetics", 99, 1), 0);
  // A zip entry holds bare deflate data. Dropping the 2-byte zlib header and the 4-byte Adler-32
  // trailer, 6 bytes in all, gives what the ZLIB writers must have stored.
  const Bytes deflate = zs.substr(2, zs.size() - 6);
  const Bytes prefix = "Magnetics-99-1/Magnetics-99-1-";
  // An empty stored field means the writer compressed the data itself; the exact bytes then depend
  // on the compressor and are not compared, only inflated again below.
  const struct {
    std::string name;
    Bytes raw;
    Bytes stored;
  } entries[] = {
      {"Magnetics-99-1.shot", shot, ""},
      {prefix + "1.dat", samples, deflate},
      {prefix + "2.dat", samples, ""},
      {prefix + "3.dat", samples, samples},
      {prefix + "4/Magnetics-99-1-4-1.jls", image, image},
      {prefix + "4/Magnetics-99-1-4-2.jls", samples, deflate},
      {prefix + "5/Magnetics-99-1-5-1.dat", samples, deflate},
      {prefix + "5/Magnetics-99-1-5-2.yuv", samples, deflate},
      {prefix + "6/Magnetics-99-1-6-1.dat", samples.substr(0, 1000), ""},
      {prefix + "7/Magnetics-99-1-7-1.dat", samples, deflate},
  };
  for (const auto& e : entries) {
    SCOPED_TRACE(e.name);
    Got u = take([&](char** o, unsigned long* l, int*, unsigned long*) {
      return r.readWithUncompress(e.name.c_str(), o, l);
    });
    ASSERT_EQ(u.rc, 0);
    EXPECT_EQ(u.data, e.raw);
    Got s = take([&](char** o, unsigned long* l, int*, unsigned long* rs) {
      return r.readWithRAW(e.name.c_str(), o, l, rs);
    });
    ASSERT_EQ(s.rc, 0);
    // The raw size is the uncompressed length even though the raw reader returns the stored bytes.
    EXPECT_EQ(s.rawSize, e.raw.size());
    if (!e.stored.empty()) {
      EXPECT_EQ(s.data, e.stored);
    }
    // The stored bytes of a deflated entry inflate back to the raw data.
    Bytes back(e.raw.size(), '\0');
    // In and out parameter: the capacity of the output buffer before the call. The buffer has
    // exactly the raw size, so inflating must fit without a spare byte.
    long cap = static_cast<long>(back.size());
    // Stored entries come back equal to the raw data and need no inflating. For the others ungz_l
    // has to accept bare deflate data, without a zlib header.
    if (s.data != e.raw) {
      ASSERT_EQ(CZipShot::ungz_l(&back[0], &cap, s.data.data(), static_cast<long>(s.data.size())),
                0);
      EXPECT_EQ(back, e.raw);
    }
    // The string overload allocates the string and passes ownership to the caller.
    std::string* text = nullptr;
    unsigned long rs = 0;
    ASSERT_EQ(r.readWithRAW(e.name.c_str(), &text, &rs), 0);
    EXPECT_EQ(*text, s.data);
    delete text;
  }
  // The name is an existing one plus one character, so a lookup that compared just the shorter
  // length would wrongly succeed.
  Got missing = take([&](char** o, unsigned long* l, int*, unsigned long*) {
    return r.readWithUncompress("Magnetics-99-1.shotx", o, l);
  });
  EXPECT_EQ(missing.rc, -100);
  EXPECT_TRUE(r.IsNotFoundData());
}

// The kind comes from how the entry is stored, not from its name.
TEST_F(ZipShotTest, ZipReadersByKindReportTheStoredForm) {
  // The kinds seen here are 0 for data stored as it is, 2 for a stored image and 3 for bare
  // deflate data. Channels, frames and segments are written in several forms so that equal
  // suffixes meet different kinds.
  const Bytes raw = vdz_test::rampBytes(5000, 3);
  const Bytes zs = vdz_test::zlibStream(raw);
  CZipShot w;
  ASSERT_EQ(w.LocalOpenCreate("Magnetics", 99, 1, zipDir().c_str()), 0);
  ASSERT_EQ(w.WriteChannelZLIB(1, U(zs), zs.size(), raw.size(), crcOf(raw), 0), 0);
  ASSERT_EQ(w.WriteChannelData(2, U(raw), raw.size(), 0), 0);
  ASSERT_EQ(w.writeWithTHROUGH(w.channelDataName(3).c_str(), U(raw), raw.size(), 0), 0);
  ASSERT_EQ(w.WriteFrameJPEGLS(4, 1, U(raw), raw.size(), 0), 0);
  ASSERT_EQ(w.WriteFrameZLIB(4, 2, "GRAY8", U(zs), zs.size(), raw.size(), crcOf(raw), 0), 0);
  ASSERT_EQ(w.WriteFrameData(4, 3, U(raw), raw.size(), 0), 0);
  ASSERT_EQ(w.writeWithTHROUGH(w.frameName(4, 4, "yuv").c_str(), U(raw), raw.size(), 0), 0);
  ASSERT_EQ(w.WriteSegmentZLIB(5, 1, U(zs), zs.size(), raw.size(), crcOf(raw), 0), 0);
  ASSERT_EQ(w.writeWithTHROUGH(w.segmentDataName(5, 2).c_str(), U(raw), raw.size(), 0), 0);
  ASSERT_EQ(w.Close(), 0);

  CZipShot r;
  ASSERT_EQ(r.OpenForRead("m01", "Magnetics", 99, 1), 0);
  using Reader = std::function<int(char**, unsigned long*, int*, unsigned long*)>;
  // GetFrameDataWithRAW_X takes a type number before the raw size: 1 looks for the jls name and 2
  // for the yuv name. Frame 3 exists just as dat, so asking for it with type 2 shows the fallback.
  // A missing entry reports kind 0, not the -1 that take started with.
  const struct {
    const char* what;
    Reader read;
    int rc;
    int kind;
  } cases[] = {
      {"zlib channel",
       [&](char** o, unsigned long* l, int* k, unsigned long* s) {
         return r.GetChannelDataWithRAW(1, o, l, k, s);
       },
       0, 3},
      {"deflated channel",
       [&](char** o, unsigned long* l, int* k, unsigned long* s) {
         return r.GetChannelDataWithRAW(2, o, l, k, s);
       },
       0, 3},
      {"stored channel",
       [&](char** o, unsigned long* l, int* k, unsigned long* s) {
         return r.GetChannelDataWithRAW(3, o, l, k, s);
       },
       0, 0},
      {"missing channel",
       [&](char** o, unsigned long* l, int* k, unsigned long* s) {
         return r.GetChannelDataWithRAW(9, o, l, k, s);
       },
       -100, 0},
      {"stored image",
       [&](char** o, unsigned long* l, int* k, unsigned long* s) {
         return r.GetFrameDataWithRAW(4, 1, o, l, k, s);
       },
       0, 2},
      {"deflate under jls",
       [&](char** o, unsigned long* l, int* k, unsigned long* s) {
         return r.GetFrameDataWithRAW(4, 2, o, l, k, s);
       },
       0, 3},
      {"deflated frame data",
       [&](char** o, unsigned long* l, int* k, unsigned long* s) {
         return r.GetFrameDataWithRAW(4, 3, o, l, k, s);
       },
       0, 3},
      {"image by type 1",
       [&](char** o, unsigned long* l, int* k, unsigned long* s) {
         return r.GetFrameDataWithRAW_X(4, 1, o, l, k, 1, s);
       },
       0, 2},
      {"stored yuv by type 2",
       [&](char** o, unsigned long* l, int* k, unsigned long* s) {
         return r.GetFrameDataWithRAW_X(4, 4, o, l, k, 2, s);
       },
       0, 0},
      {"data after missing yuv",
       [&](char** o, unsigned long* l, int* k, unsigned long* s) {
         return r.GetFrameDataWithRAW_X(4, 3, o, l, k, 2, s);
       },
       0, 3},
      {"zlib segment",
       [&](char** o, unsigned long* l, int* k, unsigned long* s) {
         return r.GetSegmentDataWithRAW(5, 1, o, l, k, s);
       },
       0, 3},
      {"stored segment",
       [&](char** o, unsigned long* l, int* k, unsigned long* s) {
         return r.GetSegmentDataWithRAW(5, 2, o, l, k, s);
       },
       0, 0},
      {"missing segment",
       [&](char** o, unsigned long* l, int* k, unsigned long* s) {
         return r.GetSegmentDataWithRAW(5, 3, o, l, k, s);
       },
       -100, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Got g = take(c.read);
    EXPECT_EQ(g.rc, c.rc);
    EXPECT_EQ(g.kind, c.kind);
    if (c.rc != 0) {
      EXPECT_FALSE(g.buffer);
      continue;
    }
    EXPECT_EQ(g.rawSize, raw.size());
    Bytes decoded = g.data;
    // Kind 3 tells the caller to inflate, using the raw size to allocate the output. Other kinds
    // are ready to use, so both branches end in the same comparison with the original data.
    if (g.kind == 3) {
      decoded.assign(raw.size(), '\0');
      long cap = static_cast<long>(decoded.size());
      ASSERT_EQ(
          CZipShot::ungz_l(&decoded[0], &cap, g.data.data(), static_cast<long>(g.data.size())), 0);
    }
    EXPECT_EQ(decoded, raw);
  }
  std::string* text = nullptr;
  int kind = -1;
  unsigned long rs = 0;
  ASSERT_EQ(r.GetFrameDataWithRAW(4, 1, &text, &kind, &rs), 0);
  EXPECT_EQ(*text, raw);
  EXPECT_EQ(kind, 2);
  delete text;
}

TEST_F(ZipShotTest, LooseReadersByKindTryZlibDataThenDio) {
  const Bytes raw = vdz_test::rampBytes(3000, 4);
  const Bytes zs = vdz_test::zlibStream(raw);
  const std::string p = looseDir() + "/Magnetics-99-2/Magnetics-99-2-";
  // Builds a DIO file: a 512-byte header whose first 8 bytes hold the data length, lowest byte
  // first, then the data. For 3000 = 0x0BB8 the header starts with B8 0B followed by zeros.
  auto dio = [](const Bytes& data, std::size_t headerFill = 512) {
    Bytes d(headerFill, '\0');
    uint64_t n = data.size();
    for (int i = 0; i < 8; ++i) d[i] = static_cast<char>(n >> (8 * i));
    return d + data;
  };
  // Channel 1 has both forms with different content, so the result shows which was tried first.
  // Frame 1 of channel 4 does the same with jls and dat.
  writeFile(p + "1.zlib", zs);
  writeFile(p + "1.dat", "not this");
  writeFile(p + "2.dat", raw);
  writeFile(p + "3.dio", dio(raw));
  writeFile(p + "4/Magnetics-99-2-4-1.jls", raw);
  writeFile(p + "4/Magnetics-99-2-4-1.dat", "not this");
  writeFile(p + "4/Magnetics-99-2-4-2.dat", raw);
  writeFile(p + "4/Magnetics-99-2-4-3.zlib", zs);
  writeFile(p + "5/Magnetics-99-2-5-1.zlib", zs);
  writeFile(p + "5/Magnetics-99-2-5-2.dio", dio(raw));
  CZipShot r;
  // Sub-shot 2 has no zip. The open fails but stores the names, and from here on the readers go to
  // the loose files.
  ASSERT_EQ(r.OpenForRead("m01", "Magnetics", 99, 2), -1);
  EXPECT_FALSE(r.IsOpenedZipForRead());
  using Reader = std::function<int(char**, unsigned long*, int*, unsigned long*)>;
  // Kind 1, a whole zlib file, appears here and not for zip entries. Its raw size is 0 because the
  // file does not record it, and a loose image reports 0 too. The plain frame reader tries image,
  // data, then zlib, while the one with a type tries zlib, then data, before the image; the two
  // orders must not be merged.
  const struct {
    const char* what;
    Reader read;
    int rc;
    int kind;
    Bytes data;
    unsigned long rawSize;
  } cases[] = {
      {"zlib first",
       [&](char** o, unsigned long* l, int* k, unsigned long* s) {
         return r.GetChannelDataWithRAW(1, o, l, k, s);
       },
       0, 1, zs, 0},
      {"data file",
       [&](char** o, unsigned long* l, int* k, unsigned long* s) {
         return r.GetChannelDataWithRAW(2, o, l, k, s);
       },
       0, 0, raw, raw.size()},
      {"dio file",
       [&](char** o, unsigned long* l, int* k, unsigned long* s) {
         return r.GetChannelDataWithRAW(3, o, l, k, s);
       },
       0, 0, raw, raw.size()},
      {"none",
       [&](char** o, unsigned long* l, int* k, unsigned long* s) {
         return r.GetChannelDataWithRAW(8, o, l, k, s);
       },
       -100, 0, "", 0},
      {"image first",
       [&](char** o, unsigned long* l, int* k, unsigned long* s) {
         return r.GetFrameDataWithRAW(4, 1, o, l, k, s);
       },
       0, 2, raw, 0},
      {"frame data",
       [&](char** o, unsigned long* l, int* k, unsigned long* s) {
         return r.GetFrameDataWithRAW(4, 2, o, l, k, s);
       },
       0, 0, raw, raw.size()},
      {"frame zlib last",
       [&](char** o, unsigned long* l, int* k, unsigned long* s) {
         return r.GetFrameDataWithRAW(4, 3, o, l, k, s);
       },
       0, 1, zs, 0},
      {"by type: zlib first",
       [&](char** o, unsigned long* l, int* k, unsigned long* s) {
         return r.GetFrameDataWithRAW_X(4, 3, o, l, k, 1, s);
       },
       0, 1, zs, 0},
      {"by type: data before image",
       [&](char** o, unsigned long* l, int* k, unsigned long* s) {
         return r.GetFrameDataWithRAW_X(4, 1, o, l, k, 1, s);
       },
       0, 0, "not this", 8},
      {"segment zlib",
       [&](char** o, unsigned long* l, int* k, unsigned long* s) {
         return r.GetSegmentDataWithRAW(5, 1, o, l, k, s);
       },
       0, 1, zs, 0},
      {"segment dio",
       [&](char** o, unsigned long* l, int* k, unsigned long* s) {
         return r.GetSegmentDataWithRAW(5, 2, o, l, k, s);
       },
       0, 0, raw, raw.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Got g = take(c.read);
    EXPECT_EQ(g.rc, c.rc);
    EXPECT_EQ(g.kind, c.kind);
    EXPECT_EQ(g.data, c.data);
    EXPECT_EQ(g.rawSize, c.rawSize);
  }
}

// A flipped byte inside deflate data must not read as success.
TEST_F(ZipShotTest, DecompressedReadOfCorruptEntryFailsWithoutBuffer) {
  // The run of one letter makes the entry compressible, and the random half ensures that there are
  // literal bytes near the end to damage.
  const Bytes raw = Bytes(4000, 'a') + vdz_test::randomBytes(4000, 5);
  ZipBuilder::Entry e = ZipBuilder::deflated("e", raw);
  ZipBuilder::Entry badCrc = ZipBuilder::stored("s", raw);
  // The stored bytes stay intact and the recorded CRC is off by one bit, so the checksum
  // comparison is the sole thing that can fail for this entry.
  badCrc.crc ^= 1;
  // Flip a byte in the literal (random) part: the stream stays decodable, the CRC not.
  e.data[e.data.size() - 100] ^= 0x10;
  writeFile(dir / "z.zip", ZipBuilder().add(e).add(badCrc).build());
  CZipShot r;
  ASSERT_EQ(r.OpenForRead((dir / "z.zip").c_str()), 0);
  for (const char* name : {"e", "s"}) {
    SCOPED_TRACE(name);
    Got g = take([&](char** o, unsigned long* l, int*, unsigned long*) {
      return r.readWithUncompress(name, o, l);
    });
    // Damage in deflate data may surface as -3, zlib's data error, or as -105, minizip's CRC
    // error. Either way the partly decoded buffer must not reach the caller.
    EXPECT_TRUE(g.rc == -105 || g.rc == -3) << g.rc;
    EXPECT_FALSE(g.buffer);
  }
  // A stored entry has no decoding step that could fail, so here the code must be exactly -105,
  // and getLastError has to report the same value.
  Got g = take([&](char** o, unsigned long* l, int*, unsigned long*) {
    return r.readWithUncompress("s", o, l);
  });
  EXPECT_EQ(g.rc, -105);
  EXPECT_EQ(r.getLastError(), -105);
}

// Sizes are checked against the file before they size a buffer.
TEST_F(ZipShotTest, ImpossibleEntrySizesAreRefusedBeforeAllocation) {
  // Every case has 10 real bytes of data and headers that claim something else. Deflate expands at
  // most about 1032 to 1, so 10 bytes can give no more than 10320, and 10321 is refused. Sizes
  // beyond 32 bits need the zip64 fields.
  struct Case {
    const char* what;
    uint16_t method;
    uint16_t flags;
    uint64_t comp;
    uint64_t raw;
    bool zip64;
  } cases[] = {
      {"2^40 deflated", 8, 0, 10, 1ULL << 40, true},
      {"2^64-1 deflated", 8, 0, 10, ~0ULL, true},
      {"2^64-1 compressed", 8, 0, ~0ULL, 10, true},
      {"compressed past the file", 0, 0, 1u << 30, 1u << 30, false},
      {"stored sizes differ", 0, 0, 10, 11, false},
      {"ratio above deflate's", 8, 0, 10, 10 * 1032 + 1, false},
      {"unknown method", 12, 0, 10, 10, false},
      {"encrypted", 8, 1, 10, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZipBuilder::Entry e;
    e.name = "e";
    e.data = Bytes(10, 'x');
    e.method = c.method;
    e.flags = c.flags;
    e.compSize = c.comp;
    e.rawSize = c.raw;
    e.zip64 = c.zip64;
    writeFile(dir / "z.zip", ZipBuilder().add(e).build());
    CZipShot r;
    // Opening succeeds because the entry headers are judged when an entry is read. One bad entry
    // thus does not block the rest of an archive.
    ASSERT_EQ(r.OpenForRead((dir / "z.zip").c_str()), 0);
    Got u = take([&](char** o, unsigned long* l, int*, unsigned long*) {
      return r.readWithUncompress("e", o, l);
    });
    // Both readers must refuse with -103. The raw reader allocates by compressed size and the
    // other by raw size, so each needs the check.
    EXPECT_EQ(u.rc, -103);
    EXPECT_FALSE(u.buffer);
    Got s = take([&](char** o, unsigned long* l, int*, unsigned long* rs) {
      return r.readWithRAW("e", o, l, rs);
    });
    EXPECT_EQ(s.rc, -103);
    EXPECT_FALSE(s.buffer);
  }
}

TEST_F(ZipShotTest, TruncatedOrForeignZipDoesNotOpen) {
  CZipShot w;
  ASSERT_EQ(w.LocalOpenCreate("Magnetics", 99, 1, dir.path().c_str()), 0);
  ASSERT_EQ(w.WriteChannelData(1, U(Bytes(1000, 'q')), 1000, 0), 0);
  ASSERT_EQ(w.Close(), 0);
  const Bytes whole = readFile(dir / "Magnetics-99-1.zip");
  // A zip ends with a 22-byte end record when it has no comment. Cutting 23 bytes removes that
  // record and the last byte of the directory, the shortest cut here; 0 gives an empty file.
  for (std::size_t cut : {std::size_t{0}, std::size_t{10}, whole.size() / 2, whole.size() - 23}) {
    SCOPED_TRACE(cut);
    writeFile(dir / "cut.zip", whole.substr(0, cut));
    CZipShot r;
    EXPECT_EQ(r.OpenForRead((dir / "cut.zip").c_str()), -1);
    EXPECT_FALSE(r.IsOpenedZipForRead());
  }
  CZipShot r;
  EXPECT_EQ(r.OpenForRead((dir / "none.zip").c_str()), -1);
  // A folder can be opened on Linux as a file descriptor, so it needs to be turned down as well as
  // a missing file.
  EXPECT_EQ(r.OpenForRead(dir.path().c_str()), -1);
  EXPECT_EQ(r.OpenForRead(static_cast<const char*>(nullptr)), -1);
}

// Names are compared with case, and of two equal names the first in the archive wins. The second
// "Name" is out of reach by name.
TEST_F(ZipShotTest, DuplicateAndCaseVariantNamesResolveExactlyToTheFirst) {
  writeFile(dir / "d.zip", ZipBuilder()
                               .add(ZipBuilder::stored("Name", "first"))
                               .add(ZipBuilder::stored("Name", "second"))
                               .add(ZipBuilder::stored("name", "lower"))
                               .build());
  CZipShot r;
  ASSERT_EQ(r.OpenForRead((dir / "d.zip").c_str()), 0);
  for (auto pair : {std::pair<const char*, const char*>{"Name", "first"}, {"name", "lower"}}) {
    const char* name = pair.first;
    const char* want = pair.second;
    Got g = take([&](char** o, unsigned long* l, int*, unsigned long*) {
      return r.readWithUncompress(name, o, l);
    });
    EXPECT_EQ(g.rc, 0);
    EXPECT_EQ(g.data, want);
  }
  // This spelling matches none of the entries, so a lookup that ignored case would show up here.
  Got g = take([&](char** o, unsigned long* l, int*, unsigned long*) {
    return r.readWithUncompress("NAME", o, l);
  });
  EXPECT_EQ(g.rc, -100);
}

TEST_F(ZipShotTest, DioFilesAreCheckedAgainstTheirSize) {
  // Writes a signed length in the same lowest-byte-first layout. The cast to unsigned makes -1
  // come out as eight FF bytes, and the size check lets the helper build headers shorter than 8
  // bytes.
  auto header = [](int64_t n, std::size_t size = 512) {
    Bytes h(size, '\0');
    for (int i = 0; i < 8 && static_cast<std::size_t>(i) < size; ++i) {
      h[i] = static_cast<char>(static_cast<uint64_t>(n) >> (8 * i));
    }
    return h;
  };
  const std::string entry = "Magnetics-99-2/Magnetics-99-2-1.dat";
  const std::string path = looseDir() + "/Magnetics-99-2/Magnetics-99-2-1.dio";
  // A file too short for its header counts as not found, while a complete header with an
  // impossible length is an error, -1. Bytes behind the stated length are ignored. With n 11 the
  // file has 522 bytes but would need 523; 2^62 must be rejected before it is used for an
  // allocation.
  const struct {
    const char* what;
    Bytes file;
    int rc;
    Bytes data;
  } cases[] = {
      {"header of 300 bytes", header(10, 300), -100, ""},
      {"n 10 and 10 bytes", header(10) + "0123456789", 0, "0123456789"},
      {"n 10 and 12 bytes", header(10) + "0123456789ab", 0, "0123456789"},
      {"n 0", header(0), 0, ""},
      {"n -1", header(-1) + "xx", -1, ""},
      {"n past the end", header(11) + "0123456789", -1, ""},
      {"n 2^62", header(int64_t{1} << 62), -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(path, c.file);
    CZipShot r;
    ASSERT_EQ(r.OpenForRead("m01", "Magnetics", 99, 2), -1);
    Got g = take([&](char** o, unsigned long* l, int*, unsigned long*) {
      return r.readDIO(entry.c_str(), o, l);
    });
    EXPECT_EQ(g.rc, c.rc);
    EXPECT_EQ(g.data, c.data);
    if (c.rc != 0) {
      EXPECT_FALSE(g.buffer);
    }
  }
  CZipShot r;
  ASSERT_EQ(r.OpenForRead("m01", "Magnetics", 99, 2), -1);
  char* out = nullptr;
  unsigned long len = 0;
  // An entry that does not end in .dat has no DIO counterpart. This is -1, a wrong request, and
  // not the -100 of a missing file checked after the unlink.
  EXPECT_EQ(r.readDIO("Magnetics-99-2/Magnetics-99-2-1.zlib", &out, &len), -1);
  unlink(path.c_str());
  EXPECT_EQ(r.readDIO(entry.c_str(), &out, &len), -100);
}

// The ".dio" path replaces the ".dat" that ends the entry, not one inside the mount point.
TEST_F(ZipShotTest, DioPathReplacesTheEntryEnding) {
  // The mount point itself contains ".dat". A search from the front of the path would hit
  // "store.data" first and, if it cut there, open the decoy store.dio written below.
  std::string m = dir / "store.data";
  CZipShot::setMountPoint(m.c_str());
  Bytes file(512, '\0');
  // Length 3 in the lowest header byte; the remaining length bytes stay zero.
  file[0] = 3;
  file += "abc";
  writeFile(m + "/m01/Magnetics/Magnetics-99-2/Magnetics-99-2-1.dio", file);
  writeFile(dir / "store.dio", "wrong");
  CZipShot r;
  ASSERT_EQ(r.OpenForRead("m01", "Magnetics", 99, 2), -1);
  std::string* s = nullptr;
  ASSERT_EQ(r.readDIO("Magnetics-99-2/Magnetics-99-2-1.dat", &s), 0);
  EXPECT_EQ(*s, "abc");
  delete s;
}

TEST_F(ZipShotTest, LooseFilesEmptyMissingAndTextForms) {
  writeFile(looseDir() + "/empty", "");
  writeFile(looseDir() + "/full", "content");
  vdz_test::makeDirs(looseDir() + "/folder");
  CZipShot r;
  ASSERT_EQ(r.OpenForRead("m01", "Magnetics", 99, 2), -1);
  // Non-null and non-zero start values prove that an empty file sets both outputs, instead of
  // leaving what the caller had.
  char* out = reinterpret_cast<char*>(1);
  unsigned long len = 5;
  EXPECT_EQ(r.readWithoutZip("empty", &out, &len), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(len, 0u);
  std::string* s = nullptr;
  // The two overloads differ on an empty file: the buffer form returns 0 with a null pointer, the
  // string form returns -100. Code that switches between them has to allow for this.
  EXPECT_EQ(r.readWithoutZip("empty", &s), -100);
  EXPECT_EQ(r.readWithoutZip("missing", &s), -100);
  // A folder exists but cannot be read as a file, so the result is an error and not the -100 for
  // not found.
  EXPECT_EQ(r.readWithoutZip("folder", &s), -1);
  EXPECT_EQ(s, nullptr);
  ASSERT_EQ(r.readWithoutZip("full", &s), 0);
  EXPECT_EQ(*s, "content");
  delete s;
}

// Segments are numbered from 1 and joined in order; the total is the capacity of the result and
// not its required length. Here the three parts have 1000 + 2000 + 500 = 3500 bytes.
TEST_F(ZipShotTest, JoinedSegmentsFromZip) {
  const Bytes a = vdz_test::rampBytes(1000, 6), b = vdz_test::rampBytes(2000, 7),
              c = vdz_test::randomBytes(500, 8);
  CZipShot w;
  ASSERT_EQ(w.LocalOpenCreate("Magnetics", 99, 1, zipDir().c_str()), 0);
  for (auto pair : {std::pair<int, const Bytes*>{1, &a}, {2, &b}, {3, &c}}) {
    int n = pair.first;
    const Bytes* d = pair.second;
    Bytes zs = vdz_test::zlibStream(*d);
    ASSERT_EQ(w.WriteSegmentZLIB(1, n, U(zs), zs.size(), d->size(), crcOf(*d), 0), 0);
  }
  ASSERT_EQ(w.Close(), 0);
  CZipShot r;
  ASSERT_EQ(r.OpenForRead("m01", "Magnetics", 99, 1), 0);
  const long all = static_cast<long>(a.size() + b.size() + c.size());
  // A larger total returns the 3500 bytes that exist, and two segments return 3000. A total of
  // 3499 is one short and gives -5, a fourth segment is missing and gives -100, and a negative
  // total is refused with -1. Zero segments succeed with an empty result.
  const struct {
    int segments;
    long total;
    int rc;
    Bytes data;
  } cases[] = {
      {3, all, 0, a + b + c}, {3, all + 100, 0, a + b + c}, {2, all, 0, a + b}, {0, 10, 0, ""},
      {3, all - 1, -5, ""},   {4, all + 10, -100, ""},      {3, -1, -1, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.segments) + "/" + std::to_string(k.total));
    Got g = take([&](char** o, unsigned long* l, int*, unsigned long*) {
      return r.GetChannelDataWithSEG(1, k.segments, k.total, o, l);
    });
    EXPECT_EQ(g.rc, k.rc);
    EXPECT_EQ(g.data, k.data);
    // Success brings a buffer even when no bytes were joined, and a failure midway must give back
    // none of the segments already copied.
    EXPECT_EQ(g.buffer, k.rc == 0);
    std::string* s = nullptr;
    EXPECT_EQ(r.GetChannelDataWithSEG(1, k.segments, k.total, &s), k.rc);
    if (k.rc == 0) {
      EXPECT_EQ(*s, k.data);
    } else {
      EXPECT_EQ(s, nullptr);
    }
    // After a failure the pointer is null, and deleting null does nothing.
    delete s;
  }
}

TEST_F(ZipShotTest, JoinedSegmentsFromLooseFiles) {
  const Bytes a = vdz_test::rampBytes(1000, 9), b = vdz_test::rampBytes(2000, 10),
              c = vdz_test::randomBytes(500, 11);
  const std::string p = looseDir() + "/Magnetics-99-2/Magnetics-99-2-1/Magnetics-99-2-1-";
  // A zlib file with 4 bytes after the stream, as some writers leave them.
  writeFile(p + "1.zlib", vdz_test::zlibStream(a) + "tail");
  // The three segments use three file forms, so one join has to choose the form anew for each
  // segment: inflate the first, copy the second and skip the header of the third.
  writeFile(p + "2.dat", b);
  Bytes dio(512, '\0');
  // The length 500 is 0x01F4, so the header starts with F4 01.
  dio[0] = static_cast<char>(c.size() & 0xff);
  dio[1] = static_cast<char>(c.size() >> 8);
  writeFile(p + "3.dio", dio + c);
  CZipShot r;
  ASSERT_EQ(r.OpenForRead("m01", "Magnetics", 99, 2), -1);
  const long all = static_cast<long>(a.size() + b.size() + c.size());
  // With one segment and a total of 999 the very first segment, 1000 bytes long, overflows. This
  // exercises the capacity check on the inflating path.
  const struct {
    int segments;
    long total;
    int rc;
    Bytes data;
  } cases[] = {
      {3, all, 0, a + b + c}, {3, all - 1, -5, ""}, {1, 999, -5, ""},
      {4, all, -100, ""},     {3, -5, -1, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.segments) + "/" + std::to_string(k.total));
    Got g = take([&](char** o, unsigned long* l, int*, unsigned long*) {
      return r.GetChannelDataWithSEG(1, k.segments, k.total, o, l);
    });
    EXPECT_EQ(g.rc, k.rc);
    EXPECT_EQ(g.data, k.data);
  }
  writeFile(p + "1.zlib", "abc");  // shorter than a zlib header
  Got g = take([&](char** o, unsigned long* l, int*, unsigned long*) {
    return r.GetChannelDataWithSEG(1, 3, all, o, l);
  });
  // The exact code depends on how the broken stream is noticed, so the test asks just for a
  // failure and no buffer.
  EXPECT_LT(g.rc, 0);
  EXPECT_FALSE(g.buffer);
}

TEST_F(ZipShotTest, ZipLockedByAnotherProcessIsNotOpenedButLooseFilesAreRead) {
  CZipShot w;
  ASSERT_EQ(w.LocalOpenCreate("Magnetics", 99, 1, zipDir().c_str()), 0);
  ASSERT_EQ(w.WriteChannelData(1, U(Bytes("zip")), 3, 0), 0);
  ASSERT_EQ(w.Close(), 0);
  // The zip and the loose file hold different content for the same channel, so the bytes that come
  // back show which one was read.
  writeFile(looseDir() + "/Magnetics-99-1/Magnetics-99-1-1.dat", "loose");
  // Two pipes order the processes: through the first the child says that it holds the lock,
  // through the second the parent lets it go.
  int ready[2];
  int release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  // Locks from lockf belong to a process and do not conflict within it, so the lock has to be held
  // by a second process to have an effect on OpenForRead.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Write access is needed because lockf refuses an exclusive lock on a descriptor opened just
    // for reading.
    int fd = ::open(zipPath(1).c_str(), O_RDWR);
    char c = (fd >= 0 && lockf(fd, F_LOCK, 0) == 0) ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);
    // Leaves without running destructors or exit handlers. A normal return would carry on with the
    // test in the child and let the copied fixture clean up the shared temporary folder.
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  CZipShot r;
  // The open must give up at once. If it waited for the lock the test would hang, because the
  // child waits for the byte that the parent sends further down.
  EXPECT_EQ(r.OpenForRead("m01", "Magnetics", 99, 1), -1);
  Got g = take([&](char** o, unsigned long* l, int* k, unsigned long* s) {
    return r.GetChannelDataWithRAW(1, o, l, k, s);
  });
  EXPECT_EQ(g.rc, 0);
  EXPECT_EQ(g.data, "loose");
  EXPECT_EQ(g.kind, 0);
  (void)!write(release[1], &c, 1);
  int status = 0;
  // The child's lock ends with the process at the latest, so the second open must come after the
  // wait to be sure of finding the zip free.
  waitpid(child, &status, 0);
  CZipShot again;
  EXPECT_EQ(again.OpenForRead("m01", "Magnetics", 99, 1), 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

// A write that fails part way leaves the previous archive in place and no temporary.
TEST_F(ZipShotTest, FailedWriteAtAnyByteKeepsTheOldArchive) {
  const Bytes old = ZipBuilder().add(ZipBuilder::stored("old", "archive")).build();
  const std::string path = dir / "Magnetics-99-1.zip";
  const Bytes raw = vdz_test::rampBytes(100000, 12);
  const Bytes zs = vdz_test::zlibStream(raw);
  // The codes are combined with OR, so the result is 0 when all four writers returned 0. The calls
  // cover text, deflated, ready-made zlib and stored data.
  auto writeAll = [&](CZipShot* w) {
    int rc = 0;
    rc |= w->WriteShotParam("S,a,1,4\n", 8, 0);
    rc |= w->WriteChannelData(1, U(raw), raw.size(), 0);
    rc |= w->WriteChannelZLIB(2, U(zs), zs.size(), raw.size(), crcOf(raw), 0);
    rc |= w->WriteFrameJPEGLS(3, 1, U(raw), 5000, 0);
    return rc;
  };
  // The size of a complete archive bounds the failure points.
  writeFile(path, old);
  {
    CZipShot w;
    ASSERT_EQ(w.LocalOpenCreate("Magnetics", 99, 1, dir.path().c_str()), 0);
    ASSERT_EQ(writeAll(&w), 0);
    // New data goes to a temporary and replaces the old file in Close. A crash or error before
    // that leaves the previous archive readable.
    EXPECT_EQ(readFile(path), old);  // untouched until Close
    ASSERT_EQ(w.Close(), 0);
  }
  const std::size_t full = readFile(path).size();
  // The points run from the first byte to the last. The last two fall in the 22-byte end record:
  // full - 22 loses it whole, and full - 1 lacks a single byte, which must still count as a failed
  // archive.
  for (std::size_t k : {std::size_t{0}, std::size_t{1}, std::size_t{30}, std::size_t{100},
                        std::size_t{4096}, full / 3, full / 2, full - 100, full - 22, full - 1}) {
    SCOPED_TRACE(k);
    writeFile(path, old);
    vdz::archive::setZipWriteFailureAfter(static_cast<long long>(k));
    CZipShot w;
    int open = w.LocalOpenCreate("Magnetics", 99, 1, dir.path().c_str());
    // With a very early failure point the open itself may fail. Otherwise the error may show up
    // late, because data can be buffered, so the result of writeAll is ignored and Close has to
    // report it.
    if (open == 0) {
      writeAll(&w);
      EXPECT_EQ(w.Close(), -1);
      EXPECT_NE(w.getLastError(), 0);
      // After a failed Close the object is no longer writable, just as after a successful one.
      EXPECT_EQ(w.WriteChannelData(4, U(raw), 10, 0), -1);
    }
    vdz::archive::setZipWriteFailureAfter(-1);
    EXPECT_EQ(readFile(path), old);
    std::string listing;
    // The -A option lists names that start with a dot as well, so a hidden temporary would be
    // noticed. The arc folder is the mount point made by SetUp.
    FILE* ls = popen(("ls -A '" + dir.path() + "'").c_str(), "r");
    char buf[512];
    while (fgets(buf, sizeof buf, ls) != nullptr) listing += buf;
    pclose(ls);
    EXPECT_EQ(listing, "Magnetics-99-1.zip\narc\n");
  }
}

TEST_F(ZipShotTest, FailedEntryWriteMakesLaterWritersFailAndCloseKeepsTheCode) {
  const std::string path = dir / "Magnetics-99-1.zip";
  // Random bytes hardly compress, so 200000 of them surely pass the 1000-byte limit set below.
  // Compressible data might fit under it.
  const Bytes raw = vdz_test::randomBytes(200000, 13);
  CZipShot w;
  ASSERT_EQ(w.LocalOpenCreate("Magnetics", 99, 1, dir.path().c_str()), 0);
  ASSERT_EQ(w.WriteChannelParam(1, "C,a,1,4\n", 8, 0), 0);
  vdz::archive::setZipWriteFailureAfter(1000);
  EXPECT_EQ(w.WriteChannelData(1, U(raw), raw.size(), 0), -1);
  int code = w.getLastError();
  EXPECT_NE(code, 0);
  // The disk works again from here on, so the next refusals come from the writer remembering its
  // failure. Without that memory, an archive with a damaged entry in the middle could be
  // completed.
  vdz::archive::setZipWriteFailureAfter(-1);
  EXPECT_EQ(w.WriteChannelParam(2, "C,a,1,4\n", 8, 0), -1);
  EXPECT_EQ(w.Close(), -1);
  // The first error code is kept: neither the refused write nor Close may replace it, since it
  // names the original cause.
  EXPECT_EQ(w.getLastError(), code);
  EXPECT_FALSE(vdz_test::fileExists(path));
}

// Leaving the scope without Close has to finish the archive as Close would. The result of that
// hidden close cannot be seen, so callers who need to know about errors must call Close
// themselves.
TEST_F(ZipShotTest, DestroyingAnOpenWriterCompletesTheArchive) {
  {
    CZipShot w;
    ASSERT_EQ(w.LocalOpenCreate("Magnetics", 99, 1, dir.path().c_str()), 0);
    ASSERT_EQ(w.WriteChannelData(1, U(Bytes("abc")), 3, 0), 0);
  }
  CZipShot r;
  ASSERT_EQ(r.OpenForRead((dir / "Magnetics-99-1.zip").c_str()), 0);
  Got g = take([&](char** o, unsigned long* l, int*, unsigned long*) {
    return r.readWithUncompress("Magnetics-99-1/Magnetics-99-1-1.dat", o, l);
  });
  EXPECT_EQ(g.rc, 0);
  EXPECT_EQ(g.data, "abc");
  // Close on an object that never opened a writer is an error, not a silent success.
  EXPECT_EQ(CZipShot().Close(), -1);
  EXPECT_EQ(CZipShot().LocalOpenCreate("Magnetics", 1, 1, (dir / "no/such/dir").c_str()), -1);
}

TEST_F(ZipShotTest, ParameterEntriesFromZipAndLooseFiles) {
  // Each line has a group, a name, a value and a type. The quoted value contains a blank, and the
  // quotes must not become part of the value.
  const Bytes shot = "Shot,ChannelNumber,2,4\nShot,SN_serial,\"a b\",1\nShot,Comment,x,1\n";
  CZipShot w;
  ASSERT_EQ(w.LocalOpenCreate("Magnetics", 99, 1, zipDir().c_str()), 0);
  ASSERT_EQ(w.WriteShotParam(shot.data(), shot.size(), 0), 0);
  ASSERT_EQ(w.WriteChannelParam(2, "Ch,Resolution(bit),16,4\n", 24, 0), 0);
  ASSERT_EQ(w.Close(), 0);
  writeFile(looseDir() + "/Magnetics-99-2.shot", shot);
  // The same text is read once from the zip as sub-shot 1 and once from a loose file as sub-shot
  // 2, and both must parse alike.
  for (unsigned sub : {1u, 2u}) {
    SCOPED_TRACE(sub);
    CZipShot r;
    EXPECT_EQ(r.OpenForRead("m01", "Magnetics", 99, sub), sub == 1 ? 0 : -1);
    std::unique_ptr<CParamSet> all(r.GetShotParam());
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->GetParamCount(), 3);
    CParamSet plain, sn;
    // The overload with two sets sorts the parameters: SN_serial goes to the second, ChannelNumber
    // and Comment to the first, so 3 becomes 2 + 1.
    EXPECT_EQ(r.GetShotParam(&plain, &sn), 0);
    EXPECT_EQ(plain.GetParamCount(), 2);
    EXPECT_EQ(sn.GetParamCount(), 1);
    // GetParam allocates the text with new[] and the caller frees it.
    char* v = nullptr;
    ASSERT_TRUE(sn.GetParam("SN_serial", &v));
    EXPECT_STREQ(v, "a b");
    delete[] v;
    std::unique_ptr<CParamSet> ch(r.GetChannelParam(2));
    if (sub == 1) {
      ASSERT_NE(ch, nullptr);
      int bits = 0;
      EXPECT_TRUE(ch->GetParam("Resolution(bit)", &bits));
      EXPECT_EQ(bits, 16);
    } else {
      // There is no loose .prm file for sub-shot 2. A null result alone does not say why, so
      // IsNotFoundData tells a missing entry from other failures.
      EXPECT_EQ(ch, nullptr);
      EXPECT_TRUE(r.IsNotFoundData());
    }
    EXPECT_EQ(r.GetChannelParam(7), nullptr);
  }
}

// A raw length past 32 bits needs the zip64 fields, which must be chosen when the entry
// is opened: minizip cannot add them when it closes the entry.
TEST_F(ZipShotTest, RawLengthPast32BitsIsWrittenAsZip64) {
  const Bytes zs = vdz_test::zlibStream("small");
  // 5 * 2^30 = 5368709120 is above the 32-bit limit of 4294967295. No such data exists: the writer
  // takes raw size and CRC from the caller as given, which allows the test to run without
  // gigabytes.
  const unsigned long huge = 5UL << 30;
  CZipShot w;
  ASSERT_EQ(w.LocalOpenCreate("Magnetics", 99, 1, dir.path().c_str()), 0);
  ASSERT_EQ(w.WriteChannelZLIB(1, U(zs), zs.size(), huge, 1234, 0), 0);
  // An ordinary entry behind the large one shows that the zip64 fields do not disturb its
  // neighbours.
  ASSERT_EQ(w.WriteChannelZLIB(2, U(zs), zs.size(), 5, crcOf("small"), 0), 0);
  ASSERT_EQ(w.Close(), 0);
  const std::string path = dir / "Magnetics-99-1.zip";
  // Python's zipfile reads the zip64 size (Debian's minizip does not, see below).
  const std::string py =
      "python3 -c \"import sys, zipfile; i = zipfile.ZipFile(sys.argv[1]).getinfo("
      "'Magnetics-99-1/Magnetics-99-1-1.dat'); sys.exit(0 if (i.file_size, i.CRC) == "
      "(5 << 30, 1234) else 1)\" '" +
      path + "'";
  // The exit status is 0 when the script ran and both values matched, so this check needs python3
  // on the machine.
  EXPECT_EQ(std::system(py.c_str()), 0);
  // minizip reports such an entry as 0xffffffff bytes: refused, nothing read or allocated.
  CZipShot r;
  ASSERT_EQ(r.OpenForRead(path.c_str()), 0);
  Got g = take([&](char** o, unsigned long* l, int*, unsigned long*) {
    return r.readWithUncompress("Magnetics-99-1/Magnetics-99-1-1.dat", o, l);
  });
  // The reported size is far beyond what the few compressed bytes could expand to, so the ratio
  // check refuses it.
  EXPECT_EQ(g.rc, -103);
  Got ok = take([&](char** o, unsigned long* l, int*, unsigned long*) {
    return r.readWithUncompress("Magnetics-99-1/Magnetics-99-1-2.dat", o, l);
  });
  EXPECT_EQ(ok.rc, 0);
  EXPECT_EQ(ok.data, "small");
}

TEST_F(ZipShotTest, MountPointAndSlashHelpers) {
  // An array and not a literal, because cnvSlash changes the text in place.
  char text[] = "a\\b\\c/d";
  CZipShot::cnvSlash(text);
  EXPECT_STREQ(text, "a/b/c/d");
  CZipShot::cnvSlash(nullptr);
  // A null mount point is ignored and the previous one stays in force.
  CZipShot::setMountPoint(nullptr);
  EXPECT_EQ(std::string(CZipShot::getMountPoint()), mount);
  EXPECT_EQ(CZipShot().getZipFileShortName(), nullptr);
}

}  // namespace
