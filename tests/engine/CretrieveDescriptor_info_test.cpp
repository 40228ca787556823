// Shot and channel information: the same shot over the line peer and over the gRPC double
// must give the same answers (each path is the other's oracle), plus the rules of the
// information calls.
#include "CretrieveDescriptor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "CFerrydComm.h"
#include "CParamSet.h"
#include "CarcChInfo.h"
#include "CarcShotInfo.h"
#include "engine_fixture.h"
#include "grpc_double.h"
#include "line_peer.h"

using namespace enginefx;

namespace {

// Everything the information calls give for the shot and its three channels.
std::string describe(CretrieveDescriptor* d) {
  // Collects one "name=value" line per call, return code included, so that two descriptors can be
  // compared as plain text and a difference names the call it comes from.
  std::string out;
  auto add = [&out](const std::string& k, const std::string& v) { out += k + "=" + v + "\n"; };
  unsigned ch = 0;
  short y, mo, day, h, mi, s;
  char mg[128], cm[128], srv[128];
  // The server names, srv here and s2 below, are left out of the result, because the two
  // descriptors are opened with different host texts.
  add("ShotInfo", std::to_string(d->ShotInfo(&ch, &y, &mo, &day, &h, &mi, &s, mg, cm, 128, srv)));
  add("channels", std::to_string(ch));
  add("date", std::to_string(y) + "-" + std::to_string(mo) + "-" + std::to_string(day) + " " +
                  std::to_string(h) + ":" + std::to_string(mi) + ":" + std::to_string(s));
  add("management", mg);
  add("comment", cm);
  char *m2 = nullptr, *c2 = nullptr, *s2 = nullptr;
  int ml = 0, cl = 0, sl = 0;
  // This overload allocates the texts itself and hands them over; the caller releases them with
  // delete[].
  add("ShotInfo2",
      std::to_string(d->ShotInfo(&ch, &y, &mo, &day, &h, &mi, &s, &m2, &ml, &c2, &cl, &s2, &sl)));
  add("texts2", std::string(m2) + "|" + c2 + "|" + std::to_string(ml + cl));
  delete[] m2;
  delete[] c2;
  delete[] s2;
  char acq[64], arc[64], grp[64];
  unsigned modNo = 0, chNo = 0, coll = 0, shot = 0, sub = 0;
  // The comment buffer is given as 8 bytes, so "shot comment text" must arrive as "shot co": seven
  // characters and the terminator.
  add("ShotParams", std::to_string(d->ShotParams(mg, 128, cm, 8, acq, 64, arc, 64, grp, 64, &modNo,
                                                 &chNo, &coll, &shot, &sub)));
  add("params", std::string(mg) + "|" + cm + "|" + acq + "|" + arc + "|" + grp + "|" +
                    std::to_string(modNo) + "|" + std::to_string(chNo) + "|" +
                    std::to_string(coll) + "|" + std::to_string(shot) + "|" + std::to_string(sub));
  for (int c = 1; c <= 3; ++c) {
    long len = 0, comp = 0;
    unsigned short count = 0, res = 0;
    short type = 0;
    int frames = 0;
    char image[64], man[64], com[64];
    int rc = d->ChInfo(c, &len, &comp, &count, &type, image, &res, &frames, man, com, 64);
    add("ChInfo" + std::to_string(c),
        std::to_string(rc) + "|" + std::to_string(len) + "|" + std::to_string(comp) + "|" +
            std::to_string(count) + "|" + std::to_string(type) + "|" + image + "|" +
            std::to_string(res) + "|" + std::to_string(frames) + "|" + man + "|" + com);
    char *it = nullptr, *mn = nullptr, *cn = nullptr;
    int il = 0, mln = 0, cln = 0;
    // The allocating form of ChInfo, again with three texts for the caller to delete[]. It
    // overwrites the same numeric variables as the call before.
    rc = d->ChInfo(c, &len, &comp, &count, &type, &it, &il, &res, &frames, &mn, &mln, &cn, &cln);
    add("ChInfo2-" + std::to_string(c),
        std::to_string(rc) + "|" + it + "|" + mn + "|" + cn + "|" + std::to_string(frames));
    delete[] it;
    delete[] mn;
    delete[] cn;
    int found = 0;
    // Finds the channel by its signal name instead of its number; found receives the channel
    // number, for example 2 for the signal of channel 2.
    rc = d->SignalInfo(signalOf(c), &found, &len, &comp, &count, &type, image, &res, &frames, man,
                       com, 64);
    add("SignalInfo" + std::to_string(c),
        std::to_string(rc) + "|" + std::to_string(found) + "|" + std::to_string(len));
    char* names[32];
    char* values[32];
    int types[32];
    // ChParams gets no sizes and no array length here, so each entry needs a buffer of its own
    // that is large enough, and there must be at least as many entries as the channel has
    // parameters.
    for (int i = 0; i < 32; ++i) {
      names[i] = new char[128];
      values[i] = new char[256];
    }
    rc = d->ChParams(c, names, values, types);
    std::string all = std::to_string(rc);
    // count comes from the SignalInfo call above. The bound of 32 keeps the loop inside the
    // arrays.
    for (int i = 0; i < count && i < 32; ++i)
      all += std::string("|") + names[i] + "=" + values[i] + ":" + std::to_string(types[i]);
    add("ChParams" + std::to_string(c), all);
    for (int i = 0; i < 32; ++i) {
      delete[] names[i];
      delete[] values[i];
    }
  }
  unsigned rs = 0;
  unsigned short rsub = 0;
  int rc = d->GetRealShotNumber(&rs, &rsub);
  add("real", std::to_string(rc) + "|" + std::to_string(rs) + "|" + std::to_string(rsub));
  return out;
}

// Runs the line peer and the gRPC double side by side with the same shot loaded, so that a test
// can ask both or just one.
class Info : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(peer.start(), 0);
    ASSERT_NE(grpc.start(), 0);
    CFerrydComm::TEST_PORT = peer.port();
    loadLine(peer, SHOT, 1);
    loadGrpc(grpc, SHOT, 1);
    CretrieveDescriptor::SetCritical();
    // The trigger fix depends on this variable; without it the stored channel parameters come
    // through unchanged.
    unsetenv("DTSTriggerFixDiags");
  }
  void TearDown() override {
    // Closes and deletes each descriptor that openV1 and openV2 handed out, so a test may stop at
    // a failed assertion without leaving one behind.
    for (auto& d : open_) {
      d->Close();
      CretrieveDescriptor::deleteDescriptor(d->handle);
    }
    CFerrydComm::TEST_PORT = 0;
  }
  // Sets up a descriptor for the line protocol and registers it for TearDown. It does not call
  // Open: tests do that themselves, some after changing the descriptor. The path is built from
  // SHOT whatever shot is passed.
  std::shared_ptr<CretrieveDescriptor> openV1(unsigned shot = SHOT) {
    int h = 0;
    auto d = CretrieveDescriptor::newDescriptor(&h);
    d->SetDirect(DIAG, "127.0.0.1", pathOf(SHOT, 1).c_str(), shot, 1, 9825, 0);
    open_.push_back(d);
    return d;
  }
  // The gRPC counterpart, chosen by the host text that carries the double's port; Open is again
  // left to the test.
  std::shared_ptr<CretrieveDescriptor> openV2() {
    int h = 0;
    auto d = CretrieveDescriptor::newDescriptor(&h);
    std::string host = "127.0.0.1:" + std::to_string(grpc.port());
    d->SetDirect(DIAG, host.c_str(), pathOf(SHOT, 1).c_str(), SHOT, 1, 443, 0);
    open_.push_back(d);
    return d;
  }
  LinePeer peer;
  GrpcDouble grpc;
  std::vector<std::shared_ptr<CretrieveDescriptor>> open_;
};

}  // namespace

