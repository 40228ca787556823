/*
 * Checks the static logger CMLogging: where its lines go, how file names are formed, how full
 * files shift to higher numbers, and how a shared memory switch carries the verbose state between
 * processes. The logger's state lives in static members and would leak from one test into the
 * next, so CMLoggingTest clears the file name through CMLoggingProbe around each test and works in
 * a fresh temporary directory. VerboseSwitchTest removes its shared object before and after each
 * test instead. Call order matters inside a test, because setup keeps a file name that already
 * exists and the switch keeps its state while its object exists.
 */
#include "CMLogging.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

// Reads the logger's static members, which the tests could not otherwise see. forget() frees the
// file name and nulls the pointer, so the next setup forms a new name and a second forget()
// deletes only null.
struct CMLoggingProbe {
  static const char* file() { return CMLogging::log_file_name; }
  static const char* dir() { return CMLogging::log_path_name; }
  static const char* base() { return CMLogging::log_file_base; }
  static int fd() { return CMLogging::fdMapping; }
  static bool mapped() { return CMLogging::logInf != nullptr; }
  static void forget() {
    delete[] CMLogging::log_file_name;
    CMLogging::log_file_name = nullptr;
  }
};

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, size_t size, char fill = 'x') {
  std::ofstream out(path, std::ios::binary);
  out << std::string(size, fill);
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Takes over a text allocated with new[], copies it and frees it. Null becomes "<null>", so a
// comparison fails with a readable message instead of a crash.
std::string own(char* text) {
  std::string s = text ? text : "<null>";
  delete[] text;
  return s;
}

class CMLoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vdz_log_XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so tmpl has to be a writable array and
    // not a pointer to a literal.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // A name left from an earlier test would survive setup, and lines would go to a directory that
    // is already deleted.
    CMLoggingProbe::forget();
    unsetenv("CONSOLE_LOGGING");
    unsetenv("acq_LOGPATH");
  }
  void TearDown() override {
    CMLoggingProbe::forget();
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // Forms the path of generation k with the logger's own naming function, so the rotation tests
  // look at exactly the files that the logger would touch.
  std::string gen(int k, const char* keyword = nullptr) {
    return own(CMLogging::make_file_name(dir_.c_str(), "acq", keyword, k));
  }
  std::string dir_;
};

// "Mon dd hh:mm:ss yyyy | "
const std::regex kStamp("[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4} \\| ");

TEST_F(CMLoggingTest, WithoutSetupLinesGoToStandardOutput) {
  testing::internal::CaptureStdout();
  CMLogging::errorMessage("disk %d full\n", 3);
  CMLogging::printMessage("plain\n");
  CMLogging::warnMessage(" careful\n");
  CMLogging::fatalMessage("end\n");
  CMLogging::printDebug("debug %s\n", "text");
  std::string out = testing::internal::GetCapturedStdout();
  // The first four lines carry a time stamp and, except for the plain message, a prefix for their
  // severity. The debug line has neither as long as there is no log file.
  std::regex want(
      "[^|]+ \\| Error:disk 3 full\n[^|]+ \\| plain\n[^|]+ \\| Warning: careful\n"
      "[^|]+ \\| Fatal error:end\ndebug text\n");
  EXPECT_TRUE(std::regex_match(out, want)) << out;
  std::smatch m;
  EXPECT_TRUE(std::regex_search(out, m, kStamp));
  EXPECT_EQ(m.position(0), 0);
}

