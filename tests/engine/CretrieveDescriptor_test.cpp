// Registry, server choice and error state of the descriptor (no peers).
#include "CretrieveDescriptor.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "Calias_arc_shot_data.h"
#include "CarcShotInfo.h"

namespace {

// Settings for one case; everything else unset. The identifier is taken afresh.
void settings(std::initializer_list<std::pair<const char*, const char*>> values) {
  for (const char* n : {"FERRYD_GRPC", "INDEXSERVERNAME", "FERRYD_GRPC_PORT", "RetrieveTimeout"})
    unsetenv(n);
  for (const auto& v : values) setenv(v.first, v.second, 1);
  // Without this reset, descriptors would go on using the identifier that an earlier one cached,
  // whatever the environment now says.
  CretrieveDescriptor::ResetIndexServerName();
}

// The handle is dropped here; cases read it from d->handle when they delete the descriptor.
std::shared_ptr<CretrieveDescriptor> make() {
  CretrieveDescriptor::SetCritical();
  int h = 0;
  return CretrieveDescriptor::newDescriptor(&h);
}

}  // namespace

// Looking up, using and deleting an unknown handle must do no harm even though this case has not
// called SetCritical.
TEST(CretrieveDescriptorRegistry, before_the_first_open_no_handle_is_known) {
  EXPECT_EQ(CretrieveDescriptor::getDescriptor(0x55000001), nullptr);
  EXPECT_FALSE(CretrieveDescriptor::use(0x55000001));
  CretrieveDescriptor::deleteDescriptor(0x55000001);
}

TEST(CretrieveDescriptorRegistry, handles_count_up_from_the_first_and_are_never_reused) {
  CretrieveDescriptor::SetCritical();
  int a = 0, b = 0, c = 0;
  auto da = CretrieveDescriptor::newDescriptor(&a);
  auto db = CretrieveDescriptor::newDescriptor(&b);
  ASSERT_TRUE(da && db);
  // The exact numbers need a counter that stands at its start, so a case that opens descriptors
  // ahead of this one can upset them.
  EXPECT_EQ(a, 0x55000000 + 1);
  EXPECT_EQ(b, 0x55000000 + 2);
  EXPECT_EQ(CretrieveDescriptor::getDescriptor(a), da);
  CretrieveDescriptor::deleteDescriptor(a);
  EXPECT_EQ(CretrieveDescriptor::getDescriptor(a), nullptr);
  // Still alive for its holder after the delete.
  EXPECT_EQ(da->handle, a);
  auto dc = CretrieveDescriptor::newDescriptor(&c);
  // The handle of a is free by now, yet c gets the next number, so an old handle cannot come to
  // mean a new descriptor.
  EXPECT_EQ(c, 0x55000000 + 3);
  CretrieveDescriptor::deleteDescriptor(b);
  CretrieveDescriptor::deleteDescriptor(c);
}

TEST(CretrieveDescriptorRegistry, the_counter_goes_on_from_the_first_handle_past_int_max) {
  CretrieveDescriptor::SetCritical();
  int h = 0;
  // The next number is INT_MAX, the last an int can hold. The one after it starts again at
  // 0x55000001 instead of overflowing.
  CretrieveDescriptor::lastIDforGenerator = INT_MAX - 1;
  auto last = CretrieveDescriptor::newDescriptor(&h);
  ASSERT_TRUE(last);
  EXPECT_EQ(h, INT_MAX);
  auto wrapped = CretrieveDescriptor::newDescriptor(&h);
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(h, 0x55000001);
  // A live descriptor with the next number: no descriptor, the number still reported.
  CretrieveDescriptor::lastIDforGenerator = INT_MAX - 1;
  // The counter is put back so that INT_MAX comes up again while last still holds it. Since h held
  // 0x55000001 before the call, finding INT_MAX in it proves it is written even on failure.
  auto clash = CretrieveDescriptor::newDescriptor(&h);
  EXPECT_FALSE(clash);
  EXPECT_EQ(h, INT_MAX);
  CretrieveDescriptor::deleteDescriptor(INT_MAX);
  CretrieveDescriptor::deleteDescriptor(0x55000001);
  // The registry is shared by the whole process, so this also fails if an earlier case left a
  // descriptor behind.
  EXPECT_EQ(CretrieveDescriptor::descriptorCount(), 0);
}

