// Location lookup and connection over both paths: the index database of the shared
// fixture with the line peer, and the gRPC double.
#include "CretrieveDescriptor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>

#include "CFerrydComm.h"
#include "CIndexDBComm.h"
#include "CParamSet.h"
#include "db_test_util.h"
#include "engine_fixture.h"
#include "grpc_double.h"
#include "line_peer.h"
#include "loopback.h"

using namespace enginefx;
namespace qd = quorix::data;

namespace {

// Fills the index database once for the whole suite and starts a fresh line peer for each test.
// The database says where a sub-shot is stored; the peer plays the service found there.
class Location : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dbtest::useSourceDefaults();
    dbtest::Admin a;
    ASSERT_TRUE(a.ok());
    // Deletes first, so that rows left by an interrupted run do not collide with the inserts.
    for (const char* s : cleanup) a.one(s);
    // Media em01 and em03 have a port entry in env, em02 has none. The cases without a port rest
    // on that gap.
    const char* sql[] = {
        "INSERT INTO diag VALUES (30001, 'EngineCore', 1, 1, 1)",
        "INSERT INTO media VALUES (31, 'em01', 7, 1), (32, 'em02', 7, 1), (33, 'em03', 7, 1)",
        "INSERT INTO env VALUES ('FerrydVXPort', 'em01', '9825'), ('FerrydVXPort', 'em03', '9825')",
    };
    for (const char* s : sql) ASSERT_NE(a.one(s), "ERROR") << s;
    // Shots: (shot, alias sub, media, regist); notes by shot and sub.
    struct Row {
      unsigned shot, sub, media;
      int regist;
    } rows[] = {
        {770001, 1, 31, 1},     {770001, 2, 31, 1}, {770001, 2, 32, 2},  // plain two sub-shots
        {770002, 1, 32, 1},                                              // no port anywhere
        {770003, 1, 31, 1},     {770003, 2, 32, 1},                      // last sub-shot unported
        {770004, 1, 31, 1},     {770004, 2, 31, 1}, {770004, 3, 31, 1},  // a running shot
        {770005, 65535, 31, 1},                                          // the last sub-shot number
        {770006, 1, 31, 1},     {770006, 1, 33, 2},                      // two locations
    };
    // Each row gets a note number of its own, which links its path in etc to its row in shot. The
    // twelve rows use 3100 to 3111; cleanup deletes notes from 3100 up to 3199, so added rows have
    // to stay below 3200.
    int note = 3100;
    for (const Row& r : rows) {
      std::string n = std::to_string(note);
      a.one("INSERT INTO etc VALUES (" + n + ", '" + pathOf(r.shot, r.sub) + "')");
      // The shot and sub-shot numbers are written twice, once as alias and once as real numbers,
      // so the two are equal for these rows.
      a.one("INSERT INTO shot VALUES (1, " + std::to_string(r.shot) + ", " + std::to_string(r.sub) +
            ", " + std::to_string(r.shot) + ", " + std::to_string(r.sub) + ", 30001, 1, " +
            std::to_string(r.media) + ", " + n + ", " + std::to_string(r.regist) + ")");
      ++note;
    }
  }

  // The rows go again, so that other tests of the shared cluster see it as it was.
  static void TearDownTestSuite() {
    dbtest::Admin a;
    for (const char* sql : cleanup) a.one(sql);
  }
  // Used before the inserts and after the suite. A row added to the setup must be covered by one
  // of these conditions, or it stays in the shared database.
  static constexpr const char* cleanup[] = {
      "DELETE FROM shot WHERE diag_id = 30001",
      "DELETE FROM diag WHERE diag_id = 30001",
      "DELETE FROM media WHERE media_id IN (31, 32, 33)",
      "DELETE FROM etc WHERE note_id >= 3100 AND note_id < 3200",
      "DELETE FROM env WHERE diag_name = 'FerrydVXPort' AND param LIKE 'em0%'",
      "DELETE FROM access_log WHERE diag_id = 30001",
  };

  void SetUp() override {
    ASSERT_NE(peer.start(), 0);
    for (unsigned sub : {1u, 2u}) {
      loadLine(peer, 770001, sub);
      loadLine(peer, 770003, sub);
    }
    // The last argument tells whether the sub-shot looks complete. For 770004 that is sub-shot 3
    // alone, which makes it the end of the running shot; 770005 never looks complete.
    loadLine(peer, 770004, 1, false);
    loadLine(peer, 770004, 2, false);
    loadLine(peer, 770004, 3, true);
    loadLine(peer, 770005, 65535, false);
    loadLine(peer, 770006, 1);
    // Sends line connections to the peer, although the database records port 9825.
    CFerrydComm::TEST_PORT = peer.port();
    // Settings made by an earlier test would change the protocol or the host, so they are removed
    // before each test.
    for (const char* n : {"FERRYD_GRPC", "FERRYD_GRPC_PORT", "FixedFerrydHost"}) unsetenv(n);
    setenv("INDEXSERVERNAME", (dbtest::host() + "/tkv").c_str(), 1);
    // Has to come after the setenv above, so that the lookup works with the name just set.
    CretrieveDescriptor::ResetIndexServerName();
    CretrieveDescriptor::SetCritical();
  }
  void TearDown() override {
    CFerrydComm::TEST_PORT = 0;
    peer.stop();
  }

  // The open sequence of the C interface: Set, lookup (one fallback), Open.
  int open(std::shared_ptr<CretrieveDescriptor>* out, unsigned shot, unsigned short sub,
           short lastSub, int wait = 0, bool fileMode = false) {
    int h = 0;
    auto d = CretrieveDescriptor::newDescriptor(&h);
    // From here on *out is set before any step that can fail, so callers can inspect and delete
    // the descriptor after an error as well.
    if (!d) return -1;
    *out = d;
    d->fileMode = fileMode;
    // Only a negative result of Set ends the sequence, while Initialize and Open count as failed
    // on anything but 0.
    int rc = d->Set(DIAG, nullptr, shot, sub, lastSub, wait, 0, nullptr, 0, nullptr);
    if (rc < 0) return rc;
    rc = d->Initialize();
    // Switching answers true when the failure was a failed connect and the other protocol can be
    // tried. Initialize is repeated once at most, so two unreachable services cannot make this
    // loop.
    if (rc != 0 && d->Switching()) rc = d->Initialize();
    if (rc != 0) return rc;
    return d->Open();
  }

  LinePeer peer;
};

}  // namespace

