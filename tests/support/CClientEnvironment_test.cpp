/*
 * Checks the settings lookup of CClientEnvironment: how a line is split, which source answers
 * first, which file is accepted and how threads share it. The path, the holders and the entries
 * are static, so the fixture clears them through the probe around each of its tests and gives each
 * a folder of its own. Lookups that could block run in a forked child with a deadline. The last
 * test checks how the default settings file is found from the library's path.
 */
#include "CClientEnvironment.h"
#include "DefaultSettingsPath.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

struct CClientEnvironmentProbe {
  // Forgets the kept path and the path holders, as in a fresh process.
  static void reset() {
    CClientEnvironment::releaseEnv();
    // The pointer has to be nulled along with the delete, or the next reset would delete the same
    // array again.
    delete[] CClientEnvironment::iniFileName;
    CClientEnvironment::iniFileName = nullptr;
    CClientEnvironment::setIniFileNameEnvName(nullptr);
    CClientEnvironment::setIniFileSubDir(nullptr);
  }
  static const char* envName() { return CClientEnvironment::iniFileNameEnvName; }
  // Counts entries without a value too, which a lookup cannot tell from missing ones.
  static size_t entries() { return CClientEnvironment::envKeys.size(); }
};

namespace {

// key and value point into static strings of parse, so a Line holds only until the next accepted
// line is parsed.
struct Line {
  bool entry;
  const char* key;
  const char* value;  // null: no value
};

// The outputs start as non-null junk with length 99, so an accepted line whose outputs were not
// written cannot pass for a right answer.
Line parse(const char* text) {
  const char* k = reinterpret_cast<const char*>(1);
  const char* v = reinterpret_cast<const char*>(1);
  size_t kl = 99, vl = 99;
  static std::string key, value;
  bool ok = CClientEnvironment::analize_param_line(text, &k, &kl, &v, &vl);
  if (!ok) return {false, nullptr, nullptr};
  key.assign(k, kl);
  if (!v) {
    EXPECT_EQ(vl, 0u);
    return {true, key.c_str(), nullptr};
  }
  value.assign(v, vl);
  return {true, key.c_str(), value.c_str()};
}

TEST(ClientIniLine, KeysAndValuesAreTrimmed) {
  struct Case {
    const char* line;
    bool entry;
    const char* key;
    const char* value;
  };
  // The split is at the first equals sign, so K=a=b gives the value a=b, and the text ends at its
  // first newline, so a newline ahead of the equals sign leaves no entry. A comment sign counts
  // only in the first column: with a blank before it, it becomes part of the key.
  const Case cases[] = {
      {"FERRYD_GRPC  =  host:1  \n", true, "FERRYD_GRPC", "host:1"},
      {"K=a=b", true, "K", "a=b"},
      {"K==b", true, "K", "b"},
      {"INDEXSERVERNAME=\n", true, "INDEXSERVERNAME", nullptr},
      {"INDEXSERVERNAME=  \t\r\n", true, "INDEXSERVERNAME", nullptr},
      {"\t key with blank = v w \r\n", true, "key with blank", "v w"},
      {"#K=v", false, nullptr, nullptr},
      {";K=v", false, nullptr, nullptr},
      {" #K=v", true, "#K", "v"},
      {"no equals", false, nullptr, nullptr},
      {"  =value", false, nullptr, nullptr},
      {"", false, nullptr, nullptr},
      {"K\n=v", false, nullptr, nullptr},
      {"K=v\nX=y", true, "K", "v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Line l = parse(c.line);
    EXPECT_EQ(l.entry, c.entry);
    if (!c.entry) continue;
    EXPECT_STREQ(l.key, c.key);
    if (c.value)
      EXPECT_STREQ(l.value, c.value);
    else
      EXPECT_EQ(l.value, nullptr);
  }
}

// A line without an equals sign clears the outputs, while a comment line leaves the key pointer as
// it was. A caller must therefore go by the returned bool and not by the pointers.
TEST(ClientIniLine, RejectedLinesStoreNothingButCommentsLeaveOutputs) {
  const char* k = "x";
  const char* v = "y";
  size_t kl = 5, vl = 5;
  EXPECT_FALSE(CClientEnvironment::analize_param_line("novalue", &k, &kl, &v, &vl));
  EXPECT_EQ(k, nullptr);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(kl + vl, 0u);
  // The call above nulled k, so it is set again to show that the comment line does not touch it.
  k = "x";
  EXPECT_FALSE(CClientEnvironment::analize_param_line("#c=1", &k, &kl, &v, &vl));
  EXPECT_STREQ(k, "x");
  EXPECT_FALSE(CClientEnvironment::analize_param_line(nullptr, &k, &kl, &v, &vl));
}

class ClientEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vdz_env_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Values inherited from the shell that started the tests would otherwise decide the lookups.
    unsetenv("RETRIEVE_CLIENT_INI");
    unsetenv("VDZ_T_KEY");
    CClientEnvironmentProbe::reset();
    // Nothing has written this file yet, so the defaults give no value until a test creates it.
    vdz::setDefaultIniPath((dir_ + "/defaults.ini").c_str());
  }
  void TearDown() override {
    CClientEnvironmentProbe::reset();
    vdz::setDefaultIniPath(nullptr);
    unsetenv("RETRIEVE_CLIENT_INI");
    unsetenv("VDZ_T_KEY");
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // Replaces an earlier file of the same name. The stream is a temporary, closed before the
  // return, so the text can be read at once. If the folder is missing, nothing is written and no
  // error shows.
  std::string write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  // After a reset no holder is named and the variable alone has no effect, so both holders must be
  // set before the first lookup.
  void useIni(const std::string& path) {
    setenv("RETRIEVE_CLIENT_INI", path.c_str(), 1);
    CClientEnvironment::setIniFileNameEnvName("RETRIEVE_CLIENT_INI");
    CClientEnvironment::setIniFileSubDir(".retrieve");
  }
  std::string dir_;
};

// Makes null comparable as text; building a std::string from a null pointer is undefined.
std::string str(const char* s) { return s ? s : "<null>"; }

TEST_F(ClientEnvTest, LookupTakesIniThenEnvironmentThenDefaults) {
  struct Case {
    const char* ini;       // line in client.ini, or null for no line
    const char* env;       // environment value, or null
    const char* defaults;  // line in the default settings file, or null
    const char* want;
  };
  // An entry with an empty value does not end the search: in client.ini it gives way to the
  // environment and then to the defaults, and in the defaults it gives null. The last row shows
  // that upper and lower case differ in keys.
  const Case cases[] = {
      {"VDZ_T_KEY=ini", "env", "VDZ_T_KEY=def", "ini"},
      {"VDZ_T_KEY=", "env", "VDZ_T_KEY=def", "env"},
      {nullptr, "env", "VDZ_T_KEY=def", "env"},
      {"VDZ_T_KEY=", nullptr, "VDZ_T_KEY=def", "def"},
      {nullptr, nullptr, "VDZ_T_KEY=def", "def"},
      {nullptr, nullptr, "VDZ_T_KEY=", nullptr},
      {nullptr, nullptr, nullptr, nullptr},
      {"vdz_t_key=lower", nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ini ? c.ini : "-") + " / " + (c.env ? c.env : "-") + " / " +
                 (c.defaults ? c.defaults : "-"));
    // Without this, the path and entries kept from the previous case would answer this one.
    CClientEnvironmentProbe::reset();
    // OTHER=1 gives the file an entry in every case, so a null row tests a loaded file that lacks
    // the key, not a file with no entries at all.
    std::string ini = write("client.ini", std::string("OTHER=1\n") + (c.ini ? c.ini : "") + "\n");
    std::string def =
        write("defaults.ini", std::string("# defaults\n") + (c.defaults ? c.defaults : "") + "\n");
    vdz::setDefaultIniPath(def.c_str());
    useIni(ini);
    if (c.env)
      setenv("VDZ_T_KEY", c.env, 1);
    else
      unsetenv("VDZ_T_KEY");
    EXPECT_EQ(str(CClientEnvironment::getEnv("VDZ_T_KEY")), str(c.want));
  }
}