TEST_F(CMLoggingTest, SetupFormsTheFileFromPathProgramAndKeyword) {
  struct Case {
    const char* path;
    const char* prog;
    const char* keyword;
    const char* logpath;  // acq_LOGPATH, or null
    std::string want;
  };
  // With a null buffer, getcwd allocates the result with malloc, hence free and not delete[].
  char* cwd = getcwd(nullptr, 0);
  std::string here = cwd;
  std::free(cwd);
  // The rows fix the order of choice for the directory: the path argument, then acq_LOGPATH, then
  // the directory part of the program name, then the working directory. For example, /var/log/acq
  // wins over /opt/x/bin but loses to /data/logs. A backslash also ends a directory part, and a
  // null program name gives the base "logging".
  const Case cases[] = {
      {nullptr, "/opt/x/bin/acq", "ch1", nullptr, "/opt/x/bin/acq_ch1_0.txt"},
      {nullptr, "/opt/x/bin/acq", "ch1", "/var/log/acq", "/var/log/acq/acq_ch1_0.txt"},
      {nullptr, "acq", "ch1", nullptr, here + "/acq_ch1_0.txt"},
      {nullptr, "acq", nullptr, nullptr, here + "/acq_0.txt"},
      {"/data/logs", "/opt/x/bin/acq", nullptr, "/var/log/acq", "/data/logs/acq_0.txt"},
      {nullptr, "C:\\progs\\acq", "k", nullptr, "C:\\progs/acq_k_0.txt"},
      {"/data/logs", nullptr, nullptr, nullptr, "/data/logs/logging_0.txt"},
      {nullptr, nullptr, nullptr, nullptr, here + "/logging_0.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // Without this, every row after the first would be compared with the first row's file name.
    CMLoggingProbe::forget();
    if (c.logpath)
      setenv("acq_LOGPATH", c.logpath, 1);
    else
      unsetenv("acq_LOGPATH");
    CMLogging::setup(c.path, c.prog, c.keyword);
    ASSERT_NE(CMLoggingProbe::file(), nullptr);
    EXPECT_EQ(std::string(CMLoggingProbe::file()), c.want);
  }
  unsetenv("acq_LOGPATH");
}

TEST_F(CMLoggingTest, LaterSetupKeepsTheFirstFileName) {
  CMLogging::setup(dir_.c_str(), "acq", nullptr);
  std::string first = CMLoggingProbe::file();
  CMLogging::setup("/elsewhere", "other", "kw");
  EXPECT_EQ(std::string(CMLoggingProbe::file()), first);
  // Directory and base follow the later call; only the complete file name stays as it was first
  // formed.
  EXPECT_STREQ(CMLoggingProbe::dir(), "/elsewhere");
  EXPECT_STREQ(CMLoggingProbe::base(), "other");
}

TEST_F(CMLoggingTest, LinesAreAppendedToTheLogFile) {
  CMLogging::setup(dir_.c_str(), "/usr/bin/acq", "k");
  CMLogging::printMessage("first %s\n", "line");
  CMLogging::errorMessage("second\n");
  CMLogging::printDebug("third\n");
  std::string text = readFile(dir_ + "/acq_k_0.txt");
  // Unlike on standard output, the debug line is stamped when it goes to the file.
  std::regex want("[^\n|]+ \\| first line\n[^\n|]+ \\| Error:second\n[^\n|]+ \\| third\n");
  EXPECT_TRUE(std::regex_match(text, want)) << text;
}

TEST_F(CMLoggingTest, ConsoleLoggingOnSendsLinesToStandardOutput) {
  for (const char* v : {"on", "ON", "oN"}) {
    SCOPED_TRACE(v);
    CMLoggingProbe::forget();
    setenv("CONSOLE_LOGGING", v, 1);
    CMLogging::setup(dir_.c_str(), "acq", nullptr);
    // A null file name is what marks console output here; the switch is compared without regard to
    // case. Any name from the previous round has to be forgotten first, or this check would see
    // it.
    EXPECT_EQ(CMLoggingProbe::file(), nullptr);
  }
  setenv("CONSOLE_LOGGING", "off", 1);
  CMLogging::setup(dir_.c_str(), "acq", nullptr);
  EXPECT_NE(CMLoggingProbe::file(), nullptr);
  unsetenv("CONSOLE_LOGGING");
}

TEST_F(CMLoggingTest, RotationShiftsOnlyPastTwoMebibytes) {
  const size_t limit = 2 * 1024 * 1024;
  // A file of exactly 2097152 bytes stays in place; the one with 2097153 bytes below is shifted.
  writeFile(gen(0), limit, 'a');
  writeFile(gen(1), 10, 'b');
  CMLogging::setup(dir_.c_str(), "acq", nullptr);
  EXPECT_EQ(readFile(gen(1)), std::string(10, 'b'));
  writeFile(gen(0), limit + 1, 'a');
  CMLogging::setup(dir_.c_str(), "acq", nullptr);
  // Shifting renames generation 0 away and does not create a new file; in this test nothing is
  // logged afterwards, so the name stays free.
  EXPECT_FALSE(exists(gen(0)));
  EXPECT_EQ(readFile(gen(1)).size(), limit + 1);
  EXPECT_EQ(readFile(gen(2)), std::string(10, 'b'));
}

TEST_F(CMLoggingTest, RotationKeepsTwentyOneGenerationsAndStopsAtGaps) {
  const size_t big = 2 * 1024 * 1024 + 1;
  // Each file from 1 up is k bytes long, so its size tells which generation it came from. Only
  // generation 0 is over the limit, yet the small files behind it move as well.
  for (int k = 0; k <= 21; ++k) writeFile(gen(k, "kw"), k == 0 ? big : static_cast<size_t>(k), 'z');
  CMLogging::logfile_remove(dir_.c_str(), "acq", "kw", 0);
  EXPECT_FALSE(exists(gen(0, "kw")));
  for (int k = 1; k <= 21; ++k) {
    SCOPED_TRACE(k);
    // Generation k now holds what k - 1 held: file 21 has 20 bytes, and the old 21-byte file is
    // gone, not moved to 22.
    EXPECT_EQ(readFile(gen(k, "kw")).size(), k == 1 ? big : static_cast<size_t>(k - 1));
  }
  EXPECT_FALSE(exists(gen(22, "kw")));

  // Generation 2 is missing here. File 1 moves into the gap and the shift ends there, so file 3
  // keeps its 3 bytes and no file 4 appears.
  writeFile(gen(0), big);
  writeFile(gen(1), 1);
  writeFile(gen(3), 3);
  CMLogging::logfile_remove(dir_.c_str(), "acq", nullptr, 0);
  EXPECT_FALSE(exists(gen(0)));
  EXPECT_EQ(readFile(gen(1)).size(), big);
  EXPECT_EQ(readFile(gen(2)).size(), 1u);
  EXPECT_EQ(readFile(gen(3)).size(), 3u);
  EXPECT_FALSE(exists(gen(4)));
}

TEST_F(CMLoggingTest, FileAndSwitchNames) {
  EXPECT_EQ(own(CMLogging::make_file_name("/d", "p", "k", 3)), "/d/p_k_3.txt");
  EXPECT_EQ(own(CMLogging::make_file_name("/d", "p", nullptr, 0)), "/d/p_0.txt");
  std::string longDir(5000, 'd');
  // The 5000 characters of the directory plus the 8 of "/p_0.txt" give 5008: a long path is not
  // cut.
  EXPECT_EQ(own(CMLogging::make_file_name(longDir.c_str(), "p", nullptr, 0)).size(), 5008u);
  EXPECT_EQ(own(CMLogging::makeMemLogInf("acq", "ch1")), "/acq_ch1_LOGGING.shm");
  EXPECT_EQ(own(CMLogging::makeMemLogInf("acq", nullptr)), "/acq_LOGGING.shm");
  // 259 characters fit with the terminator; one more does not.
  std::string fits(259 - std::strlen("/_LOGGING.shm"), 'n');
  // The fixed parts of the name take 13 characters, which leaves 246 for the program name.
  EXPECT_EQ(own(CMLogging::makeMemLogInf(fits.c_str(), nullptr)).size(), 259u);
  std::string tooLong = fits + "n";
  EXPECT_EQ(CMLogging::makeMemLogInf(tooLong.c_str(), nullptr), nullptr);
  // When no name can be formed, create and open report -1 rather than working with a shortened
  // name that could belong to another program.
  EXPECT_EQ(CMLogging::createLogInf(tooLong.c_str(), nullptr), -1);
  EXPECT_EQ(CMLogging::openLogInf(tooLong.c_str(), nullptr), -1);
  EXPECT_EQ(own(CMLogging::progname2keyname("/usr/bin/tool")), "tool");
  EXPECT_EQ(own(CMLogging::progname2keyname("tool")), "tool");
  std::string longName(400, 'a');
  // The key name is cut to 255 characters, a different limit from the 259 that setup uses for its
  // base name.
  EXPECT_EQ(own(CMLogging::progname2keyname(longName.c_str())).size(), 255u);
}

TEST_F(CMLoggingTest, LongProgramNameIsCutAndItsVariableNameFits) {
  std::string prog(400, 'p');
  CMLogging::setup(dir_.c_str(), prog.c_str(), nullptr);
  ASSERT_NE(CMLoggingProbe::base(), nullptr);
  EXPECT_EQ(std::strlen(CMLoggingProbe::base()), 259u);
  CMLoggingProbe::forget();
  // The variable is looked up under the cut program name, so it has 259 + 8 = 267 characters.
  // Setting it under the full 400-character name would not be noticed.
  std::string var = std::string(259, 'p') + "_LOGPATH";
  setenv(var.c_str(), dir_.c_str(), 1);
  CMLogging::setup(nullptr, prog.c_str(), nullptr);
  EXPECT_EQ(std::string(CMLoggingProbe::file()), dir_ + "/" + std::string(259, 'p') + "_0.txt");
  unsetenv(var.c_str());
}

TEST_F(CMLoggingTest, ExclusiveModeReportsItsState) {
  // Switching on returns 0 the first time and 1 when the mode is already on; switching off returns
  // 0 in both cases.
  EXPECT_EQ(CMLogging::exclusiveMode(true), 0);
  EXPECT_EQ(CMLogging::exclusiveMode(true), 1);
  testing::internal::CaptureStdout();
  CMLogging::printMessage("locked\n");
  // Printing from the thread that holds exclusive mode has to get through without blocking on
  // itself.
  EXPECT_NE(testing::internal::GetCapturedStdout().find("| locked"), std::string::npos);
  EXPECT_EQ(CMLogging::exclusiveMode(false), 0);
  EXPECT_EQ(CMLogging::exclusiveMode(false), 0);
}

// Fixture for the shared verbose switch. The object's name holds the process id, so test runs at
// the same time do not share a switch. Closing with a name also removes the object, which clears
// leftovers before a test and cleans up after it.
class VerboseSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = "vdz_test_" + std::to_string(getpid());
    CMLogging::closeLogInf(name_.c_str(), "kw");
  }
  void TearDown() override { CMLogging::closeLogInf(name_.c_str(), "kw"); }
  std::string shm() { return "/" + name_ + "_kw_LOGGING.shm"; }
  std::string name_;
};

