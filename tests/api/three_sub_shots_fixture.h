// A shot of three sub-shots as loose archive files, served by the test transfer server on
// loopback, and requests opened over any run of its sub-shots at that one server.
//
// Shot 100 of "Triad", media vol1, sub-shots s = 1..3, each stored as it is:
//   1  "PXI6133", 100 16-bit samples, CountOfSampledData 100 s (counted over sub-shots)
//   2  no module type, 100 16-bit samples (the channel's length names one sub-shot)
//   3  "PXIgigEVision" camera at 1 frame/s: 10 frames of 4 x 4 MONO16 pixels (32 bytes)
//   4  "PXI6133", 50 16-bit samples, CountOfSampledData 50 s
// Shot 101 (one sub-shot) is a hostile peer's: its shot and channel 1 carry texts of
// kLongText bytes (management versions, image type), and channel 1 one frame of 8 bytes.
#ifndef VDZ_TESTS_API_THREE_SUB_SHOTS_FIXTURE_H
#define VDZ_TESTS_API_THREE_SUB_SHOTS_FIXTURE_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "CParamSet.h"
#include "Calias_arc_shot_data.h"
#include "CretrieveDescriptor.h"
#include "values_server_fixture.h"
#include "voridevedoz.h"

namespace three_subs {

constexpr const char* kDiag = "Triad";
constexpr unsigned kShot = 100;
constexpr unsigned kHostileShot = 101;
constexpr const char* kPath = "\\\\store\\vol1";
constexpr int kFramesPerSub = 10;
constexpr int kFrameBytes = 32;
constexpr size_t kLongText = 300;

inline int samplesPerSub(int ch) { return ch == 4 ? 50 : 100; }

// The stored bytes of one channel's block, or of one frame of channel 3.
inline std::string blockBytes(int ch, unsigned sub, size_t n) {
  std::string b(n, '\0');
  for (size_t i = 0; i < n; ++i) b[i] = char((ch * 31 + sub * 7 + i * 3 + (i >> 8)) & 0xff);
  return b;
}
inline std::string channelBytes(int ch, unsigned sub) {
  return blockBytes(ch, sub, size_t(samplesPerSub(ch)) * 2);
}
inline std::string frameBytes(unsigned sub, int frame) {
  return blockBytes(100 + frame, sub, kFrameBytes);
}
// Sub-shots 1 to 3 of a channel, joined.
inline std::string allSubShots(int ch) {
  return channelBytes(ch, 1) + channelBytes(ch, 2) + channelBytes(ch, 3);
}

inline std::string params(std::initializer_list<std::pair<const char*, std::string>> list) {
  CParamSet set;
  for (const auto& p : list) set.AddParam(p.first, p.second.c_str());
  return set.GetString() ? set.GetString() : "";
}

class ThreeSubShots : public ServerOnShotTree {
 protected:
  static void SetUpTestSuite() {
    root_ = makeTree("vdz_three_subs");
    for (unsigned sub = 1; sub <= 3; ++sub) writeSubShot(sub);
    writeHostileShot();
  }
  static void TearDownTestSuite() { removeTree(root_); }
  void SetUp() override { startServer(root_); }

  static std::string base(unsigned shot, unsigned sub) {
    return std::string(kDiag) + "-" + std::to_string(shot) + "-" + std::to_string(sub);
  }
  static std::string dir() { return root_ + "/vol1/" + kDiag + "/"; }
  static void put(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(writeTreeFile(path, bytes)) << path;
  }
  static void putChannel(unsigned shot, unsigned sub, int ch, const std::string& prm,
                         const std::string& data) {
    const std::string b = base(shot, sub);
    put(dir() + b + "/" + b + "-" + std::to_string(ch) + ".prm", prm);
    if (!data.empty()) put(dir() + b + "/" + b + "-" + std::to_string(ch) + ".dat", data);
  }
  static void putFrame(unsigned shot, unsigned sub, int ch, int frame, const std::string& data) {
    const std::string b = base(shot, sub), c = b + "-" + std::to_string(ch);
    put(dir() + b + "/" + c + "/" + c + "-" + std::to_string(frame) + ".dat", data);
  }