TEST_F(Info, both_paths_give_the_same_information) {
  auto v1 = openV1();
  auto v2 = openV2();
  ASSERT_EQ(v1->Open(), 0);
  ASSERT_EQ(v2->Open(), 0);
  // Without these two checks the comparison could pass with both descriptors on the same protocol.
  ASSERT_FALSE(v1->useV2);
  ASSERT_TRUE(v2->useV2);
  std::string a = describe(v1.get());
  std::string b = describe(v2.get());
  EXPECT_EQ(a, b);
  // And what they agree on is right.
  EXPECT_NE(a.find("channels=3\n"), std::string::npos) << a;
  EXPECT_NE(a.find("date=2024-3-5 10:20:30\n"), std::string::npos) << a;
  EXPECT_NE(a.find("comment=shot comment text\n"), std::string::npos) << a;
  EXPECT_NE(a.find("params=MV-2|shot co|Tue 05 Mar 2024 10:20:30 +0900|Wed 06 Mar 2024 "
                   "11:00:00 +0900|grp7|4|3|3|770001|1\n"),
            std::string::npos)
      << a;
  // In order: code 0, 2000 bytes, 900 compressed, 13 parameters, data type 1, no image type, 16
  // bits, 0 frames, then management version and comment. Channel 2 has an image type and therefore
  // 10 frames, but empty texts.
  EXPECT_NE(a.find("ChInfo1=0|2000|900|13|1||16|0|CV-1|first channel\n"), std::string::npos) << a;
  EXPECT_NE(a.find("ChInfo2=0|1280|0|10|0|MONO16|12|10||\n"), std::string::npos) << a;
  EXPECT_NE(a.find("SignalInfo2=0|2|1280\n"), std::string::npos) << a;
  // The stored 6 is expected here, since SetUp has taken away the list that turns on the trigger
  // fix.
  EXPECT_NE(a.find("|DTStriggerChannel=6:1"), std::string::npos) << a;
  EXPECT_NE(a.find("real=0|770001|1\n"), std::string::npos) << a;
}

