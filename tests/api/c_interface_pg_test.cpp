// The C interface on the index-database path: the demo shot's locations from the
// PostgreSQL fixture, its data from the test transfer server (every location's port is
// replaced by the server's through the test port).
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CFerrydComm.h"
#include "CretrieveDescriptor.h"
#include "index_path_fixture.h"
#include "loopback.h"
#include "pg_fixture.h"
#include "sample_shots.h"
#include "transfer_server.h"
#include "voridevedoz.h"

namespace {

using ferryd_test::sampleChannelBytes;

bool admin(const std::string& sql) {
  PGconn* c = PQconnectdb(vdz_test::pgAdminConnInfo("index").c_str());
  PGresult* r = PQexec(c, sql.c_str());
  bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  PQfinish(c);
  return ok;
}

using CInterfaceIndex = vdz_test::IndexPathFixture;

TEST_F(CInterfaceIndex, OpenOneSubShotReadsItsChannel) {
  int h = retrieveOpen("Bolometer", "", 12345, 1);
  ASSERT_GT(h, 0) << retrieveErrorMessage(h);
  const std::string expected = sampleChannelBytes(2, 1);
  std::vector<char> buf(expected.size());
  int length = -1;
  EXPECT_EQ(retrieveChData(h, 2, buf.data(), unsigned(buf.size()), &length), 0);
  EXPECT_EQ(std::string(buf.data(), size_t(length)), expected);
  unsigned shot = 0;
  unsigned short sub = 0;
  EXPECT_EQ(retrieveRealShotNumber(h, &shot, &sub), 0);
  EXPECT_EQ(shot, 12345u);
  EXPECT_EQ(sub, 1);
  EXPECT_EQ(retrieveClose(h), 0);
}

TEST_F(CInterfaceIndex, OpenAllSubShotsJoinsTheirBlocksInOrder) {
  int h = retrieveOpenAllSub("Bolometer", "", 12345, 1, -1);
  ASSERT_GT(h, 0) << retrieveErrorMessage(h);
  for (int ch : {1, 2}) {
    SCOPED_TRACE(ch);
    const std::string expected = sampleChannelBytes(ch, 1) + sampleChannelBytes(ch, 2);
    std::vector<char> buf(expected.size());
    long length = -1;
    EXPECT_EQ(retrieveChData_ex(h, ch, buf.data(), buf.size(), &length), 0);
    EXPECT_EQ(std::string(buf.data(), size_t(length)), expected);
  }
  EXPECT_EQ(retrieveClose(h), 0);
}

TEST_F(CInterfaceIndex, AllSubShotReadSendsTheseLines) {
  int h = retrieveOpenAllSub("Bolometer", "", 12345, 1, -1);
  ASSERT_GT(h, 0) << retrieveErrorMessage(h);
  const std::string expected = sampleChannelBytes(1, 1) + sampleChannelBytes(1, 2);
  std::vector<char> buf(expected.size());
  long length = 0;
  ASSERT_EQ(retrieveChData_ex(h, 1, buf.data(), buf.size(), &length), 0);
  EXPECT_EQ(retrieveClose(h), 0);
  // Each connection's lines in order; connections are numbered as accepted.
  std::vector<std::string> lines;
  for (int i = 0; i < 200; ++i) {
    auto records = server_->requests();
    lines.clear();
    for (int c = 1; c <= server_->connectionCount(); ++c)
      for (const auto& r : records)
        if (r.connection == c) lines.push_back(std::to_string(c) + " " + r.line);
    if (!lines.empty() && std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
                            return l.size() > 3 && l.compare(l.size() - 3, 3, " CL") == 0;
                          }) == 3)
      break;
    usleep(10000);
  }
  const std::string sub1 = "\\\\127.0.0.1\\tkv/Bolometer/12345/1,Bolometer,12345,1";
  const std::string sub2 = "\\\\127.0.0.1\\tkv/Bolometer/12345/2,Bolometer,12345,2";
  const std::vector<std::string> golden = {
      // open: the last sub-shot's location answers with its shot parameters
      "1 OP,2.0.0,0", "1 GS,STPR," + sub2,
      // the channel's parameters come from the last sub-shot (its length covers all)
      "1 GS,CHPR," + sub2 + ",1", "1 CL",
      // then the data of each sub-shot in order, one connection each
      "2 OP,2.0.0,0", "2 GS,CHDT," + sub1 + ",1", "2 CL", "3 OP,2.0.0,0",
      "3 GS,CHDT," + sub2 + ",1", "3 CL"};
  EXPECT_EQ(lines, golden);
}