// A path named by the variable is taken even when no file is there, and the lookup then moves on
// to the environment.
TEST_F(ClientEnvTest, MissingIniFileFallsBackAndIsNotLookedForUnderHome) {
  std::string missing = dir_ + "/nope.ini";
  write(".retrieve/client.ini", "");  // not a file: the folder does not exist
  setenv("HOME", dir_.c_str(), 1);
  useIni(missing);
  EXPECT_EQ(str(CClientEnvironment::getIniFileName()), missing);
  setenv("VDZ_T_KEY", "from env", 1);
  EXPECT_EQ(str(CClientEnvironment::getEnv("VDZ_T_KEY")), "from env");
  unsetenv("RETRIEVE_CLIENT_INI");
  EXPECT_EQ(str(CClientEnvironment::getIniFileName()), missing);  // kept
}

TEST_F(ClientEnvTest, PathUnderHomeWhenNoVariableIsSet) {
  setenv("HOME", "/home/u", 1);
  // This null is not kept: once the holders are named, the next call forms a path.
  EXPECT_EQ(CClientEnvironment::getIniFileName(), nullptr);  // no holders named yet
  CClientEnvironment::setIniFileNameEnvName("RETRIEVE_CLIENT_INI");
  CClientEnvironment::setIniFileSubDir(".retrieve");
  EXPECT_EQ(str(CClientEnvironment::getIniFileName()), "/home/u/.retrieve/client.ini");
  // Longer than Linux's PATH_MAX of 4096, so a path cut to a buffer of that size would show. Only
  // the folder holder is set after the reset, which is enough to form a path.
  std::string longHome(5000, 'h');
  CClientEnvironmentProbe::reset();
  setenv("HOME", longHome.c_str(), 1);
  CClientEnvironment::setIniFileSubDir(".retrieve");
  EXPECT_EQ(str(CClientEnvironment::getIniFileName()), longHome + "/.retrieve/client.ini");
}

