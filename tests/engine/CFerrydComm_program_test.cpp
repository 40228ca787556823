// The program form of the test transfer server: it writes the sample archives into a fresh
// folder, reports its port through a port file, serves a client, and ends on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "CFerrydComm.h"
#include "sample_shots.h"

// Spawns the server as a separate process, talks to it over loopback with CFerrydComm, and checks
// how it ends. The spawned program picks its own port, so the test first polls the port file and
// then connects to the number found there. One client session opens, reads shot parameters,
// channel parameters and compressed channel data, and compares the result with bytes computed in
// this process. Afterwards the child gets SIGTERM, is reaped, and the temporary folder is removed.
extern char** environ;

namespace {

TEST(TransferServerProgram, serves_a_generated_folder_and_stops_on_sigterm) {
  char dir[] = "/tmp/ferryd_program_test_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string root = dir;
  const std::string portFile = root + "/port";
  const std::string program = FERRYD_TEST_SERVER;
  const std::string jls = VDZ_SOURCE_DIR "/tests/data/jpegls/t16e3.jls";
  const char* argv[] = {program.c_str(),  root.c_str(), "--port-file",
                        portFile.c_str(), "--idle",     "30",
                        "--write-sample", jls.c_str(),  nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ),
            0);

  int port = 0;
  // A file that is missing or still empty leaves port at 0, so the loop tries again with a newly
  // opened stream.
  for (int i = 0; i < 1500 && port == 0; ++i) {  // up to 30 s, a hang guard
    std::ifstream in(portFile);
    if (!(in >> port)) port = 0;
    if (port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // EXPECT rather than ASSERT here: a server that never reported its port must still reach the
  // kill and the folder removal below.
  EXPECT_GT(port, 0);
  if (port > 0) {
    CFerrydComm c;
    c.replyTimeout = 2;
    ASSERT_TRUE(c.Setup(port, "127.0.0.1"));
    ASSERT_TRUE(c.sendOPEN2(0));
    char *status = nullptr, *body = nullptr, *data = nullptr;
    long length = 0;
    ASSERT_TRUE(c.recvAck(&status, &body, &length, 0));
    EXPECT_STREQ(status, "OK");
    delete[] status;
    delete[] body;

    unsigned bodyLength = 0;
    long dataLength = 0;
    ASSERT_TRUE(c.sendGS_SHOT_PRM("vol1", "Magnetics", 99, 2));
    ASSERT_TRUE(c.recvParamsAndData(&status, &body, &bodyLength, &data, &dataLength, 0));
    EXPECT_STREQ(status, "OK");
    EXPECT_EQ(ferryd_test::paramValue(data, "ChannelNumber"), "4");
    delete[] status;
    delete[] body;
    delete[] data;

    ASSERT_TRUE(c.sendGS_CH_PRM("vol1", "Magnetics", 99, 2, 2));
    ASSERT_TRUE(c.recvParamsAndData(&status, &body, &bodyLength, &data, &dataLength, 0));
    const std::string expected = ferryd_test::sampleChannelBytes(2, 2);
    EXPECT_EQ(ferryd_test::paramValue(data, "DataLength(byte)"), std::to_string(expected.size()));
    delete[] status;
    delete[] body;
    delete[] data;

    ASSERT_TRUE(c.sendGS_CH_DAT("vol1", "Magnetics", 99, 2, 2));
    ASSERT_TRUE(c.recvParamsAndData(&status, &body, &bodyLength, &data, &dataLength, 120));
    char* method = CFerrydComm::getAckParameterString("CompressionMethod", body);
    EXPECT_STREQ(method, "ZLIB");
    // uncompress takes the capacity in outLength and fails when the data needs more, so content
    // longer than expected shows as a result other than Z_OK.
    std::string out(expected.size(), '\0');
    uLongf outLength = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(&out[0]), &outLength,
                         reinterpret_cast<const Bytef*>(data), static_cast<uLong>(dataLength)),
              Z_OK);
    EXPECT_EQ(out, expected);
    delete[] method;
    delete[] status;
    delete[] body;
    delete[] data;
    c.sendCLOSE();
  }

  kill(pid, SIGTERM);
  int wstatus = 0;
  pid_t done = 0;
  for (int i = 0; i < 1500 && done == 0; ++i) {  // up to 30 s, a hang guard
    // With WNOHANG waitpid returns 0 while the child still runs and its pid once it has been
    // reaped.
    done = waitpid(pid, &wstatus, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    // This wait blocks, which is fine after SIGKILL, and it reaps the child so that no zombie is
    // left.
    waitpid(pid, &wstatus, 0);
    ADD_FAILURE() << "the server did not stop on SIGTERM";
  } else {
    // A child killed by an unhandled SIGTERM would fail WIFEXITED, so the server has to catch the
    // signal and return 0.
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
  }
  const std::string cmd = "rm -rf '" + root + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