TEST_F(Location, v1_open_speaks_the_golden_transcript) {
  std::shared_ptr<CretrieveDescriptor> d;
  ASSERT_EQ(open(&d, 770001, 1, 1), 0);
  EXPECT_FALSE(d->useV2);
  long length = 0, comp = 0;
  unsigned short count = 0, resolution = 0;
  short type = 0;
  int frames = 0;
  char image[64], management[64], comment[64];
  // The 300000000 bytes of channel 3 are what causes the time-out request in the transcript below.
  ASSERT_EQ(d->ChInfo(3, &length, &comp, &count, &type, image, &resolution, &frames, management,
                      comment, 64),
            0);
  EXPECT_EQ(length, 300000000);
  unsigned realShot = 0;
  unsigned short realSub = 0;
  // Answered from what Open has already loaded: the transcript holds no request for it.
  ASSERT_EQ(d->GetRealShotNumber(&realShot, &realSub), 0);
  EXPECT_EQ(realShot, 770001u);
  EXPECT_EQ(realSub, 1);
  EXPECT_EQ(d->Close(), 0);
  EXPECT_EQ(d->Close(), 0);  // twice is harmless
  // After Close there is no shot information left to answer from, so the call is refused with
  // -111.
  EXPECT_EQ(d->GetRealShotNumber(&realShot, &realSub), -111);
  CretrieveDescriptor::deleteDescriptor(d->handle);
  d.reset();
  std::string where = "\\\\127.0.0.1\\" + pathOf(770001, 1) + ",EngineCore,770001,1";
  // The exact text and order of the session: greeting, shot parameters, channel parameters, longer
  // time-out, close. The second Close must not send another CL.
  std::vector<std::string> expected = {
      "OP,2.0.0,0", "GS,STPR," + where, "GS,CHPR," + where + ",3", "CF,ADDTIMEOUT,3", "CL",
  };
  // Waits for the peer to become idle, because the closing line may still be on its way when Close
  // returns.
  EXPECT_EQ(peer.linesWhenIdle(), expected);
}