TEST_F(ClientEnvTest, FileOfCommentsIsReadAgainAtEveryLookup) {
  std::string ini = write("client.ini", "# nothing yet\n; still nothing\n");
  useIni(ini);
  EXPECT_EQ(CClientEnvironment::getEnv("VDZ_T_KEY"), nullptr);
  // The first read gave no entries, so this text is picked up without a release.
  write("client.ini", "# now\nVDZ_T_KEY=found\n");
  EXPECT_EQ(str(CClientEnvironment::getEnv("VDZ_T_KEY")), "found");
  // Once it holds entries it is not read again until releaseEnv.
  write("client.ini", "VDZ_T_KEY=changed\n");
  EXPECT_EQ(str(CClientEnvironment::getEnv("VDZ_T_KEY")), "found");
  CClientEnvironment::releaseEnv();
  EXPECT_EQ(str(CClientEnvironment::getEnv("VDZ_T_KEY")), "changed");
}

// The first entry of a key counts even when its value is empty: B= hides B=3, and B gives null.
TEST_F(ClientEnvTest, FirstEntryOfAKeyWinsAndLongLinesArePieces) {
  std::string longValue(600, 'v');
  std::string ini = write("client.ini", "A=1\nA=2\nB=\nB=3\nL=" + longValue + "\nC=4\n");
  EXPECT_EQ(str(CClientEnvironment::getIni(ini.c_str(), "A")), "1");
  EXPECT_EQ(CClientEnvironment::getIni(ini.c_str(), "B"), nullptr);
  // The first piece of the line holds 511 characters: 2 for L= and 509 of the value. The other 91
  // have no equals sign, so they make no entry, and C on the next line is still found.
  EXPECT_EQ(str(CClientEnvironment::getIni(ini.c_str(), "L")), std::string(509, 'v'));
  EXPECT_EQ(str(CClientEnvironment::getIni(ini.c_str(), "C")), "4");
  // getIni leaves what it read in the shared entries, where this lookup finds it.
  EXPECT_EQ(str(CClientEnvironment::getInternalEnv("A")), "1");
}

TEST_F(ClientEnvTest, InternalEntriesCopyTheGivenLengths) {
  CClientEnvironment::setInternalEnv("KEYxx", 3, "valuexx", 5);
  CClientEnvironment::setInternalEnv("", 0, "v", 1);
  CClientEnvironment::setInternalEnv(nullptr, 4, "v", 1);
  CClientEnvironment::setInternalEnv("E", 1, nullptr, 0);
  // Two of the four calls store something: KEY, cut from KEYxx by its length of 3, and E without a
  // value. An empty or null key stores nothing. The count is needed because E looks up as null,
  // just as a missing key would.
  EXPECT_EQ(CClientEnvironmentProbe::entries(), 2u);
  EXPECT_EQ(str(CClientEnvironment::getInternalEnv("KEY")), "value");
  EXPECT_EQ(CClientEnvironment::getInternalEnv("E"), nullptr);
  EXPECT_EQ(CClientEnvironment::getInternalEnv(nullptr), nullptr);
}

