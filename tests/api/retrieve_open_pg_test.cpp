// Opening forms of the C interface on the index-database path that the other tests leave
// out: whole-file mode (open, read, close) and the waiting open over a run of sub-shots,
// against the PostgreSQL fixture and the test transfer server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CZipShot.h"
#include "CretrieveDescriptor.h"
#include "index_path_fixture.h"
#include "sample_shots.h"
#include "voridevedoz.h"

namespace {

using ferryd_test::Fault;
using ferryd_test::FaultKind;
using ferryd_test::sampleChannelBytes;

class RetrieveOpen : public vdz_test::IndexPathFixture {
 protected:
  // The archive file of sub-shot 1 as the transfer server holds it, and its common path.
  void SetUp() override {
    // The base set-up comes first, as the steps after it read from the fixture's directory tree.
    IndexPathFixture::SetUp();
    CZipShot::CreateCommonPath(&common_, "Bolometer", 12345, 1);
    std::ifstream in(root() + "/tkv/Bolometer/12345/1/" + common_, std::ios::binary);
    file_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A file that failed to open would also leave this empty, and the comparisons of the tests
    // would then have nothing to compare with.
    ASSERT_FALSE(file_.empty());
  }
  // Each request becomes its connection number, a space and the request line, such as "1 SF", so
  // one comparison checks the order of requests and the connection they used.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& r : server_->requests())
      out.push_back(std::to_string(r.connection) + " " + r.line);
    return out;
  }
  std::string common_, file_;
};

TEST_F(RetrieveOpen, FileModeHandsOutTheArchiveFileWhole) {
  // The descriptor table belongs to the process, so the tests compare with the count at their
  // start and not with 0.
  const int before = CretrieveDescriptor::descriptorCount();
  long length = -1;
  char path[256];
  // With no zero byte in the buffer beforehand, the terminator that ends the text must come from
  // the open.
  std::memset(path, 'x', sizeof path);
  // The diagnostic name is matched without regard to case in whole-file mode.
  const int h = retrieveFileOpen("bolometer", "", 12345, 1, &length, path, sizeof path);
  ASSERT_GT(h, 0) << retrieveErrorMessage(h);
  EXPECT_EQ(length, static_cast<long>(file_.size()));
  EXPECT_EQ(std::string(path), common_);

  char buffer[1000];
  int received = -1;
  // A null buffer and a size of 0 are both refused with -11. Neither uses up data: the reads that
  // follow still deliver the file from its first byte.
  EXPECT_EQ(retrieveFileRead(h, nullptr, 10, &received, nullptr), -11);
  EXPECT_EQ(retrieveFileRead(h, buffer, 0, &received, nullptr), -11);
  long total = -1;
  // The first read stands apart from the loop because it also asks for the total, which is the
  // size of the whole file and not of this piece.
  ASSERT_EQ(retrieveFileRead(h, buffer, sizeof buffer, &received, &total), 0);
  EXPECT_EQ(total, static_cast<long>(file_.size()));
  std::string got(buffer, static_cast<size_t>(received));
  // A read that delivers 0 bytes ends the loop too, so a short transfer fails the comparison below
  // instead of looping forever.
  while (received > 0 && got.size() < file_.size()) {
    ASSERT_EQ(retrieveFileRead(h, buffer, sizeof buffer, &received, nullptr), 0);
    got.append(buffer, static_cast<size_t>(received));
  }
  // Compared as a bool so that a failure prints the two sizes and not the binary contents.
  EXPECT_TRUE(got == file_) << got.size() << " of " << file_.size() << " bytes";

  EXPECT_EQ(retrieveFileClose(h), 0);
  // The first close ends the handle; a second close or a later read gets -3.
  EXPECT_EQ(retrieveFileClose(h), -3);
  EXPECT_EQ(retrieveFileRead(h, buffer, sizeof buffer, &received, nullptr), -3);
  EXPECT_EQ(CretrieveDescriptor::descriptorCount(), before);
  // The diagnostic appears as "Bolometer" although the open asked for "bolometer": the request
  // carries the stored spelling.
  const std::string at = "\\\\127.0.0.1\\tkv/Bolometer/12345/1,Bolometer,12345,1";
  // One GF and one SF serve all the reads, and the calls refused with -11 or -3 send nothing.
  const std::vector<std::string> golden = {"1 OP,2.0.0,0", "1 GF," + at, "1 SF", "1 CL"};
  // The server records requests on its own side and may still be behind when the close returns, so
  // this waits up to 200 x 10 ms = 2 s for the last line.
  for (int i = 0; i < 200 && lines().size() < golden.size(); ++i) usleep(10000);
  EXPECT_EQ(lines(), golden);
}

TEST_F(RetrieveOpen, FileModeCopiesAtMostThePathSize) {
  long length = 0;
  char path[8];
  std::memset(path, 'x', sizeof path);
  // The size given is 4 while the array has 8 bytes, so a write beyond the limit stays inside the
  // array and shows.
  const int h = retrieveFileOpen("Bolometer", "", 12345, 1, &length, path, 4);
  ASSERT_GT(h, 0) << retrieveErrorMessage(h);
  // Four bytes of the path and no terminator; the rest of the buffer untouched.
  EXPECT_EQ(std::string(path, sizeof path), common_.substr(0, 4) + "xxxx");
  EXPECT_EQ(retrieveFileClose(h), 0);
}

TEST_F(RetrieveOpen, FailedFileOpensLeaveNoDescriptor) {
  const int before = CretrieveDescriptor::descriptorCount();
  // The first two cases fail without any server fault. In the third the server refuses GF with
  // 10006, and the open returns that number negated.
  struct Case {
    const char* name;
    const char* diag;
    unsigned shot;
    std::vector<Fault> faults;
    int code;
  } cases[] = {
      {"no such shot", "Bolometer", 99999, {}, -105},
      {"no such diagnostic", "NoSuchDiagnostic", 12345, {}, -103},
      {"file refused", "Bolometer", 12345, {Fault{0, "GF", 0, FaultKind::Refuse, "10006"}}, -10006},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->setFaults(c.faults);
    long length = -1;
    char path[64] = "keep";
    EXPECT_EQ(retrieveFileOpen(c.diag, "", c.shot, 1, &length, path, sizeof path), c.code);
    // A failed open must leave the caller's path buffer as it was.
    EXPECT_STREQ(path, "keep");
    EXPECT_EQ(CretrieveDescriptor::descriptorCount(), before);
  }
}

TEST_F(RetrieveOpen, WaitingOpenOverSubShotsJoinsThemUpToTheLastOne) {
  struct Case {
    int lastSub;
    // The bytes of channel 1 from each sub-shot, joined in rising order without anything between
    // them.
    std::string expected;
  } cases[] = {{2, sampleChannelBytes(1, 1) + sampleChannelBytes(1, 2)},
               {1, sampleChannelBytes(1, 1)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lastSub);
    // The run starts at sub-shot 1 and includes lastSub: 2 joins two sub-shots, 1 gives the first
    // alone although a second exists.
    const int h = retrieveOpenWaitAllSub("Bolometer", "", 12345, 1, 0, c.lastSub);
    ASSERT_GT(h, 0) << retrieveErrorMessage(h);
    // The 16 spare bytes let surplus data show as a greater length instead of being cut off at the
    // expected size.
    std::vector<char> buf(c.expected.size() + 16);
    long length = -1;
    EXPECT_EQ(retrieveChData_ex(h, 1, buf.data(), buf.size(), &length), 0);
    EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(length)), c.expected);
    EXPECT_EQ(retrieveClose(h), 0);
  }
}

}  // namespace