  static void writeSubShot(unsigned sub) {
    const std::string s = std::to_string(sub);
    put(dir() + base(kShot, sub) + ".shot", params({{"Shot", std::to_string(kShot)},
                                                    {"SubShot", s},
                                                    {"ChannelNumber", "4"},
                                                    {"ManagementVersion", "2.0"},
                                                    {"Comment", "three sub-shots"}}));
    for (int ch : {1, 2, 4}) {
      const std::string length = std::to_string(samplesPerSub(ch) * 2);
      std::string prm =
          ch == 2 ? params({{"SubShot", s},
                            {"ChannelNumber", "2"},
                            {"DataLength(byte)", length},
                            {"Resolution(bit)", "16"},
                            {"DataType", "RAW"}})
                  : params({{"SubShot", s},
                            {"ChannelNumber", std::to_string(ch)},
                            {"ModuleType", "PXI6133"},
                            {"DataLength(byte)", length},
                            {"Resolution(bit)", "16"},
                            {"DataType", "RAW"},
                            {"CountOfSampledData", std::to_string(samplesPerSub(ch) * sub)}});
      putChannel(kShot, sub, ch, prm, channelBytes(ch, sub));
    }
    putChannel(kShot, sub, 3,
               params({{"SubShot", s},
                       {"ChannelNumber", "3"},
                       {"ModuleType", "PXIgigEVision"},
                       {"CameraFrameRate", "1"},
                       {"ImageType", "MONO16"},
                       {"SampledFrame", std::to_string(kFramesPerSub)},
                       {"FrameByteSize", std::to_string(kFrameBytes)},
                       {"DataLength(byte)", std::to_string(kFramesPerSub * kFrameBytes)},
                       {"Resolution(bit)", "16"},
                       {"AcquisitionWindowWidth", "4"},
                       {"AcquisitionWindowHeight", "4"}}),
               "");
    for (int f = 1; f <= kFramesPerSub; ++f) putFrame(kShot, sub, 3, f, frameBytes(sub, f));
  }

  static void writeHostileShot() {
    put(dir() + base(kHostileShot, 1) + ".shot",
        params({{"Shot", std::to_string(kHostileShot)},
                {"SubShot", "1"},
                {"ChannelNumber", "1"},
                {"ManagementVersion", std::string(kLongText, 'M')},
                {"Comment", "hostile"}}));
    putChannel(kHostileShot, 1, 1,
               params({{"SubShot", "1"},
                       {"ChannelNumber", "1"},
                       {"ImageType", std::string(kLongText, 'I')},
                       {"ManagementVersion", std::string(kLongText, 'V')},
                       {"SampledFrame", "1"},
                       {"FrameByteSize", "8"},
                       {"DataLength(byte)", "8"},
                       {"Resolution(bit)", "16"},
                       {"AcquisitionWindowWidth", "2"},
                       {"AcquisitionWindowHeight", "2"}}),
               blockBytes(9, 1, 8));
    putFrame(kHostileShot, 1, 1, 1, blockBytes(9, 1, 8));
  }

  // A request of sub-shots first to last (last == first: one sub-shot) with the given range
  // (type 0: none), its locations those of sub-shots 1 to 3 when `allLocations`, else those
  // of first to last, as the index database gives them; connected as an open leaves it.
  // The handle, or the failing code.
  int openRequest(unsigned first, unsigned last, bool allLocations, int rangeType = 0,
                  const char* rangeText = nullptr, unsigned shot = kShot) {
    const unsigned from = allLocations ? 1 : first, to = allLocations ? 3 : last;
    int h = retrieveOpenDirect(kDiag, "127.0.0.1", kPath, shot, int(to), server_->port());
    if (h <= 0) return h;
    CretrieveDescriptor::Use d = CretrieveDescriptor::use(h);
    d->Close();
    Calias_arc_shot_data* r = new Calias_arc_shot_data[to - from + 1];
    for (unsigned s = from; s <= to; ++s) {
      r[s - from].set(s, shot, s, "127.0.0.1", "vol1", kPath, 1);
      r[s - from].port = server_->port();
    }
    d->locations.clear();
    d->locations.setRef(r, int(to - from + 1));
    d->subShot = d->firstSubShot = first;
    d->lastSubShot = short(last);
    int rc = rangeType != 0 ? d->SetTimeRange(rangeType, rangeText) : 0;
    if (rc == 0) rc = d->Open();
    if (rc != 0) {
      d = CretrieveDescriptor::Use();
      retrieveClose(h);
      return rc;
    }
    return h;
  }

  static std::string root_;
};

inline std::string ThreeSubShots::root_;

}  // namespace three_subs

#endif
