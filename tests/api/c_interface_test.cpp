// The C interface without any server: handles that are not open, argument checks, sites,
// versions, settings and the release functions.
#include <google/protobuf/stubs/common.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CFerrydComm.h"
#include "CquorixDataClient.h"
#include "loopback.h"
#include "voridevedoz.h"

namespace {

// Checks return codes and settings of the C entry points with nothing listening. The settings live
// in two places, the environment variables cleared here and the identifier the library holds after
// a site change, so the fixture empties both before and after each test. The test port is shared
// state too, but this does not reset it, so the tests that set it bring it back to 0 themselves.
// The threaded tests collect violations in atomics while reads, changes and opens overlap, and
// judge them once the threads are joined.
void clearServerSettings() {
  unsetenv("INDEXSERVERNAME");
  unsetenv("FERRYD_GRPC");
  unsetenv("FERRYD_TEST_PORT");
  retrieveResetIndexServerName();
}

class CInterface : public ::testing::Test {
 protected:
  void SetUp() override { clearServerSettings(); }
  void TearDown() override { clearServerSettings(); }
};

// The arguments besides the handle are usable pointers and sizes, so -3 has to come from the
// handle.
TEST_F(CInterface, HandleCallsOnHandlesNotOpenGiveInvalidDescriptor) {
  char buf[64];
  long l = 0;
  int i = 0;
  unsigned u = 0;
  unsigned short us = 0;
  short s = 0;
  char* p = nullptr;
  char* names[1] = {buf};
  char* values[1] = {buf};
  const std::vector<std::pair<const char*, std::function<int(int)>>> calls = {
      {"Close", [](int h) { return retrieveClose(h); }},
      {"FileClose", [](int h) { return retrieveFileClose(h); }},
      {"FileRead", [&](int h) { return retrieveFileRead(h, buf, 8, &i, &l); }},
      {"ShotInfo",
       [&](int h) { return retrieveShotInfo(h, &u, &s, &s, &s, &s, &s, &s, buf, buf, 8, buf); }},
      {"ChInfo_ex",
       [&](int h) { return retrieveChInfo_ex(h, 1, &l, &l, &us, &s, buf, &us, &i, buf, buf, 8); }},
      {"ChInfo2",
       [&](int h) {
         return retrieveChInfo2(h, "Sig1", &i, &i, &us, &s, buf, &us, &i, buf, buf, 8, &i);
       }},
      {"ChParams_s", [&](int h) { return retrieveChParams_s(h, 1, names, 8, values, 8, &i); }},
      {"ChData_ex", [&](int h) { return retrieveChData_ex(h, 1, buf, sizeof buf, &l); }},
      {"ChData_sa", [&](int h) { return retrieveChData_sa(h, 1, &p, &i); }},
      {"RealShotNumber", [&](int h) { return retrieveRealShotNumber(h, &u, &us); }},
      {"GetChannelParameters",
       [&](int h) {
         int ch = 1, count = 0, out = 0;
         char** n = nullptr;
         char** v = nullptr;
         int* t = nullptr;
         return GetChannelParameters(h, 4, &ch, &count, &n, &v, &t, &out);
       }},
  };
  for (int handle : {0, -1, 1, 0x55000001, 0x7fffffff}) {
    for (const auto& c : calls) {
      SCOPED_TRACE(std::string(c.first) + " " + std::to_string(handle));
      EXPECT_EQ(c.second(handle), -3);
    }
  }
  // retrieveChData_sa returns its block through p; after the refusals p must still be null, so
  // there is nothing to free.
  EXPECT_EQ(p, nullptr);
}

// -15 comes before the server identifier is looked for, so the two codes tell the argument check
// from the step after it. Last 2 with first 3 is refused, last 3 with first 3 passes, and -1 as
// last passes unless a range comes with it. A range needs a single sub-shot: 1 to 2 with range
// type 1 is refused, 3 to 3 passes.
TEST_F(CInterface, SubShotArgumentsThatCannotSpanSubShotsAreRefused) {
  struct Case {
    int sub, lastSub, rangeType;
    int expected;
  };
  // -101: accepted, then refused for the missing server identifier.
  const Case cases[] = {{3, 2, 0, -15},   {3, 1, 0, -15},  {1, 2, 1, -15},  {1, -1, 3, -15},
                        {3, -1, 0, -101}, {3, 3, 1, -101}, {2, 5, 0, -101}, {1, 65537, 0, -101}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sub) + " " + std::to_string(c.lastSub));
    EXPECT_EQ(retrieveOpenWaitWithAllSub("Bolometer", "", 12345, c.sub, 0, c.rangeType,
                                         c.rangeType ? "1:2" : nullptr, c.lastSub),
              c.expected);
  }
  EXPECT_EQ(retrieveOpenAllSub("Bolometer", "", 12345, 3, 2), -15);
  EXPECT_EQ(retrieveOpen("Bolometer", "", 12345, 1), -101);
  EXPECT_EQ(retrieveOpenWaitWithAllSub2("Bolometer", "", 12345, 1, 0, 0, nullptr, 1, 0, nullptr),
            -101);
}