TEST(CretrieveDescriptorRegistry, concurrent_open_read_close_and_reset_stay_safe) {
  // Set() needs a server name to succeed, though nothing here connects to it.
  settings({{"INDEXSERVERNAME", "127.0.0.1/tkv"}});
  CretrieveDescriptor::SetCritical();
  std::mutex m;
  std::vector<int> handles;  // every handle opened so far
  // The lock covers only the copying of the number. The handle may be deleted before the caller
  // uses it, which is the race wanted here. While the list is empty it gives 0, a number below the
  // first handle.
  auto pick = [&](unsigned seed) {
    std::lock_guard<std::mutex> lock(m);
    return handles.empty() ? 0 : handles[seed % handles.size()];
  };
  std::atomic<bool> stop{false};
  std::vector<std::thread> openers, others;
  for (int t = 0; t < 3; ++t)
    openers.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        int h = 0;
        auto d = CretrieveDescriptor::newDescriptor(&h);
        // Set without Open gives a usable descriptor with no connection. Only those for which it
        // succeeded are offered to the other threads.
        if (d && d->Set("diag", nullptr, 1, 1, 1, 0, 0, nullptr, 0, nullptr) == 0) {
          std::lock_guard<std::mutex> lock(m);
          handles.push_back(h);
        }
      }
    });
  for (int t = 0; t < 3; ++t)
    others.emplace_back([&, t] {
      for (unsigned i = unsigned(t); !stop; i += 7) {
        // The closing thread may already have removed the handle, so finding nothing is normal.
        // Once found, the descriptor must stay usable to the end of this round, and -111 is right
        // whether or not it was closed meanwhile.
        auto u = CretrieveDescriptor::use(pick(i));
        if (!u) continue;
        unsigned ch;
        short y, mo, d, hh, mi, s;
        char mg[64], c[64], srv[64];
        EXPECT_EQ(u->ShotInfo(&ch, &y, &mo, &d, &hh, &mi, &s, mg, c, 64, srv), -111);
      }
    });
  others.emplace_back([&] {
    for (unsigned i = 0; !stop; i += 3) {
      int h = pick(i);
      auto u = CretrieveDescriptor::use(h);
      if (u) {
        u->Close();
        // Deleted while u still refers to it, and perhaps while another thread does, so removal
        // from the registry must not destroy an object in use.
        CretrieveDescriptor::deleteDescriptor(h);
      }
    }
  });
  others.emplace_back([&] {
    while (!stop) {
      CretrieveDescriptor::ResetIndexServerName();
      // Two different names in turn change the site on each call, while the openers read the site
      // and the server name in Set().
      CretrieveDescriptor::ChangedSiteName("SiteA");
      CretrieveDescriptor::ChangedSiteName("siteb");
      std::this_thread::yield();
    }
  });
  // The openers end by themselves after 300 rounds. The others run until stop is set, so joining
  // them before that would never return.
  for (std::thread& t : openers) t.join();
  stop = true;
  for (std::thread& t : others) t.join();
  EXPECT_FALSE(handles.empty());
  // Everything left goes away; later calls find nothing.
  for (int h : handles) CretrieveDescriptor::deleteDescriptor(h);
  EXPECT_EQ(CretrieveDescriptor::descriptorCount(), 0);
  EXPECT_FALSE(CretrieveDescriptor::use(handles.back()));
}