TEST_F(Info, shot_info_is_cached_until_reloaded) {
  auto d = openV1();
  ASSERT_EQ(d->Open(), 0);
  // Open may already have asked for the shot parameters, so the checks compare with this count
  // instead of with fixed numbers.
  int before = peer.count("GS,STPR");
  EXPECT_EQ(d->getShotInfo(false), 0);
  EXPECT_EQ(peer.count("GS,STPR"), before);
  EXPECT_EQ(d->getShotInfo(true), 0);
  EXPECT_EQ(peer.count("GS,STPR"), before + 1);
  // A failed reload leaves nothing cached.
  peer.refuse("GS,STPR", 20002, 1);
  EXPECT_EQ(d->getShotInfo(true), -20002);
  EXPECT_EQ(d->shotInfo, nullptr);
  unsigned ch = 9;
  short y = 9, mo, day, h, mi, s;
  char mg[16] = "x", cm[16] = "x", srv[16] = "x";
  // shotInfo is empty after the failed reload, so ShotInfo has to ask the peer again. The refusal
  // is set once more so that this request fails as well.
  peer.refuse("GS,STPR", 20002, 1);
  EXPECT_EQ(d->ShotInfo(&ch, &y, &mo, &day, &h, &mi, &s, mg, cm, 16, srv), -20002);
  // On failure the outputs are cleared, unlike those of ChInfo: the 9 and the "x" set beforehand
  // must be gone.
  EXPECT_EQ(ch, 0u);
  EXPECT_EQ(y, 0);
  EXPECT_STREQ(mg, "");
  EXPECT_STREQ(srv, "");
}

TEST_F(Info, short_or_missing_dates_give_zeros) {
  // One date is empty, the other too short to hold any field; neither may be read beyond its end
  // or leave stray numbers.
  for (const char* date : {"", "x"}) {
    SCOPED_TRACE(date);
    CParamSet s;
    s.AddParam("AcquisitionDate", date);
    CarcShotInfo info;
    CretrieveDescriptor::fillShotInfo(&info, &s, "h");
    EXPECT_EQ(info.year, 0);
    EXPECT_EQ(info.month, 0);
    EXPECT_STREQ(info.server, "h");
  }
  CParamSet old;
  // The date is also found under this spelling of the parameter name. The month name is turned
  // into its number, Jun into 6. The null server is accepted too.
  old.AddParam("AcquistionDate", "Fri 07 Jun 2019 01:02:03 +0000");
  CarcShotInfo info;
  CretrieveDescriptor::fillShotInfo(&info, &old, nullptr);
  EXPECT_EQ(info.year, 2019);
  EXPECT_EQ(info.month, 6);
  EXPECT_STREQ(info.managementVersion, "");
}