TEST_F(Location, a_refusing_first_location_gives_way_to_the_second) {
  vdz_test::RefusingPort closed;
  int dead = closed.port();
  // With TEST_PORT at 0 the ports from the database count, and this test needs them to differ
  // between the two locations.
  CFerrydComm::TEST_PORT = 0;
  dbtest::Admin a;
  // em01, the first location of shot 770006, gets the port that refuses connections; em03, the
  // second, gets the peer's port. Open has to step on from registration 1 to 2.
  a.one("UPDATE env SET value = '" + std::to_string(dead) +
        "' WHERE diag_name = 'FerrydVXPort' AND param = 'em01'");
  a.one("UPDATE env SET value = '" + std::to_string(peer.port()) +
        "' WHERE diag_name = 'FerrydVXPort' AND param = 'em03'");
  std::shared_ptr<CretrieveDescriptor> d;
  EXPECT_EQ(open(&d, 770006, 1, 1), 0);
  EXPECT_EQ(d->locations.getFerrydPort(), peer.port());
  EXPECT_EQ(d->locations.getRegistNo(), 2);
  d->Close();
  CretrieveDescriptor::deleteDescriptor(d->handle);
  // The rows are shared by the whole suite, so the ports go back to 9825 for the tests that
  // follow.
  a.one(
      "UPDATE env SET value = '9825' WHERE diag_name = 'FerrydVXPort'"
      " AND param IN ('em01', 'em03')");
}

TEST_F(Location, lookup_failures_give_their_codes_and_free_the_index_lock) {
  struct Case {
    const char* name;
    const char* site;
    const char* diag;
    unsigned shot;
    short lastSub;
    int code;
  } cases[] = {
      // The site is the database user: an unknown one cannot log in.
      {"unknown site", "nosuchsite", DIAG, 770001, 1, -102},
      {"unknown diagnostic", "tkv", "NoSuchDiag", 770001, 1, -103},
      {"no such shot", "tkv", DIAG, 779999, 1, -105},
      {"no port recorded", "tkv", DIAG, 770002, 1, -106},
      {"last sub-shot unported", "tkv", DIAG, 770003, -1, -106},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("INDEXSERVERNAME", (dbtest::host() + "/" + c.site).c_str(), 1);
    CretrieveDescriptor::ResetIndexServerName();
    int h = 0;
    auto d = CretrieveDescriptor::newDescriptor(&h);
    // Set does not contact the database, so even an unknown site or diagnostic passes here; the
    // codes come from the steps after it.
    ASSERT_EQ(d->Set(c.diag, nullptr, c.shot, 1, c.lastSub, 0, 0, nullptr, 0, nullptr), 0);
    int rc = d->Initialize();
    // Some failures are not reported until Open, so the row's code is accepted from whichever of
    // the two steps fails first.
    if (rc == 0) rc = d->Open();
    EXPECT_EQ(rc, c.code);
    // Marks a failed connect as opposed to a lookup that was answered with "not found". Of these
    // rows, the login of the unknown site is the one that counts as such.
    EXPECT_EQ(d->cannotConnect, c.code == -102);
    // Another thread gets the index database at once.
    auto other = std::async(std::launch::async, [] {
      CIndexDBComm* db = CIndexDBComm::getInstance();
      // If the failed lookup had kept the index lock, this call would block in the other thread.
      // close_end follows only a successful open_begin.
      int r = db->open_begin();
      if (r == 0) db->close_end();
      return r;
    });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready);  // hang guard
    // The site is still the one of the row, so for the unknown site the other thread cannot log in
    // either and gets -1. What matters there is that it gets an answer at all.
    EXPECT_EQ(other.get(), c.code == -102 ? -1 : 0);
    CretrieveDescriptor::deleteDescriptor(h);
  }
}