TEST(CretrieveDescriptorServer, the_settings_choose_protocol_tls_host_and_site) {
  struct Case {
    const char* grpc;
    const char* index;
    bool v2;
    int tls;
    const char* host;
    const char* site;
  } cases[] = {
      {"grpcs://dataserver/site9", nullptr, true, 1, "dataserver", "site9"},
      {"dataserver:8443", nullptr, true, 1, "dataserver:8443", "tkv"},
      {"http://plain:80/X", nullptr, true, 0, "plain:80", "x"},
      {"grpc://plain", "dbhost/abc", true, 0, "plain", "tkv"},
      {nullptr, "dbhost", false, -1, "dbhost", "tkv"},
      {nullptr, "dbhost/ABC", false, -1, "dbhost", "abc"},
      {nullptr, "dbhost/", false, -1, "dbhost", "tkv"},
      {nullptr, "https://gw/SiteQ", true, 1, "gw", "siteq"},
      {nullptr, "HTTPS://gw", false, -1, "HTTPS:", "/gw"},  // the scheme test is case-sensitive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.grpc ? c.grpc : "-") + " " + (c.index ? c.index : "-"));
    std::initializer_list<std::pair<const char*, const char*>> none = {};
    // All variables are cleared first and set singly afterwards, because a null entry means unset
    // and cannot be passed to setenv. This works since the identifier is read at the first Set(),
    // not at the reset.
    settings(none);
    if (c.grpc) setenv("FERRYD_GRPC", c.grpc, 1);
    if (c.index) setenv("INDEXSERVERNAME", c.index, 1);
    // The first round reads the environment, the second works from the cached identifier.
    for (int round = 0; round < 2; ++round) {  // later descriptors decide the same way
      auto d = make();
      ASSERT_TRUE(d);
      ASSERT_EQ(d->Set("diag", "ignored", 7, 1, 1, 0, 0, nullptr, 0, nullptr), 0);
      EXPECT_EQ(d->useV2, c.v2);
      EXPECT_EQ(d->tlsMode, c.tls);
      EXPECT_STREQ(d->serverHost, c.host);
      EXPECT_STREQ(d->siteName, c.site);
      EXPECT_EQ(CretrieveDescriptor::retrieveProtocol.load(), c.v2 ? 1 : 0);
      CretrieveDescriptor::deleteDescriptor(d->handle);
    }
  }
  settings({});
  auto d = make();
  // With neither variable set there is no server to ask.
  EXPECT_EQ(d->Set("diag", nullptr, 7, 1, 1, 0, 0, nullptr, 0, nullptr), -101);
  EXPECT_EQ(d->errorStep, 1001);
  // A range text that gives no range.
  settings({{"INDEXSERVERNAME", "dbhost"}});
  // "10:1" runs backwards and is refused, while "1:10" and no text at all are accepted with the
  // same other arguments.
  EXPECT_EQ(d->Set("diag", nullptr, 7, 1, 1, 0, 3, "10:1", 0, nullptr), -130);
  EXPECT_EQ(d->errorStep, 1002);
  EXPECT_EQ(d->Set("diag", nullptr, 7, 1, 1, 0, 3, "1:10", 0, nullptr), 0);
  EXPECT_EQ(d->Set("diag", nullptr, 7, 1, 1, 0, 3, nullptr, 0, nullptr), 0);
  CretrieveDescriptor::deleteDescriptor(d->handle);
}