TEST_F(CInterfaceIndex, FailedOpensLeaveNoDescriptor) {
  // A shot whose only location has no transfer port registered.
  admin("DELETE FROM shot WHERE alias_arcshot = 12399");
  ASSERT_TRUE(admin("INSERT INTO shot VALUES (1, 12399, 1, 12399, 1, 10001, 1, 2, 3, 1)"));
  int before = CretrieveDescriptor::descriptorCount();
  struct Case {
    const char* diag;
    unsigned shot;
    int code;
  };
  const Case cases[] = {
      {"Bolometer", 12399, -106}, {"NoSuchDiagnostic", 12345, -103}, {"Bolometer", 99999, -105}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(retrieveOpen(c.diag, "", c.shot, 1), c.code);
    EXPECT_EQ(CretrieveDescriptor::descriptorCount(), before);
  }
  admin("DELETE FROM shot WHERE alias_arcshot = 12399");
  int h = retrieveOpen("Bolometer", "", 12345, 1);
  EXPECT_GT(h, 0);
  EXPECT_EQ(retrieveClose(h), 0);
}

}  // namespace

namespace {

// The lines an open logs, each without its time stamp.
std::vector<std::string> loggedLines(const std::string& out) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    size_t bar = line.find(" | Error: ");
    if (bar != std::string::npos) lines.push_back(line.substr(bar + 10));
    at = end + 1;
  }
  return lines;
}

// With CONSOLE_LOGGING on, each road that fails an open logs one line with its host, site,
// code and reason; the index database's line carries libpq's words, so that a fall-back's
// -599 no longer hides why the index database could not be used.
TEST_F(CInterfaceIndex, EachFailedRoadOfAnOpenIsLoggedWhenConsoleLoggingIsOn) {
  const std::string host = vdz_test::pgHost();
  struct Case {
    const char* name;
    const char* logging;  // CONSOLE_LOGGING, null: unset
    const char* site;
    const char* diag;
    std::vector<std::string> prefixes;  // of the logged lines, in order
  };
  const std::string index = "retrieveOpen: index database " + host;
  const std::string grpc = "retrieveOpen: gRPC data service " + host;
  const Case cases[] = {
      {"an open that succeeds logs nothing", "on", "tkv", "Bolometer", {}},
      {"a diagnostic the index database does not know",
       "ON",
       "tkv",
       "NoSuchDiagnostic",
       {index + " (site tkv): Initialize: -103 Diagnostic name not registered"}},
      {"a site whose role the index database refuses, then the gRPC fall-back",
       "On",
       "nosite",
       "Bolometer",
       {index + " (site nosite): Initialize: -102 Cannot connect Index server: ",
        grpc + " (site nosite): Initialize: "}},
      {"logging off", nullptr, "nosite", "Bolometer", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.logging)
      setenv("CONSOLE_LOGGING", c.logging, 1);
    else
      unsetenv("CONSOLE_LOGGING");
    setenv("INDEXSERVERNAME", (host + "/" + c.site).c_str(), 1);
    retrieveResetIndexServerName();
    ::testing::internal::CaptureStdout();
    int h = retrieveOpen(c.diag, "", 12345, 1);
    std::vector<std::string> lines = loggedLines(::testing::internal::GetCapturedStdout());
    if (h > 0) {
      EXPECT_EQ(retrieveClose(h), 0);
    }
    ASSERT_EQ(lines.size(), c.prefixes.size()) << (lines.empty() ? "" : lines[0]);
    for (size_t i = 0; i < lines.size(); ++i)
      EXPECT_EQ(lines[i].substr(0, c.prefixes[i].size()), c.prefixes[i]) << lines[i];
    if (c.prefixes.empty()) continue;
    EXPECT_LT(h, 0);
    // The returned code is the last road's, as its line says.
    const std::string tail = std::to_string(h) + " " + retrieveErrorMessage(h);
    EXPECT_NE(lines.back().find("Initialize: " + tail), std::string::npos) << lines.back();
    if (c.prefixes.size() == 2) {  // libpq's reason follows the index database's code
      EXPECT_GT(lines[0].size(), c.prefixes[0].size()) << lines[0];
      EXPECT_NE(lines[0].find("nosite"), std::string::npos) << lines[0];
    }
  }
  unsetenv("CONSOLE_LOGGING");
  setenv("INDEXSERVERNAME", (host + "/tkv").c_str(), 1);
  retrieveResetIndexServerName();
}