TEST_F(CInterface, SiteComesFromTheIdentifierAndChangesWithIt) {
  char site[256];
  // With no identifier set the site falls back to tkv, yet a change fails, because there is no
  // identifier whose site could be replaced.
  EXPECT_EQ(retrieveGetSite2(site), 0);
  EXPECT_STREQ(site, "tkv");
  EXPECT_EQ(retrieveChangeSite("abc"), -1);

  setenv("INDEXSERVERNAME", "127.0.0.9/lhd", 1);
  EXPECT_STREQ(retrieveGetSite(), "lhd");
  char setting[64];
  char identifier[8];
  EXPECT_EQ(retrieveChangeSite3("ZENITH7", setting, sizeof setting, identifier, sizeof identifier),
            0);
  EXPECT_STREQ(setting, "INDEXSERVERNAME=127.0.0.9/ZENITH7");
  EXPECT_STREQ(identifier, "127.0.0");  // cut to the buffer
  EXPECT_STREQ(retrieveGetSite(), "ZENITH7");
  EXPECT_STREQ(retrieveGetSiteV2(), "zenith7");

  char small[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(retrieveChangeSite3("tkv", small, 0, nullptr, 0), 0);
  EXPECT_EQ(small[0], 'x');  // a size of 0 writes nothing

  // Without this the changed identifier would stay in force over the new variable.
  retrieveResetIndexServerName();
  setenv("INDEXSERVERNAME", "10.1.1.1", 1);
  EXPECT_STREQ(retrieveGetSite(), "tkv");
  EXPECT_STREQ(retrieveServerIdentifier(), "10.1.1.1");
  // INDEXSERVERNAME is still set here, so this shows that FERRYD_GRPC takes precedence.
  setenv("FERRYD_GRPC", "grpc://10.2.2.2:1234/x", 1);
  EXPECT_STREQ(retrieveServerIdentifier(), "grpc://10.2.2.2:1234/x");
  EXPECT_EQ(retrieveGetSite2(nullptr), -11);
  EXPECT_EQ(retrieveChangeSite3(nullptr, nullptr, 0, nullptr, 0), -11);
}

// The whole text behind the last slash is compared, without regard to case: a/b/ZENITH7 gives 0,
// host/zenith70 gives 1, and zenith7 gives 1 because it has no slash.
TEST_F(CInterface, SubShotOriginIsZeroOnlyForThatSite) {
  struct Case {
    const char* identifier;
    int origin;
  };
  const Case cases[] = {{"host/zenith7", 0}, {"a/b/ZENITH7", 0}, {"host/Zenith7", 0},
                        {"zenith7", 1},      {"host/", 1},       {"host/zenith70", 1},
                        {"host/tkv", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier);
    std::string copy = c.identifier;
    EXPECT_EQ(retrieveSubShotOrigin(&copy[0]), c.origin);
  }
  // Null stands for the identifier in force: with none set the origin is 1, with h/zenith7 in the
  // environment it is 0.
  EXPECT_EQ(retrieveSubShotOrigin(nullptr), 1);
  setenv("INDEXSERVERNAME", "h/zenith7", 1);
  EXPECT_EQ(retrieveSubShotOrigin(nullptr), 0);
}

TEST_F(CInterface, VersionTogglesTheTestPortWhileTheVariableIsSet) {
  const std::string plain = retrieveVersion();  // the buffer is reused by the next call
  EXPECT_EQ(plain.rfind("25.2.0(x86_64) gRPC ", 0), 0u) << plain;
  // The protobuf number is the version of the protobuf library the build uses.
  EXPECT_NE(plain.find(" protobuf " + std::to_string(GOOGLE_PROTOBUF_VERSION) + " "),
            std::string::npos)
      << plain;
  EXPECT_EQ(CFerrydComm::TEST_PORT, 0);

  setenv("FERRYD_TEST_PORT", "9999", 1);
  // Each call flips the port while the variable is set: the first puts 9999 in place, the second
  // takes it back to 0. An even number of calls is needed to end at 0.
  std::string on = retrieveVersion();
  EXPECT_EQ(CFerrydComm::TEST_PORT, 9999);
  std::string off = retrieveVersion();
  EXPECT_EQ(CFerrydComm::TEST_PORT, 0);
  // The 64-byte buffer cuts the suffix; what is left of it shows the switch.
  EXPECT_LE(on.size(), 63u);
  EXPECT_NE(on.find(" FERRYD_TEST_PORT"), std::string::npos) << on;
  unsetenv("FERRYD_TEST_PORT");
  EXPECT_EQ(std::string(retrieveVersion()), plain);
}

TEST_F(CInterface, SettingsAndHelpers) {
  // These depend on their order: -4 comes back while no count has been set, and after 6 is set, -2
  // changes nothing and reports the 6.
  EXPECT_EQ(retrieveTransferThreads(0), -4);
  EXPECT_EQ(retrieveTransferThreads(6), 6);
  EXPECT_EQ(retrieveTransferThreads(-2), 6);
  EXPECT_EQ(retrieveUncompressionThreads(3), 3);
  EXPECT_EQ(retrieveUncompressionThreads(0), 3);
  // The call returns the address of the setting itself, so *port reads the live value.
  int* port = retrieve_SetTestPort(1234);
  EXPECT_EQ(static_cast<void*>(port), static_cast<void*>(&CFerrydComm::TEST_PORT));
  EXPECT_EQ(*port, 1234);
  retrieve_SetTestPort(0);
  EXPECT_STREQ(retrieveZversion(), zlibVersion());
  EXPECT_NE(retrieveOSSLversion(), nullptr);
  retrieveRelease();
  EXPECT_EQ(cleanup_byte_array(nullptr), 0);
  EXPECT_EQ(cleanup_byte_array(new char[4]), 0);
  releaseChParameters(0, nullptr, nullptr, nullptr);
  // Ownership passes to the call: the outer array, its two strings and the int array, each from
  // its own new[]. The list of values may be null.
  char** names = new char* [2] { new char[128], new char[128] };
  releaseChParameters(2, names, nullptr, new int[2]);
}

// Connections set up on several threads while another thread moves the test port between
// two ports: each connection goes to one of them (both refuse at once), never to the port
// it was given, and the setting ends as last set.
TEST_F(CInterface, TestPortIsSetBesideConnectsOnOtherThreads) {
  vdz_test::RefusingPort a, b;
  ASSERT_NE(a.port(), 0);
  ASSERT_NE(b.port(), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  // Set before a thread starts, so no connect can find the port still 0 and use the one it was
  // given.
  retrieve_SetTestPort(a.port());
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; !stop.load(); ++i) retrieve_SetTestPort(i % 2 ? a.port() : b.port());
  });
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        CFerrydComm c;
        // Setup is given port 1; a c.port that is neither a's nor b's, or a nonzero result from
        // Setup, counts as wrong.
        if (c.Setup(1, "127.0.0.1") || (c.port != a.port() && c.port != b.port())) ++wrong;
      }
    });
  // The setter, threads[0], is stopped after the four connecting threads have ended, so the port
  // keeps moving during all 800 connects.
  for (size_t t = 1; t < threads.size(); ++t) threads[t].join();
  stop = true;
  threads[0].join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(*retrieve_SetTestPort(b.port()), b.port());
  retrieve_SetTestPort(0);
}