TEST_F(VerboseSwitchTest, SwitchIsSharedBetweenProcesses) {
  // With no switch mapped the logger counts as verbose; a newly created switch starts as off.
  EXPECT_TRUE(CMLogging::isVerbose());
  ASSERT_EQ(CMLogging::createLogInf(name_.c_str(), "kw"), 0);
  EXPECT_FALSE(CMLogging::isVerbose());
  EXPECT_EQ(CMLogging::createLogInf(name_.c_str(), "kw"), 0);  // already mapped
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child inherits the parent's mapping through fork. It drops that first, so that
    // openLogInf has to find the object by name as an unrelated process would. Null names unmap
    // without removing the object.
    CMLogging::closeLogInf(nullptr, nullptr);
    int rc = CMLogging::openLogInf(name_.c_str(), "kw");
    CMLogging::setSwVerbose(true);
    // _exit leaves the child without running exit handlers or flushing output buffers copied from
    // the parent, and keeps it from going on with the remaining tests.
    _exit(rc == 0 ? 0 : 1);
  }
  int status = 0;
  // Waiting first ensures that the child has written the switch before the parent reads it.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(CMLogging::isVerbose());
  CMLogging::setSwVerbose(false);
  EXPECT_FALSE(CMLogging::isVerbose());
  // A second create keeps the state of an existing switch.
  CMLogging::setSwVerbose(true);
  CMLogging::closeLogInf(nullptr, nullptr);
  // This is true only because nothing is mapped. The check after the next create is the one that
  // proves that the stored state survived.
  EXPECT_TRUE(CMLogging::isVerbose());
  ASSERT_EQ(CMLogging::createLogInf(name_.c_str(), "kw"), 0);
  EXPECT_TRUE(CMLogging::isVerbose());
  CMLogging::setSwVerbose(false);
  CMLogging::closeLogInf(name_.c_str(), "kw");
  EXPECT_TRUE(CMLogging::isVerbose());
  EXPECT_EQ(CMLogging::openLogInf(name_.c_str(), "kw"), -1);  // removed
}