TEST(CretrieveDescriptorServer, the_cached_identifier_and_grpc_port_are_taken_once) {
  settings({{"INDEXSERVERNAME", "first/one"}, {"FERRYD_GRPC_PORT", "7443"}});
  auto a = make();
  ASSERT_EQ(a->Set("d", nullptr, 1, 1, 1, 0, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(a->grpcPort, 7443);
  setenv("INDEXSERVERNAME", "second/two", 1);
  auto b = make();
  ASSERT_EQ(b->Set("d", nullptr, 1, 1, 1, 0, 0, nullptr, 0, nullptr), 0);
  // The environment has changed, but without a reset the cached name still counts.
  EXPECT_STREQ(b->serverHost, "first");
  char* copy = nullptr;
  // A host and port given by the caller take precedence over the cached name and over 7443. The
  // copy belongs to the caller.
  b->takeGrpcServer("given", 99, &copy);
  EXPECT_STREQ(copy, "given");
  delete[] copy;
  EXPECT_EQ(b->grpcPort, 99);
  CretrieveDescriptor::ResetIndexServerName();
  auto c = make();
  ASSERT_EQ(c->Set("d", nullptr, 1, 1, 1, 0, 0, nullptr, 0, nullptr), 0);
  EXPECT_STREQ(c->serverHost, "second");
  for (auto& d : {a, b, c}) CretrieveDescriptor::deleteDescriptor(d->handle);
}

// Port 0 means none was given: FERRYD_GRPC_PORT then decides, and without it the line protocol on
// 9825 is used. An explicit 443 selects gRPC by itself, and another port such as 9000 stays with
// the line protocol.
TEST(CretrieveDescriptorServer, set_direct_ports_choose_the_protocol) {
  struct Case {
    const char* envPort;
    int port;
    bool v2;
    int usedPort;
  } cases[] = {{nullptr, 0, false, 9825},
               {"7001", 0, true, 7001},
               {nullptr, 443, true, 443},
               {nullptr, 9000, false, 9000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    settings({{"RetrieveTimeout", "45"}});
    if (c.envPort) setenv("FERRYD_GRPC_PORT", c.envPort, 1);
    auto d = make();
    ASSERT_EQ(d->SetDirect("diag", "store", "p/1", 55, 2, c.port, 3), 0);
    EXPECT_EQ(d->useV2, c.v2);
    EXPECT_EQ(CretrieveDescriptor::retrieveProtocol.load(), c.v2 ? 1 : 0);
    // The cursor has to be set up and moved onto the one location before the getters below have
    // anything to report.
    ASSERT_TRUE(d->locations.initialTailSet());
    ASSERT_TRUE(d->locations.nextSet());
    EXPECT_EQ(d->locations.getFerrydPort(), c.usedPort);
    EXPECT_EQ(d->locations.getRetrieveTimeout(), 45);
    EXPECT_STREQ(d->locations.getPathName(), "p/1");
    EXPECT_EQ(d->locations.getRealSub(), 2u);
    EXPECT_EQ(d->locations.getRegistNo(), 1);
    EXPECT_EQ(d->waitSeconds, 3);
    EXPECT_EQ(d->lastSubShot, 2);
    // A direct open already names its store, so no index server is looked up.
    EXPECT_EQ(d->serverHost, nullptr);
    CretrieveDescriptor::deleteDescriptor(d->handle);
  }
  // This default is static, and the 45 from this case would otherwise carry over into later ones.
  Calias_arc_shot_data::defaultRetrieveTimeout = 30;
}

TEST(CretrieveDescriptorServer, switching_happens_only_after_a_failed_connect) {
  settings({{"INDEXSERVERNAME", "dbhost/tkv"}});
  auto d = make();
  ASSERT_EQ(d->Set("d", nullptr, 1, 1, 1, 0, 0, nullptr, 0, nullptr), 0);
  EXPECT_FALSE(d->Switching());
  // Set by hand in place of a real failed connection.
  d->cannotConnect = true;
  EXPECT_TRUE(d->Switching());
  EXPECT_TRUE(d->useV2);
  EXPECT_STREQ(d->serverHost, "dbhost");
  EXPECT_EQ(CretrieveDescriptor::retrieveProtocol.load(), 1);
  EXPECT_TRUE(d->Switching());  // V2 back to V1: INDEXSERVERNAME is set
  EXPECT_FALSE(d->useV2);
  unsetenv("INDEXSERVERNAME");
  setenv("FERRYD_GRPC", "gw", 1);
  // The switch above ended on the line protocol, so the flag is put back to try the way from gRPC
  // again.
  d->useV2 = true;
  EXPECT_FALSE(d->Switching());  // no index server to fall back to
  CretrieveDescriptor::deleteDescriptor(d->handle);
  settings({});
}

// The second field is the code, reported as negative whatever its sign, and all after the next
// comma is the message, further commas included. Zero, non-numbers and values outside int give
// -112. So does -2147483648, which has no positive counterpart in an int, while 2147483647 is the
// largest accepted.
TEST(CretrieveDescriptorErrors, refusal_bodies_become_codes_and_messages) {
  struct Case {
    const char* body;
    int code;
    const char* message;
  } cases[] = {
      {"x,20004,Channel data not found", -20004, "Channel data not found"},
      {"x,-20004", -20004, "Channel data not found"},  // keeps the previous message
      {"x,10005,Illegal, with comma", -10005, "Illegal, with comma"},
      {"no comma", -112, "Illegal, with comma"},
      {"x,0,m", -112, "Illegal, with comma"},
      {"x,abc", -112, "Illegal, with comma"},
      {"x,99999999999", -112, "Illegal, with comma"},
      {"x,-2147483648,m", -112, "Illegal, with comma"},
      {"x,2147483647,big", -2147483647, "big"},
      {"", -112, "big"},
  };
  // One descriptor serves all rows, because a body without a message keeps the one before it. The
  // expected texts therefore depend on the order of the rows.
  auto d = make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(d->set_error_ng_message(c.body, 77), c.code);
    EXPECT_EQ(d->errorCode, c.code);
    EXPECT_EQ(d->errorStep, 77);
    EXPECT_STREQ(d->ngMessage, c.message);
  }
  EXPECT_EQ(d->set_error_ng_message(nullptr, 5), -112);
  // Codes inside the not-found range -20001 to -20005, followed by its two outer neighbours and
  // two unrelated codes.
  for (int code : {-20001, -20003, -20005}) {
    d->set_error(code, 1);
    EXPECT_TRUE(d->isErrorCode_NotFound());
  }
  for (int code : {-20000, -20006, 0, -111}) {
    d->set_error(code, 1);
    EXPECT_FALSE(d->isErrorCode_NotFound());
  }
  CretrieveDescriptor::deleteDescriptor(d->handle);
}

// Count times interval equals the wait: 2 s is 10 x 200 ms, 3 s is 6 x 500 ms, 5 s is 5 x 1000 ms.
// Longer waits use longer pauses, and a negative wait counts as none.
TEST(CretrieveDescriptorErrors, the_retry_schedule_follows_the_wait) {
  struct Case {
    int wait, count, interval;
  } cases[] = {{-3, 0, 200}, {0, 0, 200}, {1, 5, 200},  {2, 10, 200},
               {3, 6, 500},  {4, 8, 500}, {5, 5, 1000}, {10, 10, 1000}};
  auto d = make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wait);
    d->waitSeconds = c.wait;
    d->setUserTimeout();
    EXPECT_EQ(d->retryCount, c.count);
    if (c.count > 0) {
      EXPECT_EQ(d->retryIntervalMs, c.interval);
    }
  }
  CretrieveDescriptor::deleteDescriptor(d->handle);
}