TEST_F(CInterface, SiteCallsRunAgainstResetsChangesAndOpensOnOtherThreads) {
  setenv("INDEXSERVERNAME", "127.0.0.9/lhd", 1);
  std::atomic<bool> bad{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t, &bad] {
      char site[256];
      char ident[300];
      for (int i = 0; i < 300; ++i) {
        // The offset by t mixes the steps: at the same i two of the six threads read, two change
        // and two reset.
        switch ((t + i) % 3) {
          case 0:
            // Resets and changes make lhd and tkv both possible, so only an error or an empty site
            // counts as bad.
            if (retrieveGetSite2(site) != 0 || site[0] == '\0') bad = true;
            break;
          case 1:
            retrieveChangeSite3(t % 2 ? "lhd" : "tkv", nullptr, 0, ident, sizeof ident);
            break;
          default: retrieveResetIndexServerName();
        }
      }
    });
  }
  // Opens take the identifier too; nothing listens there, so each fails at once.
  threads.emplace_back([&bad] {
    for (int i = 0; i < 20; ++i)
      if (retrieveOpen("Bolometer", "", 12345, 1) > 0) bad = true;
  });
  for (auto& th : threads) th.join();
  EXPECT_FALSE(bad);
}

TEST_F(CInterface, ChangedSiteIsNeverSeenHalfReplacedByReadersOrOpens) {
  // Once a site is changed, every reader and every open sees a changed identifier: never
  // the one of the settings (site "lhd"), not even while the next change replaces it.
  setenv("INDEXSERVERNAME", "127.0.0.9/lhd", 1);
  // The change comes before the threads, so from their first read on lhd would be wrong.
  ASSERT_EQ(retrieveChangeSite3("sitea", nullptr, 0, nullptr, 0), 0);
  std::atomic<bool> done{false};
  std::atomic<int> badReads{0};
  std::atomic<long> reads{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      char site[256];
      for (int i = 0; i < 2000000 && !done; ++i) {
        if (retrieveGetSite2(site) != 0 ||
            (std::strcmp(site, "sitea") != 0 && std::strcmp(site, "siteb") != 0))
          ++badReads;
        ++reads;
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 50 && !done; ++i)
      if (retrieveOpen("Bolometer", "", 12345, 1) > 0) ++badReads;
  });
  const char* last = "sitea";
  for (int i = 0; i < 20000; ++i) {
    // Even i sets siteb and odd i sitea, so the first change already differs from the start value,
    // and the last one, i = 19999, leaves sitea for the check at the end.
    last = i % 2 ? "sitea" : "siteb";
    ASSERT_EQ(retrieveChangeSite3(last, nullptr, 0, nullptr, 0), 0);
  }
  done = true;
  for (auto& th : threads) th.join();
  // Without a single read the zero below would prove nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(badReads.load(), 0);
  char site[256];
  ASSERT_EQ(retrieveGetSite2(site), 0);
  EXPECT_STREQ(site, last);
}