TEST_F(Location, all_sub_shots_and_fixed_host) {
  setenv("FixedFerrydHost", "localhost", 1);
  std::shared_ptr<CretrieveDescriptor> d;
  // A last sub-shot of -1 asks for all of them. Shot 770001 has three rows: sub-shot 1 on em01,
  // sub-shot 2 on em01 and again on em02.
  ASSERT_EQ(open(&d, 770001, 1, -1), 0);
  EXPECT_EQ(d->locations.getCount(), 3);
  EXPECT_EQ(d->locations.getLastAliasSub(), 2);
  // FixedFerrydHost takes the place of the host recorded in the database.
  EXPECT_STREQ(d->locations.getServerName(), "localhost");
  // The media without a port stays in the list and is never connected.
  const Calias_arc_shot_data* r = d->locations.getRecords();
  EXPECT_EQ(r[2].port, -1);
  // Open was asked for all sub-shots from 1 on and ends up on the last one.
  EXPECT_EQ(d->locations.getAliasSub(), 2u);
  // Moving to the current sub-shot on the same service does not reconnect.
  int before = peer.connections();
  // Sub-shot 2 is already the current one, so the existing connection is kept.
  EXPECT_EQ(d->resetWithSubShot(2, true), 0);
  EXPECT_EQ(peer.connections(), before);
  // Going back to sub-shot 1 does change the location, and that costs exactly one new connection.
  EXPECT_EQ(d->resetWithSubShot(1, true), 0);
  EXPECT_EQ(d->locations.getAliasSub(), 1u);
  EXPECT_EQ(peer.connections(), before + 1);
  // Beyond the limit, or to a sub-shot without locations: nothing changes.
  d->locations.setSubShotLimit(1);
  // A result of 1 means that no move took place. Sub-shot 2 exists but lies beyond the limit of 1;
  // sub-shot 9 has no location. In both cases the descriptor stays usable on sub-shot 1.
  EXPECT_EQ(d->resetWithSubShot(2, true), 1);
  EXPECT_EQ(d->resetWithSubShot(9, true), 1);
  EXPECT_EQ(d->locations.getAliasSub(), 1u);
  EXPECT_NE(d->comm, nullptr);
  d->Close();
  CretrieveDescriptor::deleteDescriptor(d->handle);
}

