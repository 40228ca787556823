// With RTCerrorVerbose(1), every failed open says where it went (host and port) and why, in
// words, on a line after the step's code line: the resolver's message for a name that does
// not resolve, the system's for a refused connection, the server's reply for a refusal, the
// index database's for a failed lookup.
#include <gtest/gtest.h>
#include <netdb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CRTCdescriptor.h"
#include "FakeRTServer.h"
#include "RTFerryClient.h"
#include "RTTestSetup.h"
#include "loopback.h"

using namespace rtfake;

namespace {

const bool kSchedInstalled = (testScheduler(), true);

struct Verbose {
  Verbose() { RTCerrorVerbose(1); }
  ~Verbose() { RTCerrorVerbose(0); }
};

// The open's result and what it printed on standard output.
struct Opened {
  int rc;
  std::string out;
};

Opened openVerbose(const char* server, int ctrlPort, int packetSize) {
  Verbose on;
  testing::internal::CaptureStdout();
  int rc = RTCopen3("DIAG", server, "1", ctrlPort, packetSize, 1, 0, 1, 0);
  std::fflush(stdout);
  return Opened{rc, testing::internal::GetCapturedStdout()};
}

// The number after "errno:" on the line that begins with `step`, -1 when there is none.
int errnoOf(const std::string& out, const std::string& step) {
  size_t at = out.find(step + ": code:");
  if (at == std::string::npos) return -1;
  size_t e = out.find("errno:", at);
  return e == std::string::npos ? -1 : std::atoi(out.c_str() + e + 6);
}

struct IndexServerName {
  explicit IndexServerName(const char* value) {
    if (value)
      setenv("INDEXSERVERNAME", value, 1);
    else
      unsetenv("INDEXSERVERNAME");
  }
  ~IndexServerName() { unsetenv("INDEXSERVERNAME"); }
};

}  // namespace

TEST(FailureReasons, ControlPortFailuresNameHostPortAndCause) {
  vdz_test::RefusingPort refusing;
  ASSERT_GT(refusing.port(), 0);
  const std::string refused = std::to_string(refusing.port());
  FakeRTServer refusingOpen;
  refusingOpen.script("Open,Control", Reply::text("201,no such diagnostic\n"));
  const std::string opener = std::to_string(refusingOpen.ctrlPort());

  // The resolver's error number stands on the code line; its words on the reason line.
  Opened unresolved = openVerbose("nonexistent.invalid", refusing.port(), 0);
  EXPECT_EQ(uint32_t(unresolved.rc), 0x80000301u) << unresolved.out;
  const int herr = errnoOf(unresolved.out, "openServer: setupCtrl");
  ASSERT_GT(herr, 0) << unresolved.out;
  const std::string resolverWords = std::string("the name does not resolve (") + hstrerror(herr) +
                                    ", resolver error " + std::to_string(herr) + ")";

  struct Case {
    const char* what;
    const Opened& got;
    uint32_t code;
    std::string line;
  } cases[] = {
      {"unresolvable name", unresolved, 0x80000301u,
       "openServer: setupCtrl: host nonexistent.invalid port " + refused + ": " + resolverWords},
      {"refused port", openVerbose("127.0.0.1", refusing.port(), 0), 0x80000301u,
       "openServer: setupCtrl: host 127.0.0.1 port " + refused + ": " +
           std::strerror(ECONNREFUSED)},
      {"refused control open", openVerbose("127.0.0.1", refusingOpen.ctrlPort(), 0), 0x80010101u,
       "openServer: ctrlOpen: host 127.0.0.1 port " + opener +
           ": the server refused: 201,no such diagnostic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(uint32_t(c.got.rc), c.code) << std::hex << c.got.rc;
    EXPECT_NE(c.got.out.find(c.line + "\n"), std::string::npos) << c.got.out;
  }
}

// A TCP channel whose data port refuses the connection: the data port's host and port.
TEST(FailureReasons, RefusedDataPortNamesItsPort) {
  vdz_test::RefusingPort refusing;
  ASSERT_GT(refusing.port(), 0);
  FakeRTServer s;
  s.setAnnouncedDataPort(std::to_string(refusing.port()));
  Opened got = openVerbose("127.0.0.1", s.ctrlPort(), -1);
  EXPECT_EQ(uint32_t(got.rc), 0x80000502u) << std::hex << got.rc << got.out;
  const std::string line = "addChannels: checkDataSock: host 127.0.0.1 port " +
                           std::to_string(refusing.port()) + ": " + std::strerror(ECONNREFUSED);
  EXPECT_NE(got.out.find(line + "\n"), std::string::npos) << got.out;
}

// Without a server name the open looks the server up in the index database: a lookup that
// fails says why, with the index database's host and port.
TEST(FailureReasons, FailedServerLookupSaysWhy) {
  struct Case {
    const char* indexServer;
    uint32_t code;
    const char* reason;  // the reason line, or its start when the database's words follow
    bool databaseWords;
  } cases[] = {
      {nullptr, 0x80000400u,
       "openServer: getRTFerryServerName: code:80000400: INDEXSERVERNAME is not set\n", false},
      {"nonexistent.invalid/ABC", 0x80000500u,
       "openServer: getRTFerryServerName: code:80000500: index database "
       "nonexistent.invalid:5432 (database index, site abc): ",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.indexServer ? c.indexServer : "(unset)");
    IndexServerName env(c.indexServer);
    Opened got = openVerbose("", -1, 0);
    EXPECT_EQ(uint32_t(got.rc), c.code) << std::hex << got.rc;
    size_t at = got.out.find(c.reason);
    ASSERT_NE(at, std::string::npos) << got.out;
    if (!c.databaseWords) continue;
    // libpq's own words follow the index database's name, on the same line.
    size_t from = at + std::strlen(c.reason);
    size_t end = got.out.find('\n', from);
    ASSERT_NE(end, std::string::npos) << got.out;
    EXPECT_GT(end, from) << got.out;
  }
}