TEST_F(CInterface, EveryChangeSiteFormReplacesTheSiteOfTheIdentifier) {
  struct Form {
    const char* name;
    int (*change)(const char*);
  } forms[] = {{"retrieveChangeSite", retrieveChangeSite},
               {"retrieveChangeSite2", retrieveChangeSite2}};
  for (const Form& f : forms) {
    SCOPED_TRACE(f.name);
    // The fixture clears once per test, but the second form must also start without an identifier
    // to give -1.
    clearServerSettings();
    EXPECT_EQ(f.change("abc"), -1) << "no server identifier";
    setenv("INDEXSERVERNAME", "127.0.0.9/lhd", 1);
    EXPECT_EQ(f.change("Lab2"), 0);
    EXPECT_STREQ(retrieveGetSite(), "Lab2");
    EXPECT_STREQ(retrieveGetSiteV2(), "lab2");
    EXPECT_EQ(f.change(nullptr), -11);
  }
}

TEST_F(CInterface, ConsoleOnStartsTheDataClientTraceLines) {
  // A port on which nothing listens: connecting fails at once and traces its target.
  vdz_test::RefusingPort closed;
  const std::string target = "127.0.0.1:" + std::to_string(closed.port());
  auto connectOnce = [&] {
    CquorixDataClient c;
    c.tlsAuto = false;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(c.connect(target.c_str(), 0), -599);
    return ::testing::internal::GetCapturedStderr();
  };
  // The silent connect has to come first, because nothing in this test switches the console off
  // again.
  EXPECT_EQ(connectOnce(), "");
  retrieveConsoleOn();
  EXPECT_EQ(connectOnce(),
            "quorix: connect " + target + " tls 0\nquorix: connect " + target + " failed\n");
}

}  // namespace
