// One sample shot served alike by the line peer and the gRPC double, and the index rows
// that point at it, for the engine tests, the benchmark and the demo.
#ifndef ENGINE_FIXTURE_H
#define ENGINE_FIXTURE_H

#include <string>
#include <utility>
#include <vector>

#include "CParamSet.h"

namespace enginefx {

constexpr const char* DIAG = "EngineCore";
constexpr unsigned SHOT = 770001;

// The value is text whatever the type says. Only pointers are kept, so the strings behind them
// must outlive the paramText call.
struct Param {
  const char* name;
  const char* value;
  int type;  // 1 text, 4 int, 7 64-bit
};

// The parameter text form of a set.
inline std::string paramText(const char* setName, std::initializer_list<Param> params) {
  CParamSet s;
  s.setName(setName);
  for (const Param& p : params) s.AddParam(p.name, p.value, p.type);
  return s.GetString();
}

// The line peer files its texts under this path; the gRPC double goes by diagnostic, shot and
// sub-shot alone.
inline std::string pathOf(unsigned shot, unsigned sub) {
  return "tkv/EngineCore/" + std::to_string(shot) + "/" + std::to_string(sub);
}

inline std::string shotText(unsigned shot, unsigned sub) {
  // Named strings, because the list below keeps only their c_str() pointers; they have to live
  // until paramText has copied the result out.
  std::string s = std::to_string(shot), u = std::to_string(sub);
  return paramText("Shot", {{"Shot", s.c_str(), 4},
                            {"SubShot", u.c_str(), 4},
                            {"ChannelNumber", "3", 4},
                            {"AcquisitionDate", "Tue 05 Mar 2024 10:20:30 +0900", 1},
                            {"ManagementVersion", "MV-2", 1},
                            {"Comment", "shot comment text", 1},
                            {"ModuleGroup", "grp7", 1},
                            {"ModuleNumber", "4", 4},
                            {"ArchiveDate", "Wed 06 Mar 2024 11:00:00 +0900", 1}});
}

// Channel 1: a complete PXI acquisition; 2: an image channel; 3: a large channel.
inline std::string channelText(int ch, unsigned sub, bool complete = true) {
  std::string u = std::to_string(sub);
  // The sizes agree: 2000 bytes at 16 bits make 1000 samples. With complete false, only 400 of the
  // 1000 are reported as sampled and the comment is empty; both have to change, since a comment
  // alone would mark the acquisition as finished.
  if (ch == 1)
    return paramText("Ch1", {{"SubShot", u.c_str(), 4},
                             {"ChannelNumber", "1", 4},
                             {"ModuleType", "PXI6133", 1},
                             {"DataLength(byte)", "2000", 7},
                             {"CompLength(byte)", "900", 7},
                             {"Resolution(bit)", "16", 4},
                             {"DataType", "RAW", 1},
                             {"CountOfSampledData", complete ? "1000" : "400", 7},
                             {"NumberOfSamplesPerCH", "1000", 7},
                             {"SignalName", "sig1", 1},
                             // (a comment would mark the acquisition complete)
                             {"Comment", complete ? "first channel" : "", 1},
                             {"ManagementVersion", "CV-1", 1},
                             {"DTStriggerChannel", "6", 1}});
  // Ten frames of 128 bytes give the 1280 bytes of data. The complete flag has no effect on this
  // channel or the next.
  if (ch == 2)
    return paramText("Ch2", {{"SubShot", u.c_str(), 4},
                             {"ChannelNumber", "2", 4},
                             {"ModuleType", "PXIgigEVision", 1},
                             {"ImageType", "MONO16", 1},
                             {"SampledFrame", "10", 1},
                             {"FrameByteSize", "128", 4},
                             {"DataLength(byte)", "1280", 7},
                             {"Resolution(bit)", "12", 4},
                             {"CameraFrameRate", "1", 4},
                             {"SignalName", "camera", 1}});
  // Also reached for any number other than 1 and 2. At 32 bits, 300000000 bytes stand for 75
  // million samples; only the text announces this size, and no data is created here.
  return paramText("Ch3", {{"SubShot", u.c_str(), 4},
                           {"ChannelNumber", "3", 4},
                           {"DataLength(byte)", "300000000", 7},
                           {"Resolution(bit)", "32", 4},
                           {"DataType", "ANA", 1},
                           {"SignalName", "big", 1}});
}

// Must return the same names as the SignalName entries in channelText, because the loaders hand
// both to the peer.
inline const char* signalOf(int ch) { return ch == 1 ? "sig1" : ch == 2 ? "camera" : "big"; }

// Loads the shot's sub-shots into a peer with setShotText / setChText of its own kind.
template <typename Peer>
void loadLine(Peer& peer, unsigned shot, unsigned sub, bool complete = true) {
  std::string path = pathOf(shot, sub);
  peer.setShotText(path, DIAG, shot, sub, shotText(shot, sub));
  // Three channels, to match the ChannelNumber given in shotText; a change to one needs the other.
  for (int ch = 1; ch <= 3; ++ch)
    peer.setChText(path, DIAG, shot, sub, ch, channelText(ch, sub, complete), signalOf(ch));
}

// The counterpart of loadLine for a peer whose setters take no path. Both send the same texts, so
// results from the two kinds of peer can be compared.
template <typename Double>
void loadGrpc(Double& peer, unsigned shot, unsigned sub, bool complete = true) {
  peer.setShotText(DIAG, shot, sub, shotText(shot, sub));
  for (int ch = 1; ch <= 3; ++ch)
    peer.setChText(DIAG, shot, sub, ch, channelText(ch, sub, complete), signalOf(ch));
}

}  // namespace enginefx

#endif