// The value the first lookup of VDZ_T_KEY gives (the environment holds "env") with path as
// the settings file, taken in a child process so that a lookup that never returns fails its
// case instead of hanging the run: "<no answer>" when it has not returned within the bound.
std::string firstLookupInChild(const std::string& path) {
  int fds[2];
  if (pipe(fds) != 0) return "<no pipe>";
  pid_t child = fork();
  if (child < 0) return "<no child>";
  if (child == 0) {
    close(fds[0]);
    setenv("RETRIEVE_CLIENT_INI", path.c_str(), 1);
    setenv("VDZ_T_KEY", "env", 1);
    CClientEnvironment::setIniFileNameEnvName("RETRIEVE_CLIENT_INI");
    std::string got = str(CClientEnvironment::getEnv("VDZ_T_KEY"));
    // _exit skips the exit handlers and the stdio buffers copied from the parent, so the child
    // does not repeat the parent's output or cleanup.
    _exit(write(fds[1], got.data(), got.size()) == static_cast<ssize_t>(got.size()) ? 0 : 1);
  }
  // While the parent held its own write end open, read would never report the end of the data
  // after the child exits.
  close(fds[1]);
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    // Worked out anew each round, so the 60 seconds bound the whole answer and not each piece of
    // it.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    // The time left is tested first because poll takes a negative timeout as an endless wait.
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      got = "<no answer>";
      // Without the kill, the waitpid below would wait for a child that may never end.
      kill(child, SIGKILL);
      break;
    }
    char buf[256];
    ssize_t n = read(fds[0], buf, sizeof buf);
    // Zero means the child's write end is closed and the answer is complete; an empty answer ends
    // here too.
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return got;
}

// A path that is no regular file of bounded size is no settings file: the lookup returns
// at once with the environment's value, while a long file of lines within the bound is
// still read to its end.
TEST_F(ClientEnvTest, OnlyABoundedRegularFileIsASettingsFile) {
  const std::string fifo = dir_ + "/fifo.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // 64 MiB, or 67108864 bytes. The files made by sized both begin with a valid entry, so over.ini,
  // one byte longer, can give env only because of its size, while at.ini is still read.
  const off_t bound = off_t{64} << 20;
  auto sized = [&](const std::string& name, off_t size) {
    std::string path = write(name, "VDZ_T_KEY=sized\n");
    EXPECT_EQ(truncate(path.c_str(), size), 0);  // the rest reads as zero bytes
    return path;
  };
  std::string lines;
  // About 30 million bytes stay well below the bound. The comments make no entries, so the value
  // comes back only if the reading goes on to the very last line.
  for (int i = 0; lines.size() < 30000000; ++i)
    lines += "# comment line " + std::to_string(i) + std::string(80, '.') + "\n";
  lines += "VDZ_T_KEY=last line\n";
  const struct {
    std::string path;
    const char* want;
  } cases[] = {
      {fifo, "env"},  // no writer: an open that waits never returns
      {"/dev/zero", "env"},
      {"/dev/urandom", "env"},
      {dir_, "env"},
      {sized("over.ini", bound + 1), "env"},
      {sized("at.ini", bound), "sized"},
      {write("long.ini", lines), "last line"},
  };
  // The entries are loaded in the child and vanish with it, so each case starts from the state
  // SetUp left.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(firstLookupInChild(c.path), c.want);
  }
}

TEST_F(ClientEnvTest, SettingTheSameHolderAgainChangesNothing) {
  CClientEnvironment::setIniFileNameEnvName("RETRIEVE_CLIENT_INI");
  const char* before = CClientEnvironmentProbe::envName();
  CClientEnvironment::setIniFileNameEnvName("RETRIEVE_CLIENT_INI");
  // Compares addresses, not text: naming the same variable again must keep the stored string in
  // place, so a pointer taken earlier is still the current one.
  EXPECT_EQ(CClientEnvironmentProbe::envName(), before);
  CClientEnvironment::setIniFileNameEnvName("OTHER");
  EXPECT_STREQ(CClientEnvironmentProbe::envName(), "OTHER");
}