TEST_F(Info, channel_parameters_by_index_and_the_trigger_fix) {
  // The value turns from 6 into 8 when the shot lies within 84869 to 107685, both ends included,
  // and the diagnostic is in the comma-separated list. The rows take each limit and the shot next
  // to it. "EngineCoreX" shows that the whole name has to match, not just its beginning.
  struct Case {
    unsigned shot;
    const char* list;
    const char* value;
  } cases[] = {
      {84869, "Other,EngineCore", "8"}, {107685, "EngineCore", "8"}, {107686, "EngineCore", "6"},
      {84868, "EngineCore", "6"},       {90000, "Other", "6"},       {90000, nullptr, "6"},
      {90000, "EngineCoreX", "6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.shot) + " " + (c.list ? c.list : "-"));
    if (c.list)
      setenv("DTSTriggerFixDiags", c.list, 1);
    else
      unsetenv("DTSTriggerFixDiags");
    auto d = openV1();
    d->shot = c.shot;  // the alias shot decides; the location keeps the real one
    ASSERT_EQ(d->Open(), 0);
    char name[128] = "", value[256] = "";
    int type = 0;
    // Channel 1 has 13 parameters, so 12 is the last valid index.
    ASSERT_EQ(d->ChParams(1, 12, name, value, &type), 0);
    EXPECT_STREQ(name, "DTStriggerChannel");
    EXPECT_STREQ(value, c.value);
  }
  char fix[] = "16";
  auto d = open_.back();
  d->shot = 90000;
  // The last row left "EngineCoreX" in the variable. With shot and list now both matching, it is
  // the name and the value alone that keep the following texts unchanged.
  setenv("DTSTriggerFixDiags", "EngineCore", 1);
  // The value has to be exactly "6": neither "16", which ends in it, nor "6 ", which begins with
  // it, is replaced.
  d->AvoidTrg8Bug("DTStriggerChannel", fix);
  EXPECT_STREQ(fix, "16");
  char spaced[] = "6 ";
  d->AvoidTrg8Bug("DTStriggerChannel", spaced);
  EXPECT_STREQ(spaced, "6 ");
  char other[] = "6";
  d->AvoidTrg8Bug("DTSclockChannel", other);
  EXPECT_STREQ(other, "6");
  // An index at the count is refused and the buffers stay as they were.
  char name[128] = "keep", value[256] = "keep";
  int type = 77;
  EXPECT_EQ(d->ChParams(1, 13, name, value, &type), -116);
  // The overload with buffer sizes refuses a negative index with the same code.
  EXPECT_EQ(d->ChParams(1, -1, name, 128, value, 256, &type), -116);
  EXPECT_STREQ(name, "keep");
  EXPECT_EQ(type, 77);
  // Sizes of 4 and 2 cut the name to three characters and a terminator, which gives "Sub".
  ASSERT_EQ(d->ChParams(1, 0, name, 4, value, 2, &type), 0);
  EXPECT_STREQ(name, "Sub");
  unsetenv("DTSTriggerFixDiags");
}

TEST_F(Info, a_channel_that_cannot_load_reports_its_code_not_the_old_channel) {
  auto d = openV1();
  ASSERT_EQ(d->Open(), 0);
  long len = 0, comp = 0;
  unsigned short count = 0, res = 0;
  short type = 0;
  int frames = 0;
  char image[64], man[64], com[64];
  // Loads channel 3 first, so that there is an old channel that could wrongly answer for channel
  // 7.
  ASSERT_EQ(d->ChInfo(3, &len, &comp, &count, &type, image, &res, &frames, man, com, 64), 0);
  EXPECT_EQ(peer.count("CF"), 1);  // 300000000 bytes: three times the base time-out
  len = 5;
  // The peer has no channel 7. The refusal leaves the caller's len at 5 and channel 3 as the
  // current one, and no further time-out request is sent.
  EXPECT_EQ(d->ChInfo(7, &len, &comp, &count, &type, image, &res, &frames, man, com, 64), -20003);
  EXPECT_EQ(len, 5);
  EXPECT_EQ(d->currentChannel, 3);
  EXPECT_EQ(peer.count("CF"), 1);
  char name[128], value[256];
  int t = 0;
  // Index 0 exists in channel 3, so a result of 0 here would mean that the parameters of the wrong
  // channel were read.
  EXPECT_EQ(d->ChParams(7, 0, name, value, &t), -20003);
}

TEST(LastSubAllDataLength, counts_over_all_sub_shots_by_module) {
  // Where the module type is known, the length is count times element size: 50 samples of 16 bits
  // give 100 and the DataLength of 1 is ignored. 24 bits take 4 bytes, so 2 latches give 8; 65
  // bits take 8 bytes, so 3 samples give 24. A missing or negative count or an overflowing product
  // falls back to DataLength, and a negative DataLength gives 0.
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> params;
    long length;
  } cases[] = {
      {"no module type", {{"DataLength(byte)", "100"}}, 100},
      {"nothing", {}, 0},
      {"PXI count",
       {{"ModuleType", "pxi6133"},
        {"CountOfSampledData", "50"},
        {"Resolution(bit)", "16"},
        {"DataLength(byte)", "1"}},
       100},
      {"65 bits",
       {{"ModuleType", "WE7000"}, {"CountOfSampledData", "3"}, {"Resolution(bit)", "65"}},
       24},
      {"gigE frames",
       {{"ModuleType", "PXIGIGEVISION"}, {"SampledFrame", "4"}, {"FrameByteSize", "10"}},
       40},
      {"camera frames",
       {{"ModuleType", "ikcu44"}, {"TotalSavedFrames", "3"}, {"FrameByteSize", "7"}},
       21},
      {"neutron", {{"ModuleType", "EtherNeutron"}, {"CountOfData", "9"}}, 9},
      {"latches",
       {{"ModuleType", "EtherTcpLLS"}, {"CountOfLatchedData", "2"}, {"Resolution(bit)", "24"}},
       8},
      {"missing count", {{"ModuleType", "PXI6133"}, {"DataLength(byte)", "77"}}, 77},
      {"overflow",
       {{"ModuleType", "KPHD20A"},
        {"TotalSavedFrames", "9223372036854775807"},
        {"FrameByteSize", "2"},
        {"DataLength(byte)", "5"}},
       5},
      {"negative count",
       {{"ModuleType", "APV85G32L"}, {"CountOfSampledData", "-4"}, {"DataLength(byte)", "6"}},
       6},
      {"negative length", {{"DataLength(byte)", "-6"}}, 0},
      {"other type",
       {{"ModuleType", "Scope"}, {"CountOfSampledData", "5"}, {"DataLength(byte)", "3"}},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CParamSet s;
    // The module type is added as plain text, the counts and lengths with an explicit type number.
    for (const auto& p : c.params)
      if (std::string(p.first) == "ModuleType")
        s.AddParam(p.first, p.second);
      else
        s.AddParam(p.first, p.second, 7);
    EXPECT_EQ(CretrieveDescriptor::lastSubAllDataLength(&s), c.length);
  }
}

TEST(ChInfoOld, reads_straight_from_a_set) {
  CretrieveDescriptor::SetCritical();
  int h = 0;
  auto d = CretrieveDescriptor::newDescriptor(&h);
  // The sub-shot decides how frames are counted. For sub-shot 2 they come from the bytes, 3500 /
  // 100 = 35, and not from the SampledFrame value of 100.
  d->subShot = 2;
  CParamSet s;
  s.AddParam("DataLength(byte)", "3500", 7);
  s.AddParam("CompLength(byte)", "99", 7);
  s.AddParam("DataType", "RAW");
  s.AddParam("ImageType", "MONO8");
  s.AddParam("ManagementVersion", "m");
  s.AddParam("Resolution(bit)", "12");
  s.AddParam("Comment", "a long comment");
  s.AddParam("SampledFrame", "100");
  s.AddParam("FrameByteSize", "100", 4);
  unsigned len = 0, comp = 0;
  unsigned short count = 0, res = 0;
  short type = 0;
  int frames = -1;
  char image[32], man[32], com[8];
  d->getChInfo_old_(&s, &len, &comp, &count, &type, image, &res, &frames, man, com, 4);
  EXPECT_EQ(len, 3500u);
  EXPECT_EQ(comp, 99u);
  // The count is the number of parameters in the set, and nine were added above.
  EXPECT_EQ(count, 9);
  EXPECT_EQ(type, 1);
  EXPECT_STREQ(image, "MONO8");
  EXPECT_STREQ(man, "m");
  EXPECT_EQ(res, 12);
  // The size passed for the comment was 4, and four characters are compared by length, so the
  // check does not rely on a terminator.
  EXPECT_EQ(std::string(com, 4), "a lo");
  EXPECT_EQ(frames, 35);  // sub-shot 2 counts the bytes
  // A set with nearly everything missing, read into the same variables: frames must drop from 35
  // to 0 and the comment must become empty.
  CParamSet none;
  none.AddParam("SampledFrame", "7");
  d->getChInfo_old_(&none, &len, &comp, &count, &type, image, &res, &frames, man, com, 8);
  EXPECT_EQ(frames, 0);  // no image type: no frames
  EXPECT_STREQ(com, "");
  CretrieveDescriptor::deleteDescriptor(h);
}