TEST_F(Location, a_running_shot_grows_until_channel_1_is_complete) {
  std::shared_ptr<CretrieveDescriptor> d;
  // With a wait time given, the lookup goes on from sub-shot to sub-shot until channel 1 looks
  // complete. Here 1 and 2 do not and 3 does, so three locations are found.
  ASSERT_EQ(open(&d, 770004, 1, -1, 1), 0);
  EXPECT_EQ(d->locations.getCount(), 3);
  EXPECT_EQ(d->locations.getLastAliasSub(), 3);
  // The wait time is used up by the lookup and set to 0, so it is not applied a second time.
  EXPECT_EQ(d->waitSeconds, 0);
  d->Close();
  CretrieveDescriptor::deleteDescriptor(d->handle);

  // At the highest sub-shot number the lookup stops instead of wrapping round.
  auto t0 = std::chrono::steady_clock::now();
  // This sub-shot never looks complete, so the lookup would like to go on to the next. One more
  // than 65535 does not fit an unsigned short and would wrap to 0, so it has to stop with the one
  // location it has.
  ASSERT_EQ(open(&d, 770005, 65535, -1, 1), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_EQ(d->locations.getCount(), 1);
  EXPECT_EQ(d->locations.getLastAliasSub(), 65535);
  d->Close();
  CretrieveDescriptor::deleteDescriptor(d->handle);
}

TEST_F(Location, file_mode_takes_the_stored_diagnostic_name) {
  peer.setFile(pathOf(770001, 1), DIAG, 770001, 1, "/common/path", "file-bytes");
  int h = 0;
  auto d = CretrieveDescriptor::newDescriptor(&h);
  d->fileMode = true;
  // The name is given as a pattern in lower case. After the lookup diagName must hold the name as
  // stored, because that is the one the peer knows the file by.
  ASSERT_EQ(d->Set("engine%", nullptr, 770001, 1, 1, 0, 0, nullptr, 0, nullptr), 0);
  ASSERT_EQ(d->Initialize(), 0);
  EXPECT_STREQ(d->diagName, DIAG);
  long length = 0;
  char* common = nullptr;
  ASSERT_EQ(d->FileOpen(&length, &common), 0);
  EXPECT_EQ(length, 10);
  EXPECT_STREQ(common, "/common/path");
  // FileOpen allocates the common path and the caller releases it.
  delete[] common;
  char buf[64];
  int got = 0;
  long total = 0;
  ASSERT_EQ(d->FileRead(buf, sizeof buf, &got, &total), 0);
  EXPECT_EQ(total, 10);
  // The data is compared by the length read, since FileRead delivers bytes and not a terminated
  // text.
  EXPECT_EQ(std::string(buf, size_t(got)), "file-bytes");
  d->FileClose();
  CretrieveDescriptor::deleteDescriptor(h);

  // A stored name longer than the column buffer is never written past it.
  auto longName = CretrieveDescriptor::newDescriptor(&h);
  longName->fileMode = true;
  ASSERT_EQ(longName->Set("spectrometer%", nullptr, 770001, 1, 1, 0, 0, nullptr, 0, nullptr), 0);
  // Which code comes back is left open; what counts is that the lookup does not succeed and that
  // the name still ends within 64 bytes.
  int rc = longName->Initialize();
  EXPECT_NE(rc, 0);
  EXPECT_LT(strlen(longName->diagName), 64u);
  CretrieveDescriptor::deleteDescriptor(h);
}

TEST(LastSubCheck, module_types_compare_their_counts) {
  // last is true when no further sub-shot is expected, which means that the sampled count has
  // reached the planned one. For PXIe51 the plan is samples times records, 5 * 2 = 10, with fewer
  // than 1 record taken as 1. For WE75 it is pages times channels, 3 * 4 = 12. A missing count or
  // an unknown module type gives true, an overflowing plan false. Case in the module type does not
  // matter.
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> params;
    bool last;
  } cases[] = {
      {"no module type", {{"CountOfSampledData", "1"}}, true},
      {"comment wins",
       {{"Comment", "x"},
        {"ModuleType", "PXI6133"},
        {"CountOfSampledData", "1"},
        {"NumberOfSamplesPerCH", "2"}},
       true},
      {"PXI6133 equal",
       {{"ModuleType", "PXI6133"}, {"CountOfSampledData", "5"}, {"NumberOfSamplesPerCH", "5"}},
       true},
      {"PXI6133 short",
       {{"ModuleType", "pxi6133"}, {"CountOfSampledData", "4"}, {"NumberOfSamplesPerCH", "5"}},
       false},
      {"PXIe43 short",
       {{"ModuleType", "PXIE4300"}, {"CountOfSampledData", "4"}, {"NumberOfSamplesPerCH", "5"}},
       false},
      {"missing count", {{"ModuleType", "PXI6133"}, {"NumberOfSamplesPerCH", "5"}}, true},
      {"PXIe51 records",
       {{"ModuleType", "PXIe5122"},
        {"CountOfSampledData", "10"},
        {"NumberOfSamplesPerCH", "5"},
        {"NumberOfRecords", "2"}},
       true},
      {"PXIe51 records below 1",
       {{"ModuleType", "PXIe5122"},
        {"CountOfSampledData", "5"},
        {"NumberOfSamplesPerCH", "5"},
        {"NumberOfRecords", "0"}},
       true},
      {"PXI66",
       {{"ModuleType", "PXI6602"}, {"CountOfSampledData", "3"}, {"NumberOfSamples", "4"}},
       false},
      {"gigE",
       {{"ModuleType", "PXIgigevision"}, {"SampledFrame", "3"}, {"Samples/Ch", "4"}},
       false},
      {"other PXI",
       {{"ModuleType", "PXI9999"}, {"CountOfSampledData", "3"}, {"NumberOfSamplesPerCH", "3"}},
       true},
      {"WE75 pages",
       {{"ModuleType", "WE7562"},
        {"CountOfSampledData", "12"},
        {"TotalPages", "3"},
        {"Channel/Page", "4"}},
       true},
      {"WE75 overflow",
       {{"ModuleType", "WE7562"},
        {"CountOfSampledData", "12"},
        {"TotalPages", "9223372036854775807"},
        {"Channel/Page", "4"}},
       false},
      {"other WE",
       {{"ModuleType", "we7000"}, {"CountOfSampledData", "2"}, {"Samples/Ch", "3"}},
       false},
      {"APV",
       {{"ModuleType", "apv85g32l"},
        {"CountOfSampledData", "6"},
        {"NumberOfEvents", "2"},
        {"WidthOfCell", "3"}},
       true},
      {"neutron",
       {{"ModuleType", "RTQNeutron"}, {"CountOfData", "1"}, {"NumberOfSamples", "2"}},
       false},
      {"latches",
       {{"ModuleType", "EtherTcpLLS"}, {"CountOfLatchedData", "2"}, {"NumberOfLatches", "2"}},
       true},
      {"camera",
       {{"ModuleType", "KPHD20A"}, {"TotalSavedFrames", "1"}, {"NumOfFrame", "2"}},
       false},
      {"unknown type",
       {{"ModuleType", "XYZ"}, {"CountOfSampledData", "1"}, {"NumberOfSamplesPerCH", "2"}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CParamSet s;
    for (const auto& p : c.params) s.AddParam(p.first, p.second, 7);
    // These two sets are built without an explicit type number for any parameter.
    if (std::string(c.name) == "no module type" || std::string(c.name) == "comment wins") {
      CParamSet t;
      for (const auto& p : c.params) t.AddParam(p.first, p.second);
      EXPECT_EQ(CretrieveDescriptor::lastSubCheck(&t), c.last);
      continue;
    }
    CParamSet t;
    // Here the counts get a type number, while module type and comment remain plain text.
    for (const auto& p : c.params)
      if (std::string(p.first) == "ModuleType" || std::string(p.first) == "Comment")
        t.AddParam(p.first, p.second);
      else
        t.AddParam(p.first, p.second, 7);
    EXPECT_EQ(CretrieveDescriptor::lastSubCheck(&t), c.last);
  }
}

namespace {

// Adds the gRPC double to the database and line peer of the base class, so that lookup and data
// can each come over either protocol and the change between them can be tested.
class LocationV2 : public Location {
 protected:
  void SetUp() override {
    // Has to run first: it clears the protocol settings and starts the line peer, which serves the
    // location registered as -1.
    Location::SetUp();
    ASSERT_NE(grpc.start(), 0);
    target = "127.0.0.1:" + std::to_string(grpc.port());
    for (unsigned sub : {1u, 2u}) loadGrpc(grpc, 770001, sub);
    addLocation(770001, 1, target, 1);
    addLocation(770001, 2, "127.0.0.1", -1);  // served over the line protocol
    addLocation(770007, 1, "127.0.0.1:" + std::to_string(closed_.port()), 1);
    unsetenv("INDEXSERVERNAME");
  }
  // Registers one location with the double. Alias and real numbers are the same; the port field
  // stays 0 because a gRPC port is given as part of host.
  void addLocation(unsigned shot, unsigned sub, const std::string& host, int regist) {
    qd::Location l;
    l.set_alias_subshot(sub);
    l.set_real_arcshot(shot);
    l.set_real_subshot(sub);
    l.set_host(host);
    l.set_media("em01");
    l.set_note(pathOf(shot, sub));
    l.set_regist_no(regist);
    l.set_retrieve_timeout(7);
    l.set_port(0);
    grpc.addLocation(DIAG, shot, l);
  }
  // Removes both settings before it sets any, so an empty argument means "not set" and nothing is
  // left over from the previous case.
  void useSettings(const std::string& grpcText, const std::string& index) {
    unsetenv("FERRYD_GRPC");
    unsetenv("INDEXSERVERNAME");
    if (!grpcText.empty()) setenv("FERRYD_GRPC", grpcText.c_str(), 1);
    if (!index.empty()) setenv("INDEXSERVERNAME", index.c_str(), 1);
    CretrieveDescriptor::ResetIndexServerName();
  }
  GrpcDouble grpc;
  vdz_test::RefusingPort closed_;  // the one location of shot 770007
  std::string target;
};

}  // namespace

TEST_F(LocationV2, v2_open_reads_locations_and_shot_from_the_service) {
  // The site is given in capitals, yet the double must see "tkv" in the recorded OpenSite call.
  useSettings("grpc://" + target + "/TKV", "");
  std::shared_ptr<CretrieveDescriptor> d;
  ASSERT_EQ(open(&d, 770001, 1, 1), 0);
  EXPECT_TRUE(d->useV2);
  EXPECT_FALSE(d->locationIsV1);
  // No line connection is made for a location served over gRPC; the peer's empty list of lines
  // further down confirms it.
  EXPECT_EQ(d->comm, nullptr);
  unsigned realShot = 0;
  unsigned short realSub = 0;
  ASSERT_EQ(d->GetRealShotNumber(&realShot, &realSub), 0);
  EXPECT_EQ(realShot, 770001u);
  std::vector<std::string> calls = grpc.calls();
  // The location's service is the one already connected: no second site selection.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], "OpenSite tkv,0,unsigned");
  EXPECT_EQ(calls[1], "GetLocations EngineCore,770001,1,0,1");
  EXPECT_EQ(calls[2], "GetShotParams EngineCore,770001,1," + pathOf(770001, 1));
  EXPECT_EQ(peer.lines().size(), 0u);
  d->Close();
  EXPECT_EQ(d->dataClient, nullptr);
  CretrieveDescriptor::deleteDescriptor(d->handle);

  // A location registered as -1 is read over the line protocol.
  ASSERT_EQ(open(&d, 770001, 2, 2), 0);
  EXPECT_TRUE(d->useV2);
  // The lookup still went over gRPC, so useV2 stays true; locationIsV1 changes the protocol for
  // reading the data alone.
  EXPECT_TRUE(d->locationIsV1);
  ASSERT_NE(d->comm, nullptr);
  EXPECT_EQ(peer.count("OP"), 1);
  EXPECT_EQ(peer.count("GS,STPR"), 1);
  d->Close();
  CretrieveDescriptor::deleteDescriptor(d->handle);

  // Every location unreachable: the client's code.
  EXPECT_EQ(open(&d, 770007, 1, 1), -599);
  CretrieveDescriptor::deleteDescriptor(d->handle);
}

TEST_F(LocationV2, a_failed_connect_falls_back_once_to_the_other_protocol) {
  std::string dead = "127.0.0.1:" + std::to_string(closed_.port());
  std::string index = dbtest::host() + "/tkv";
  // code and v2 describe the state after the fallback. In the first row there is no index server
  // to change to, so the descriptor stays on gRPC with -599. In the third the index setting names
  // the gRPC double, which is no database; the second attempt then speaks gRPC to the same host
  // and succeeds.
  struct Case {
    const char* name;
    std::string grpcText, index;
    int code;
    bool v2;
  } cases[] = {
      {"gRPC unreachable, no index server", "grpc://" + dead, "", -599, true},
      {"gRPC unreachable, index server set", "grpc://" + dead, index, 0, false},
      {"index database unreachable: V2 on its host", "", target + "/tkv", 0, true},
      {"both unreachable", "", dead + "/tkv", -599, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useSettings(c.grpcText, c.index);
    grpc.clearCalls();
    auto t0 = std::chrono::steady_clock::now();
    std::shared_ptr<CretrieveDescriptor> d;
    EXPECT_EQ(open(&d, 770001, 1, 1), c.code);
    // An upper bound for both attempts together, so that a fallback that keeps going back and
    // forth fails the test.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(25));
    EXPECT_EQ(d->useV2, c.v2);
    // Both successful rows got there through the fallback, and the step recorded for it remains
    // visible after the successful open.
    if (c.code == 0) {
      EXPECT_EQ(d->errorStep, 2010);
    }
    d->Close();
    CretrieveDescriptor::deleteDescriptor(d->handle);
  }
}

TEST_F(LocationV2, v2_lookup_refusals_end_the_lookup_with_their_codes) {
  useSettings("grpc://" + target + "/tkv", "");
  int h = 0;
  auto d = CretrieveDescriptor::newDescriptor(&h);
  // The wait time of 4 is there to show below that the lookup resets it, whether it succeeds or is
  // refused.
  ASSERT_EQ(d->Set(DIAG, nullptr, 770001, 1, 1, 4, 0, nullptr, 0, nullptr), 0);
  grpc.refuse("OpenSite", 30107, 1, "Unauthorized site");
  // The service's code comes back negated. The service did answer, so cannotConnect stays false
  // and no other protocol is tried.
  EXPECT_EQ(d->Initialize(), -30107);
  EXPECT_FALSE(d->cannotConnect);
  EXPECT_FALSE(d->Switching());  // a refusal is no failed connect
  // The refusal was set for one call, so the same descriptor can repeat the lookup without a new
  // Set.
  EXPECT_EQ(d->Initialize(), 0);
  EXPECT_EQ(d->waitSeconds, 0);
  EXPECT_EQ(d->locations.getCount(), 1);
  d->waitSeconds = 4;
  // Empties the result of the good lookup, so that the next one starts without locations and
  // cannot pass on old ones.
  d->locations.clear();
  d->shot = 779999;
  EXPECT_EQ(d->Initialize(), -20001);
  EXPECT_EQ(d->errorStep, 1022);
  EXPECT_EQ(d->waitSeconds, 0);
  // With no location in the list, Open has nothing to connect to and reports -105, the same code
  // as for a shot missing from the index database.
  EXPECT_EQ(d->Open(), -105);
  CretrieveDescriptor::deleteDescriptor(h);
}