TEST(CretrieveDescriptorServer, site_override_and_scheme_check) {
  EXPECT_STREQ(CretrieveDescriptor::ChangedSiteName("ABC"), "abc");
  const char* kept = CretrieveDescriptor::ChangedSiteName("abc");
  EXPECT_STREQ(kept, "abc");
  // Null asks for the current site without changing it. The pointers are compared, so the same
  // stored text must come back and not an equal copy.
  EXPECT_EQ(CretrieveDescriptor::ChangedSiteName(nullptr), kept);
  // A value the check never sets, so that it shows whether text without a scheme leaves the
  // setting alone.
  int tls = 7;
  EXPECT_EQ(cCheckV2scheme(nullptr, &tls), nullptr);
  EXPECT_STREQ(cCheckV2scheme("host", &tls), "host");
  EXPECT_EQ(tls, 7);
  EXPECT_STREQ(cCheckV2scheme("grpcs://h", &tls), "h");
  EXPECT_EQ(tls, 1);
  EXPECT_STREQ(cCheckV2scheme("http://h", &tls), "h");
  EXPECT_EQ(tls, 0);
  char text[] = "https://x";
  EXPECT_STREQ(CheckV2scheme(text, &tls), "x");
  setRetrieveProtocolV2("grpcs://gw");
  EXPECT_EQ(CretrieveDescriptor::v2ServerNameCopy(), "grpcs://gw");
  setRetrieveProtocolV2(nullptr);
  // Null selects the protocol but keeps the name given before, scheme included.
  EXPECT_EQ(CretrieveDescriptor::v2ServerNameCopy(), "grpcs://gw");
  // The protocol choice is static, so going back to 0 also keeps it from reaching later cases.
  setRetrieveProtocolV1();
  EXPECT_EQ(CretrieveDescriptor::retrieveProtocol.load(), 0);
  EXPECT_EQ(CretrieveDescriptor::cnvDataType("ANA"), 2);
}
