// The receive measurement switch is process-wide: this program holds its only case.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "CRTCdata.h"
#include "RTBytes.h"
#include "RTSockets.h"
#include "RTTestWaits.h"

using namespace rtfake;

TEST(ReceiveLog, Status9WritesTheShotsHeadFile) {
  // mkdtemp writes the directory's name over the X's, so this must be a writable array.
  char dir[] = "/tmp/rtlogXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  // The log is written under a relative name, so the working directory decides where it lands.
  ASSERT_EQ(chdir(dir), 0);
  CRTCdata::swMEASUREMENT_202506 = true;
  {
    Fd l = tcpListen();
    CRTCdata task(3, -1, 1, 0, nullptr);
    ASSERT_TRUE(task.createDataSock("127.0.0.1", nullptr, portOf(l.fd), true));
    Fd c = acceptOne(l);
    ASSERT_TRUE(task.checkDataSock());
    ASSERT_TRUE(task.preparation());
    int statuses[] = {5, 8, 8, 9};
    // Blocks are numbered 1 to 4, and just the two of status 8 carry 16 bytes. Shot 1200 and
    // channel 3 return in the file's name.
    for (int i = 0; i < 4; ++i)
      sendAll(c, dataBlock(3, i + 1, statuses[i] == 8 ? 16 : 0, statuses[i], 1200));
    for (int i = 0; i < 4; ++i) {
      char* b = nullptr;
      ASSERT_EQ(task.readQueue(&b, kLongWaitMs), 1);
      delete[] b;
    }
  }
  CRTCdata::swMEASUREMENT_202506 = false;
  std::ifstream in("RECV-1200-CH003-HEAD.txt");
  std::vector<std::string> lines;
  for (std::string s; std::getline(in, s);) lines.push_back(s);
  // One heading and one line for each of the four blocks.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "RECV CH# 3 ON RTQ Client DLL");
  // Takes the second word of a line, the time since the block before; the first block has none
  // before it, hence 0.000000.
  auto secondTime = [](const std::string& l) {
    std::istringstream in(l);
    std::string arrival, diff;
    in >> arrival >> diff;
    return diff;
  };
  EXPECT_EQ(secondTime(lines[1]), "0.000000");
  EXPECT_NE(lines[1].find("[STATUS:5 BLK:1 SHOT:1200 LEN=0]"), std::string::npos);
  EXPECT_NE(lines[2].find("[STATUS:8 BLK:2 SHOT:1200 LEN=16]"), std::string::npos);
  EXPECT_NE(lines[4].find("[STATUS:9 BLK:4 SHOT:1200 LEN=0]"), std::string::npos);
  std::remove("RECV-1200-CH003-HEAD.txt");
  // The directory must be empty and no longer current before it is removed.
  ASSERT_EQ(chdir(old), 0);
  rmdir(dir);
}