TEST_F(VerboseSwitchTest, ClosingDoesNotHitAReusedDescriptor) {
  ASSERT_EQ(CMLogging::createLogInf(name_.c_str(), "kw"), 0);
  // The descriptor is closed once the object is mapped; a mapping stays valid without it.
  EXPECT_EQ(CMLoggingProbe::fd(), -1);
  // The switch's descriptor number is free again: the next open takes it.
  int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  CMLogging::closeLogInf(nullptr, nullptr);
  // F_GETFD fails with -1 on a closed descriptor, so any other result shows that /dev/null is
  // still open.
  EXPECT_NE(fcntl(fd, F_GETFD), -1) << "closeLogInf closed a descriptor it no longer owns";
  EXPECT_FALSE(CMLoggingProbe::mapped());
  ::close(fd);
  CMLogging::closeLogInf(nullptr, nullptr);  // twice is harmless
}

TEST_F(VerboseSwitchTest, EmptySharedObjectIsRefusedWithoutFault) {
  // Makes an object of size zero. Touching a mapping of it would raise SIGBUS, so openLogInf has
  // to refuse it. O_EXCL makes the test fail if an old object is still there.
  int fd = shm_open(shm().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(CMLogging::openLogInf(name_.c_str(), "kw"), -1);
  EXPECT_TRUE(CMLogging::isVerbose());
  CMLogging::setSwVerbose(false);  // nothing mapped: no write
  EXPECT_TRUE(CMLogging::isVerbose());
  // create sizes such an object to one byte and switches it off.
  ASSERT_EQ(CMLogging::createLogInf(name_.c_str(), "kw"), 0);
  EXPECT_FALSE(CMLogging::isVerbose());
}

}  // namespace
