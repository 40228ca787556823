// Our archives against other zip tools (unzip, Python's zipfile), and archives written
// by zipfile read here; the sample shot read back against its manifest.
#include <zlib.h>

#include <sys/wait.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "CParamSet.h"
#include "CZipShot.h"
#include "archive_fixtures.h"
#include "sample_shot.h"

using vdz_test::Bytes;
using vdz_test::TempDir;

namespace {

// The path comes from the source tree at compile time, so the tests find the script from any
// working directory.
const std::string kScript = std::string(VDZ_SOURCE_DIR) + "/tests/archive/zipfile_check.py";

// Gives the command's exit status, or -1 when the shell did not exit normally. A tool that is not
// installed gives the shell's 127, so it fails a check for 0 but meets a check for nonzero.
int run(const std::string& cmd) {
  int rc = std::system((cmd + " > /dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

vdz_sample::SampleShot sampleAt(const TempDir& dir) {
  vdz_sample::SampleShot s;
  // The archive gets its own subdirectory, which keeps the files a test writes straight into dir,
  // such as manifest.txt, outside the mount.
  s.mount = dir / "arc";
  s.jlsDir = std::string(VDZ_SOURCE_DIR) + "/tests/data/archive";
  return s;
}

TEST(SampleShot, ReadsBackToItsManifest) {
  TempDir dir;
  vdz_sample::SampleShot s = sampleAt(dir);
  std::vector<vdz_sample::ManifestRow> written, read;
  std::string error;
  ASSERT_EQ(vdz_sample::writeSampleShot(s, &written, &error), 0) << error;
  ASSERT_EQ(vdz_sample::readSampleShot(s, &read, &error), 0) << error;
  EXPECT_EQ(vdz_sample::formatManifest(read), vdz_sample::formatManifest(written));
  ASSERT_EQ(written.size(), 10u);
  // Each row's kind is used as an index here, so it must lie in 0 to 3; the expected counts 2 + 1
  // + 2 + 5 make up the ten rows.
  int kinds[4] = {0, 0, 0, 0};
  for (const auto& r : written) ++kinds[r.kind];
  EXPECT_EQ(kinds[0], 2);
  EXPECT_EQ(kinds[1], 1);
  EXPECT_EQ(kinds[2], 2);
  EXPECT_EQ(kinds[3], 5);
}

TEST(ExternalTools, OurArchivePassesUnzipAndPythonZipfile) {
  TempDir dir;
  vdz_sample::SampleShot s = sampleAt(dir);
  std::vector<vdz_sample::ManifestRow> rows;
  std::string error;
  ASSERT_EQ(vdz_sample::writeSampleShot(s, &rows, &error), 0) << error;
  vdz_test::writeFile(dir / "manifest.txt", vdz_sample::formatManifest(rows));
  const std::string zip = vdz_sample::sampleZipPath(s);
  EXPECT_EQ(run("unzip -tq '" + zip + "'"), 0);
  EXPECT_EQ(run("python3 '" + kScript + "' read '" + zip + "' '" + (dir / "manifest.txt") + "'"),
            0);
  // A damaged copy is caught by both, so the checks are real.
  Bytes bytes = vdz_test::readFile(zip);
  // XOR with a nonzero value is sure to change the byte, and the file keeps its length.
  bytes[bytes.size() / 2] ^= 0x55;
  vdz_test::writeFile(dir / "bad.zip", bytes);
  EXPECT_NE(run("unzip -tq '" + (dir / "bad.zip") + "'"), 0);
  EXPECT_NE(run("python3 '" + kScript + "' read '" + (dir / "bad.zip") + "' '" +
                (dir / "manifest.txt") + "'"),
            0);
}

TEST(ExternalTools, ZipfileWrittenArchivesReadWithTheirKinds) {
  TempDir dir;
  ASSERT_EQ(run("python3 '" + kScript + "' write '" + dir.path() + "'"), 0);
  // The mount point is static, not per object: it has to be set before the first OpenForRead and
  // also serves the reader opened after the loop.
  CZipShot::setMountPoint(dir.path().c_str());
  std::ifstream expect(dir / "expect.txt");
  std::string line;
  int rows = 0;
  while (std::getline(expect, line)) {
    if (line.empty()) continue;
    std::istringstream in(line);
    unsigned shot = 0;
    int ch = 0, frame = 0, kind = 0;
    unsigned long size = 0;
    std::string crcHex;
    in >> shot >> ch >> frame >> kind >> size >> crcHex;
    SCOPED_TRACE(line);
    CZipShot r;
    ASSERT_EQ(r.OpenForRead("m01", "Py", shot, 1), 0);
    std::string* data = nullptr;
    int gotKind = -1;
    unsigned long rawSize = 0;
    // A frame number of 0 in expect.txt marks a row about channel data rather than a frame image.
    int rc = frame > 0 ? r.GetFrameDataWithRAW(ch, frame, &data, &gotKind, &rawSize)
                       : r.GetChannelDataWithRAW(ch, &data, &gotKind, &rawSize);
    ASSERT_EQ(rc, 0);
    // The reader hands over a heap string; holding it here frees it even when a later ASSERT
    // leaves the test.
    std::unique_ptr<std::string> hold(data);
    EXPECT_EQ(gotKind, kind);
    EXPECT_EQ(rawSize, size);
    Bytes decoded = *data;
    // Kind 3 comes back still compressed, so it is inflated into a buffer of the listed size
    // before the CRC is taken; the other kinds are compared as returned.
    if (kind == 3) {
      decoded.assign(size, '\0');
      long n = static_cast<long>(size);
      ASSERT_EQ(CZipShot::ungz_l(size ? &decoded[0] : nullptr, &n, data->data(),
                                 static_cast<long>(data->size())),
                0);
    }
    char crc[16];
    // Zero-padded lowercase hex to match the text in expect.txt: 0x1a2b becomes 00001a2b.
    std::snprintf(crc, sizeof crc, "%08x", vdz_test::crcOf(decoded));
    EXPECT_EQ(crc, crcHex);
    // Decompressed by minizip, with its CRC check.
    std::string name = frame > 0 ? r.frameImageName(ch, frame) : r.channelDataName(ch);
    char* out = nullptr;
    unsigned long len = 0;
    ASSERT_EQ(r.readWithUncompress(name.c_str(), &out, &len), 0);
    EXPECT_EQ(Bytes(out, len), decoded);
    delete[] out;
    ++rows;
  }
  // Also catches an expect.txt that is missing or short, for which the loop would pass without
  // checking anything.
  EXPECT_EQ(rows, 10);
  CZipShot r;
  ASSERT_EQ(r.OpenForRead("m01", "Py", 2, 1), 0);
  std::unique_ptr<CParamSet> shot(r.GetShotParam());
  ASSERT_NE(shot, nullptr);
}

}  // namespace
