// Reading a zip archive of many entries: the directory is read in a few reads of the file,
// not in a seek and a read per entry, and the entries still read back whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "CZipShot.h"
#include "archive_fixtures.h"

namespace {

// Read calls of this process so far (every thread: the test runs alone in its process),
// counting the reads of /proc/self/io itself (one or two each time).
long readCalls() {
  std::ifstream in("/proc/self/io");
  std::string key;
  long value = 0;
  while (in >> key >> value)
    if (key == "syscr:") return value;
  return -1;
}

std::string bytesOf(int ch, size_t n) {
  std::string s(n, '\0');
  unsigned x = 977u * unsigned(ch);
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = char((x >> 16) & 0x3f);
  }
  return s;
}

TEST(ZipDirectoryRead, ManyEntriesOpenInAFewReadsAndReadBackWhole) {
  vdz_test::TempDir dir;
  constexpr int kChannels = 300;
  const std::string zipDir = dir.path() + "/vol1/Probe/000000-000099";
  ASSERT_EQ(0, std::system(("mkdir -p '" + zipDir + "'").c_str()));
  {
    CZipShot w;
    ASSERT_EQ(0, w.LocalOpenCreate("Probe", 42, 1, zipDir.c_str()));
    for (int ch = 1; ch <= kChannels; ++ch) {
      const std::string p = "ChannelNumber:" + std::to_string(ch) + "\n";
      const std::string d = bytesOf(ch, ch == 7 ? 300000 : 100);
      ASSERT_EQ(0, w.WriteChannelParam(ch, p.c_str(), p.size(), 0));
      ASSERT_EQ(
          0, w.WriteChannelData(ch, reinterpret_cast<const unsigned char*>(d.data()), d.size(), 0));
    }
    ASSERT_EQ(0, w.Close());
  }
  CZipShot::setMountPoint(dir.path().c_str());
  CZipShot r;
  const long before = readCalls();
  ASSERT_GE(before, 0) << "no read counts in /proc/self/io";
  ASSERT_EQ(0, r.OpenForRead("vol1", "Probe", 42, 1));
  // 600 entries, about 50 KiB of directory: once a seek and a read each.
  EXPECT_LE(readCalls() - before, 4);

  for (int ch : {1, 7, 150, kChannels}) {
    SCOPED_TRACE(ch);
    char* out = nullptr;
    unsigned long len = 0, raw = 0;
    ASSERT_EQ(0, r.readWithUncompress(r.channelDataName(ch).c_str(), &out, &len));
    std::unique_ptr<char[]> owned(out);
    EXPECT_TRUE(std::string(out, len) == bytesOf(ch, ch == 7 ? 300000 : 100));
    // The stored (deflated) bytes inflate to the same.
    ASSERT_EQ(0, r.readWithRAW(r.channelDataName(ch).c_str(), &out, &len, &raw));
    std::unique_ptr<char[]> stored(out);
    std::string inflated(raw, '\0');
    long produced = long(raw);
    ASSERT_EQ(0, CZipShot::ungz_l(&inflated[0], &produced, out, long(len)));
    EXPECT_EQ(long(raw), produced);
    EXPECT_TRUE(inflated == bytesOf(ch, ch == 7 ? 300000 : 100));
  }
  // The large entry's stored bytes come in one read of the file (beside its directory
  // entry and local header), not in pieces of minizip's buffer.
  char* out = nullptr;
  unsigned long len = 0, raw = 0;
  const long beforeRaw = readCalls();
  ASSERT_EQ(0, r.readWithRAW(r.channelDataName(7).c_str(), &out, &len, &raw));
  delete[] out;
  EXPECT_LE(readCalls() - beforeRaw, 4);
}

// A file cut short while it is open: a read past its new end fails, wherever the read
// window stood before.
TEST(ZipDirectoryRead, AnArchiveCutShortWhileOpenFailsTheReadBeyondItsEnd) {
  vdz_test::TempDir dir;
  const std::string zipDir = dir.path() + "/vol1/Probe/000000-000099";
  ASSERT_EQ(0, std::system(("mkdir -p '" + zipDir + "'").c_str()));
  {
    CZipShot w;
    ASSERT_EQ(0, w.LocalOpenCreate("Probe", 43, 1, zipDir.c_str()));
    // Noise does not shrink: the first entry keeps the others far from the start.
    const std::string big = vdz_test::randomBytes(300000, 5);
    ASSERT_EQ(0, w.WriteChannelData(1, reinterpret_cast<const unsigned char*>(big.data()),
                                    big.size(), 0));
    for (int ch = 2; ch <= 20; ++ch) {
      const std::string d = bytesOf(ch, 100);
      ASSERT_EQ(
          0, w.WriteChannelData(ch, reinterpret_cast<const unsigned char*>(d.data()), d.size(), 0));
    }
    ASSERT_EQ(0, w.Close());
  }
  CZipShot::setMountPoint(dir.path().c_str());
  // In a child process, so that a read that never ends fails the test.
  auto cutAndRead = [&zipDir]() -> int {
    alarm(60);
    CZipShot r;
    if (r.OpenForRead("vol1", "Probe", 43, 1) != 0) return 2;
    // The first entry's stored bytes: its header moves the read window to the start.
    char* out = nullptr;
    unsigned long len = 0;
    unsigned long raw = 0;
    if (r.readWithRAW(r.channelDataName(1).c_str(), &out, &len, &raw) != 0) return 3;
    delete[] out;
    // Cut the file to one byte past where the window starts near its end.
    const std::string path = zipDir + "/" + r.getZipFileShortName();
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || truncate(path.c_str(), st.st_size - 65536 + 1) != 0)
      return 4;
    return r.readWithUncompress(r.channelDataName(20).c_str(), &out, &len) != 0 ? 0 : 5;
  };
  EXPECT_EXIT(_exit(cutAndRead()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