// A transfer server the open cannot reach: its line says why in words, the resolver's for a
// name that does not resolve, the system's for a refused connection.
TEST_F(CInterfaceIndex, UnreachableTransferServerIsLoggedWithTheReason) {
  vdz_test::RefusingPort refusing;
  ASSERT_GT(refusing.port(), 0);
  struct Case {
    const char* name;
    const char* fixedHost;  // FixedFerrydHost, null: the index database's host
    std::string reason;     // after ": Open: -107 Cannot connect Ferryd server: "
  } cases[] = {
      {"a refused port", nullptr, std::strerror(ECONNREFUSED)},
      {"a name that does not resolve", "nonexistent.invalid", "the name does not resolve ("},
  };
  setenv("CONSOLE_LOGGING", "on", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fixedHost)
      setenv("FixedFerrydHost", c.fixedHost, 1);
    else
      unsetenv("FixedFerrydHost");
    CFerrydComm::TEST_PORT = refusing.port();
    ::testing::internal::CaptureStdout();
    int h = retrieveOpen("Bolometer", "", 12345, 1);
    std::vector<std::string> lines = loggedLines(::testing::internal::GetCapturedStdout());
    EXPECT_EQ(h, -107);
    ASSERT_EQ(lines.size(), 1u);
    const std::string road =
        std::string("retrieveOpen: transfer server ") + (c.fixedHost ? c.fixedHost : "");
    EXPECT_EQ(lines[0].substr(0, road.size()), road) << lines[0];
    const std::string tail = ": Open: -107 Cannot connect Ferryd server: " + c.reason;
    EXPECT_NE(lines[0].find(tail), std::string::npos) << lines[0];
  }
  unsetenv("FixedFerrydHost");
  unsetenv("CONSOLE_LOGGING");
}

// Opens failing on several threads at once each log both of their roads, whole lines.
TEST_F(CInterfaceIndex, FailedOpensOnSeveralThreadsLogEachRoad) {
  const std::string host = vdz_test::pgHost();
  setenv("CONSOLE_LOGGING", "on", 1);
  setenv("INDEXSERVERNAME", (host + "/nosite").c_str(), 1);
  retrieveResetIndexServerName();
  constexpr int kThreads = 4;
  std::vector<int> codes(kThreads, 0);
  ::testing::internal::CaptureStdout();
  {
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back(
          [&codes, i] { codes[size_t(i)] = retrieveOpen("Bolometer", "", 12345, 1); });
    for (std::thread& t : threads) t.join();
  }
  std::vector<std::string> lines = loggedLines(::testing::internal::GetCapturedStdout());
  unsetenv("CONSOLE_LOGGING");
  setenv("INDEXSERVERNAME", (host + "/tkv").c_str(), 1);
  retrieveResetIndexServerName();
  for (int rc : codes) EXPECT_LT(rc, 0);
  const std::string index =
      "retrieveOpen: index database " + host + " (site nosite): Initialize: -102 ";
  const std::string grpc =
      "retrieveOpen: gRPC data service " + host + " (site nosite): Initialize: ";
  int indexLines = 0, grpcLines = 0;
  for (const std::string& l : lines) {
    if (l.compare(0, index.size(), index) == 0)
      ++indexLines;
    else if (l.compare(0, grpc.size(), grpc) == 0)
      ++grpcLines;
    else
      ADD_FAILURE() << "unexpected line: " << l;
  }
  EXPECT_EQ(indexLines, kThreads);
  EXPECT_EQ(grpcLines, kThreads);
}

}  // namespace