// Eight readers look up the key while two setters keep changing the holders, so path forming and
// file loading overlap with the changes.
TEST_F(ClientEnvTest, ReadersAndSettersRunTogether) {
  std::string ini = write("client.ini", "VDZ_T_KEY=ini\n");
  setenv("RETRIEVE_CLIENT_INI", ini.c_str(), 1);
  unsetenv("HOME");  // no path forms from HOME: the setters keep being called
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int r = 0; r < 8; ++r)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        const char* v = CClientEnvironment::getEnv("VDZ_T_KEY");
        // Null is accepted, since a lookup may run while the holder names RETRIEVE_CLIENT_INI_2,
        // which this test does not set. Any other text than ini would be a damaged value, as
        // neither the environment nor the defaults hold the key.
        if (v && std::strcmp(v, "ini") != 0) ++wrong;
        CClientEnvironment::getIniFileName();
      }
    });
  for (int s = 0; s < 2; ++s)
    threads.emplace_back([&, s] {
      int i = 0;
      // The turn limit ends a setter even if stop is never set.
      while (!stop.load() && i++ < 20000) {
        CClientEnvironment::setIniFileNameEnvName(i % 2 ? "RETRIEVE_CLIENT_INI"
                                                        : "RETRIEVE_CLIENT_INI_2");
        CClientEnvironment::setIniFileSubDir(s ? ".retrieve" : ".other");
      }
    });
  // The readers are threads 0 to 7 and are joined first; stop then releases the setters, which are
  // needed only while readers run.
  for (int r = 0; r < 8; ++r) threads[static_cast<size_t>(r)].join();
  stop = true;
  for (size_t k = 8; k < threads.size(); ++k) threads[k].join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace

// The default settings file of an install, found from the folder of the library file
// (as the library finds it from where it was loaded): lib and lib/<multiarch> layouts, a
// library reached through a symbolic link, and paths that name no folder.
TEST_F(ClientEnvTest, InstalledSettingsAreFoundFromTheLibraryFolder) {
  const std::string lib = "libvoridevedoz.so.25";
  // One step up leads from lib to etc, two steps from lib/x86_64-linux-gnu.
  const std::string one = "../etc/voridevedoz/client.ini";
  const std::string two = "../../etc/voridevedoz/client.ini";
  for (const char* d : {"/plain/lib", "/plain/etc/voridevedoz", "/multi/lib/x86_64-linux-gnu",
                        "/multi/etc/voridevedoz", "/bare/lib", "/linked/lib"}) {
    ASSERT_EQ(std::system(("mkdir -p '" + dir_ + d + "'").c_str()), 0);
  }
  write("plain/etc/voridevedoz/client.ini", "K=plain\n");
  write("multi/etc/voridevedoz/client.ini", "K=multi\n");
  for (const char* d : {"plain/lib/", "multi/lib/x86_64-linux-gnu/", "bare/lib/"}) {
    // Empty files are enough, as only the place of the library counts and it is not loaded.
    write(d + lib, "");
  }
  ASSERT_EQ(symlink((dir_ + "/plain/lib/" + lib).c_str(), (dir_ + "/linked/lib/" + lib).c_str()),
            0);
  // The link case returns a path with its links resolved, so its expected text starts from the
  // real form of dir_, which differs where /tmp is itself a link. The other cases keep the folder
  // as given.
  char real[PATH_MAX];
  ASSERT_NE(realpath(dir_.c_str(), real), nullptr);
  const std::string root = real;
  // A found file is returned as the library's folder with the relative path joined on, its ..
  // steps left in; the answer is empty when no file is there.
  const struct {
    std::string library;
    std::string fromLibDir;
    std::string want;
  } cases[] = {
      {dir_ + "/plain/lib/" + lib, one, dir_ + "/plain/lib/" + one},
      {dir_ + "/multi/lib/x86_64-linux-gnu/" + lib, two,
       dir_ + "/multi/lib/x86_64-linux-gnu/" + two},
      {dir_ + "/multi/lib/x86_64-linux-gnu/" + lib, one, ""},          // one level short
      {dir_ + "/bare/lib/" + lib, one, ""},                            // no settings installed
      {dir_ + "/linked/lib/" + lib, one, root + "/plain/lib/" + one},  // the link's target
      {lib, one, ""},                                                  // no folder
      {"", one, ""},
      {dir_ + "/plain/lib/" + lib, "", ""},  // the install puts the file at a fixed place
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library + " + " + c.fromLibDir);
    EXPECT_EQ(vdz::iniBesideLibrary(c.library.c_str(), c.fromLibDir.c_str()), c.want);
  }
  EXPECT_EQ(vdz::iniBesideLibrary(nullptr, one.c_str()), "");
}
