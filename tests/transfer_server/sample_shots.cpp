/*
 * Generates shot archives for the transfer server, partly as zip files and partly as loose entry
 * files, in the folder layout below a root. One writer makes a fixed pair of sub-shots, the other
 * a run of sub-shots whose last one is shorter. All sample data is computed from channel or
 * segment and sub-shot numbers, so a caller can call the same byte functions again to get the
 * expected content. Parameter texts are built apart from the data, so their lengths and counts
 * must be kept in step with what the writers store.
 */
#include "sample_shots.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "CParamSet.h"
#include "CZipShot.h"

namespace ferryd_test {

namespace {

// Starts at 1 so that the leading slash of an absolute path is not taken for a folder: /a/b gives
// /a, then /a/b. A folder that exists counts as made, and an empty path returns true without doing
// anything.
bool makeDirs(const std::string& path) {
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Missing parent folders are created first, which is why the code for loose files makes no folders
// itself. A bare file name goes into the current folder.
bool writeFile(const std::string& path, const std::string& bytes) {
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && !makeDirs(path.substr(0, slash))) return false;
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// An empty file gives true and an empty string, which both writers then treat like no image file
// at all.
bool readWholeFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream all;
  all << in.rdbuf();
  *out = all.str();
  return true;
}

// compressBound gives the largest size the stream can need, so compress2 does not run out of room;
// it then sets size to the length used and the rest is cut off. The raw length is not part of the
// result, so callers pass it on separately.
std::string zlibOf(const std::string& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string z(size, '\0');
  compress2(reinterpret_cast<Bytef*>(&z[0]), &size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 6);
  z.resize(size);
  return z;
}

// Callers pass the raw bytes, not the compressed ones, because a zip archive records the CRC of
// the uncompressed data.
unsigned crcOf(const std::string& raw) {
  return static_cast<unsigned>(
      crc32(0, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uInt>(raw.size())));
}

const unsigned char* bytesOf(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// The count of 4 or 3 must match the channels that writeSampleShots stores, where channel 4 exists
// only with an image file.
std::string shotParams(const SampleShot& s, unsigned sub, bool withImages) {
  CParamSet set;
  set.AddParam("Shot", static_cast<int>(s.shot));
  set.AddParam("SubShot", static_cast<int>(sub));
  set.AddParam("ChannelNumber", withImages ? 4 : 3);
  set.AddParam("AcquisitionDate", "2026/12/19 01:02:03");
  set.AddParam("ManagementVersion", "1.0");
  set.AddParam("Comment", "sample shot for the transfer server");
  return set.GetString() ? set.GetString() : "";
}

// The length is that of the decoded data in bytes, also when the channel is stored compressed or
// in segments. The extra pair is added only when a name is given, and then needs a value.
std::string channelParams(int ch, unsigned sub, long length, const char* extraName = nullptr,
                          const char* extraValue = nullptr) {
  CParamSet set;
  set.AddParam("SubShot", static_cast<int>(sub));
  set.AddParam("ChannelNumber", ch);
  set.AddParam("DataLength(byte)", length);
  set.AddParam("DataType", "RAW");
  set.AddParam("Resolution(bit)", "16");
  const std::string signal = "Sig" + std::to_string(ch);
  set.AddParam("SignalName", signal.c_str());
  if (extraName) set.AddParam(extraName, extraValue);
  return set.GetString() ? set.GetString() : "";
}

// Describes two frames, as many as the writers store: with 131072 bytes a frame, DataLength(byte)
// is 262144. A change of the frame count has to be made here and in both frame loops.
std::string frameParams(int ch, unsigned sub, long frameBytes) {
  CParamSet set;
  set.AddParam("SubShot", static_cast<int>(sub));
  set.AddParam("ChannelNumber", ch);
  set.AddParam("DataLength(byte)", 2 * frameBytes);
  set.AddParam("ImageType", "MONO16");
  set.AddParam("SampledFrame", "2");
  set.AddParam("FrameByteSize", static_cast<unsigned>(frameBytes));
  set.AddParam("AcquisitionWindowWidth", 256);
  set.AddParam("AcquisitionWindowHeight", 256);
  set.AddParam("SignalName", "Camera");
  return set.GetString() ? set.GetString() : "";
}

// Common stem of the loose entry names: diagnostic Magnetics, shot 99 and sub-shot 2 give
// Magnetics-99-2.
std::string base(const SampleShot& s, unsigned sub) {
  return s.diag + "-" + std::to_string(s.shot) + "-" + std::to_string(sub);
}

}  // namespace

// Parses the text again and looks up one name. An empty result can mean a missing name or an empty
// value.
std::string paramValue(const std::string& params, const char* name) {
  CParamSet set;
  set.PutString(params.c_str());
  char* value = nullptr;
  if (!set.GetParam(name, &value) || !value) return "";
  // GetParam hands over an array that the caller has to free, so the text is copied before the
  // delete.
  std::string text(value);
  delete[] value;
  return text;
}

std::string sampleChannelBytes(int channel, unsigned subShot) {
  const std::size_t samples = channel == 1 ? 1000 : 2000;
  std::string raw(samples * 2, '\0');
  for (std::size_t i = 0; i < samples; ++i) {
    // A ramp that wraps at 4096, so values stay in 0 to 4095 and are positive as 16-bit samples.
    // For channel 2, sub-shot 1 and i = 100 it is 100 * 5 + 17 = 517, or 0x205, stored as 05 02.
    const unsigned v = static_cast<unsigned>((i * (channel + 3) + subShot * 17) % 4096);
    raw[2 * i] = static_cast<char>(v & 0xff);
    raw[2 * i + 1] = static_cast<char>(v >> 8);
  }
  return raw;
}

// The 600 bytes are the 300 two-byte samples that SegSize announces. The value rises by one every
// third byte: segment 2 of sub-shot 1 has 30 / 3 + 58 + 1 = 69 at byte 30.
std::string sampleSegmentBytes(int segment, unsigned subShot) {
  std::string raw(600, '\0');
  for (std::size_t i = 0; i < raw.size(); ++i)
    raw[i] = static_cast<char>((i / 3 + static_cast<std::size_t>(segment) * 29 + subShot) & 0xff);
  return raw;
}

bool writeSampleShots(const std::string& root, const SampleShot& s, const std::string& jlsFile,
                      std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  std::string jls;
  if (!jlsFile.empty() && !readWholeFile(jlsFile, &jls)) return fail("cannot read " + jlsFile);
  // Without image bytes channel 4 is left out everywhere: in the channel count, the zip and the
  // loose files.
  const bool images = !jls.empty();
  const long frameBytes = 256 * 256 * 2;
  const long segmentedLength = kSampleSegments * 600;

  // Sub-shot 1: a zip archive at <root>/<media>/<common path>.
  std::string common;
  CZipShot::CreateCommonPath(&common, s.diag.c_str(), s.shot, 1);
  const std::string zipDir = root + "/" + s.media + "/" + common.substr(0, common.rfind('/'));
  if (!makeDirs(zipDir)) return fail("cannot create " + zipDir);
  {
    CZipShot zip;
    if (zip.LocalOpenCreate(s.diag.c_str(), s.shot, 1, zipDir.c_str()) != 0)
      return fail("cannot create the zip archive in " + zipDir);
    const std::string sp = shotParams(s, 1, images);
    // Lengths are taken from the generated bytes: 2000 for channel 1 and 4000 for channel 2,
    // although channel 2 is stored compressed.
    const std::string p1 = channelParams(1, 1, static_cast<long>(sampleChannelBytes(1, 1).size()));
    const std::string p2 = channelParams(2, 1, static_cast<long>(sampleChannelBytes(2, 1).size()));
    const std::string p3 = channelParams(3, 1, segmentedLength, "SegSize", "300");
    const std::string c1 = sampleChannelBytes(1, 1);
    const std::string c2 = sampleChannelBytes(2, 1);
    const std::string z2 = zlibOf(c2);
    // The chain stops at the first failing write, and the loops below test ok before they go on.
    bool ok = zip.WriteShotParam(sp.c_str(), sp.size(), 0) == 0 &&
              zip.WriteChannelParam(1, p1.c_str(), p1.size(), 0) == 0 &&
              zip.WriteChannelParam(2, p2.c_str(), p2.size(), 0) == 0 &&
              zip.WriteChannelParam(3, p3.c_str(), p3.size(), 0) == 0 &&
              zip.WriteChannelData(1, bytesOf(c1), c1.size(), 0) == 0 &&
              zip.WriteChannelZLIB(2, bytesOf(z2), z2.size(), c2.size(), crcOf(c2), 0) == 0;
    for (int seg = 1; ok && seg <= kSampleSegments; ++seg) {
      const std::string raw = sampleSegmentBytes(seg, 1);
      const std::string z = zlibOf(raw);
      ok = zip.WriteSegmentZLIB(3, seg, bytesOf(z), z.size(), raw.size(), crcOf(raw), 0) == 0;
    }
    if (ok && images) {
      const std::string p4 = frameParams(4, 1, frameBytes);
      ok = zip.WriteChannelParam(4, p4.c_str(), p4.size(), 0) == 0 &&
           zip.WriteFrameJPEGLS(4, 1, bytesOf(jls), jls.size(), 0) == 0 &&
           zip.WriteFrameJPEGLS(4, 2, bytesOf(jls), jls.size(), 0) == 0;
    }
    // Close is called here only after every write succeeded, and a failing Close fails the whole
    // call.
    if (!ok || zip.Close() != 0) return fail("writing the zip archive failed");
  }

  // Sub-shot 2: loose entry files at <root>/<media>/<diag>/<entry name>.
  const std::string dir = root + "/" + s.media + "/" + s.diag + "/";
  const std::string b = base(s, 2);
  // Channel files lie in a folder named after the sub-shot and repeat its name:
  // Magnetics-99-2/Magnetics-99-2-1.dat. Segments and frames go one folder deeper, as in
  // Magnetics-99-2/Magnetics-99-2-3/Magnetics-99-2-3-1.zlib.
  const std::string chBase = dir + b + "/" + b + "-";
  bool ok = writeFile(dir + b + ".shot", shotParams(s, 2, images));
  ok = ok && writeFile(chBase + "1.prm",
                       channelParams(1, 2, static_cast<long>(sampleChannelBytes(1, 2).size())));
  ok = ok && writeFile(chBase + "2.prm",
                       channelParams(2, 2, static_cast<long>(sampleChannelBytes(2, 2).size())));
  ok = ok && writeFile(chBase + "3.prm", channelParams(3, 2, segmentedLength, "SegSize", "300"));
  ok = ok && writeFile(chBase + "1.dat", sampleChannelBytes(1, 2));
  ok = ok && writeFile(chBase + "2.zlib", zlibOf(sampleChannelBytes(2, 2)));
  for (int seg = 1; ok && seg <= kSampleSegments; ++seg)
    ok = writeFile(chBase + "3/" + b + "-3-" + std::to_string(seg) + ".zlib",
                   zlibOf(sampleSegmentBytes(seg, 2)));
  if (ok && images) {
    ok = writeFile(chBase + "4.prm", frameParams(4, 2, frameBytes));
    for (int frame = 1; ok && frame <= 2; ++frame)
      ok = writeFile(chBase + "4/" + b + "-4-" + std::to_string(frame) + ".jls", jls);
  }
  if (!ok) return fail("writing the loose entry files under " + dir + " failed");
  return true;
}

namespace {

// The last sub-shot is cut to three fifths, as if the run had ended early: 1000 samples become
// 600. The product is formed before the division, so only the final result is rounded down.
long runSamples(const RunShot& s, unsigned sub) {
  return sub == s.subShots ? s.samples * 3 / 5 : s.samples;
}

// Samples of the sub-shots up to and including sub.
long runSamplesUpTo(const RunShot& s, unsigned sub) {
  // With three sub-shots of 1000 samples the totals are 1000, 2000 and 2600.
  long n = 0;
  for (unsigned k = 1; k <= sub; ++k) n += runSamples(s, k);
  return n;
}

// Mixes two kinds of numbers: DataLength(byte) covers this sub-shot alone, while the sample and
// frame counts run on from sub-shot 1.
std::string runParams(const RunShot& s, int ch, unsigned sub) {
  CParamSet set;
  set.AddParam("SubShot", static_cast<int>(sub));
  set.AddParam("ChannelNumber", ch);
  set.AddParam("Resolution(bit)", "16");
  set.AddParam("DataType", "RAW");
  set.AddParam("SignalName", ("Probe" + std::to_string(ch)).c_str());
  if (ch == 4) {
    const long frames = 2;
    set.AddParam("ModuleType", "IKCU44");
    set.AddParam("DataLength(byte)", frames * kRunFrameBytes);
    set.AddParam("ImageType", "MONO16");
    set.AddParam("SampledFrame", "2");
    set.AddParam("FrameByteSize", static_cast<unsigned>(kRunFrameBytes));
    // Each sub-shot adds two frames, so sub-shot 3 reports 6 in total while its SampledFrame stays
    // 2.
    set.AddParam("TotalSavedFrames", static_cast<long>(frames * sub));
    set.AddParam("NumOfFrame", static_cast<long>(frames * sub));
    set.AddParam("CountOfSampledData", static_cast<long>(frames * sub));
    set.AddParam("AcquisitionWindowWidth", 256);
    set.AddParam("AcquisitionWindowHeight", 256);
    return set.GetString() ? set.GetString() : "";
  }
  // Channel 3 is measured in segments of 300 samples: three segments make 900 samples and 1800
  // bytes, the size of three runSegmentBytes results.
  const long samples = ch == 3 ? 300L * runSegments(s, sub) : runSamples(s, sub);
  // Segment counts differ between sub-shots, so the total is summed up: 900, 1800 and 2400 for a
  // run of three.
  const long upTo = ch == 3 ? [&] {
    long n = 0;
    for (unsigned k = 1; k <= sub; ++k) n += 300L * runSegments(s, k);
    return n;
  }() : runSamplesUpTo(s, sub);
  set.AddParam("DataLength(byte)", 2 * samples);
  // The running total goes under another name for channel 5 than for channels 1 to 3, and
  // CountOfSampledData repeats it for both.
  if (ch == 5) {
    set.AddParam("ModuleType", "WE7275");
    set.AddParam("DTSsource", "VME");
    set.AddParam("DTShostID", "DTS1.lab");
    set.AddParam("DTSmoduleID", "DMOD0");
    set.AddParam("DTStriggerChannel", "Trg1");
    set.AddParam("DTSClockChannel", "0");
    set.AddParam("DTSuserDefinedClock", "0");
    set.AddParam("ClockSource", "Internal");
    set.AddParam("ClockInterval(uSec)", "5");
    set.AddParam("PreSamples/Ch", "100");
    set.AddParam("Samples/Ch", upTo);
  } else {
    set.AddParam("ModuleType", "PXI6133");
    set.AddParam("NumberOfSamplesPerCH", upTo);
  }
  set.AddParam("CountOfSampledData", upTo);
  if (ch == 3) set.AddParam("SegSize", "300");
  return set.GetString() ? set.GetString() : "";
}

}  // namespace

// The last sub-shot has one segment fewer. Parameters and both storage forms ask here, which keeps
// their counts equal.
int runSegments(const RunShot& s, unsigned subShot) { return subShot == s.subShots ? 2 : 3; }

std::string runChannelBytes(const RunShot& s, int channel, unsigned subShot) {
  const std::size_t samples = static_cast<std::size_t>(runSamples(s, subShot));
  std::string raw(samples * 2, '\0');
  // The start value depends on channel and sub-shot, so their noise differs while the same
  // arguments give the same bytes again. Unsigned arithmetic wraps by definition, so the result is
  // the same on each platform with 32-bit unsigned.
  unsigned x = 2654435761u * static_cast<unsigned>(channel * 31 + static_cast<int>(subShot));
  for (std::size_t i = 0; i < samples; ++i) {
    x = x * 1103515245u + 12345u;
    // A ramp of 7 a sample plus noise of 0 to 255 from the top byte of x, since the low bits of
    // such a generator repeat quickly. At i = 586 with noise 10 it is 4112 % 4096 = 16.
    const unsigned v = static_cast<unsigned>((i * 7 + (x >> 24)) % 4096);
    raw[2 * i] = static_cast<char>(v & 0xff);
    raw[2 * i + 1] = static_cast<char>(v >> 8);
  }
  return raw;
}

// The shot itself has no influence on the bytes. For segment 2 of sub-shot 1, byte 10 is 130 + 142
// + 5 = 277, cut to 21.
std::string runSegmentBytes(const RunShot&, int segment, unsigned subShot) {
  std::string raw(600, '\0');
  for (std::size_t i = 0; i < raw.size(); ++i)
    raw[i] =
        static_cast<char>((i * 13 + static_cast<std::size_t>(segment) * 71 + subShot * 5) & 0xff);
  return raw;
}

// Odd sub-shots become zip archives and even ones loose files, so one run covers both forms with
// the same content. On failure the call stops at once, and sub-shots already written stay on disk.
bool writeRunShots(const std::string& root, const RunShot& s, const std::string& jlsFile,
                   std::string* error) {
  std::string jls;
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (!jlsFile.empty() && !readWholeFile(jlsFile, &jls)) return fail("cannot read " + jlsFile);
  // Channel 5 comes only together with the images of channel 4, so the channel numbers have no gap
  // up to this count.
  const int channels = jls.empty() ? 3 : 5;
  for (unsigned sub = 1; sub <= s.subShots; ++sub) {
    CParamSet shotSet;
    shotSet.AddParam("Shot", static_cast<int>(s.shot));
    shotSet.AddParam("SubShot", static_cast<int>(sub));
    shotSet.AddParam("ChannelNumber", channels);
    const std::string sp = shotSet.GetString() ? shotSet.GetString() : "";
    if (sub % 2 == 1) {
      std::string common;
      CZipShot::CreateCommonPath(&common, s.diag.c_str(), s.shot, sub);
      const std::string zipDir = root + "/" + s.media + "/" + common.substr(0, common.rfind('/'));
      if (!makeDirs(zipDir)) return fail("cannot create " + zipDir);
      CZipShot zip;
      if (zip.LocalOpenCreate(s.diag.c_str(), s.shot, sub, zipDir.c_str()) != 0)
        return fail("cannot create the zip archive in " + zipDir);
      bool ok = zip.WriteShotParam(sp.c_str(), sp.size(), 0) == 0;
      for (int ch = 1; ok && ch <= channels; ++ch) {
        if (ch == 4 && jls.empty()) continue;
        const std::string p = runParams(s, ch, sub);
        ok = zip.WriteChannelParam(ch, p.c_str(), p.size(), 0) == 0;
        // Channels 3 and 4 have no data of their own here, as the loops below write it by segment
        // or frame.
        const std::string raw = ch == 3 || ch == 4 ? "" : runChannelBytes(s, ch, sub);
        if (ok && ch == 1) ok = zip.WriteChannelData(1, bytesOf(raw), raw.size(), 0) == 0;
        if (ok && (ch == 2 || ch == 5)) {
          const std::string z = zlibOf(raw);
          ok = zip.WriteChannelZLIB(ch, bytesOf(z), z.size(), raw.size(), crcOf(raw), 0) == 0;
        }
        for (int seg = 1; ok && ch == 3 && seg <= runSegments(s, sub); ++seg) {
          const std::string r = runSegmentBytes(s, seg, sub);
          const std::string z = zlibOf(r);
          ok = zip.WriteSegmentZLIB(3, seg, bytesOf(z), z.size(), r.size(), crcOf(r), 0) == 0;
        }
        for (int f = 1; ok && ch == 4 && f <= 2; ++f)
          ok = zip.WriteFrameJPEGLS(4, f, bytesOf(jls), jls.size(), 0) == 0;
      }
      if (!ok || zip.Close() != 0) return fail("writing the zip archive failed");
      continue;
    }
    const std::string dir = root + "/" + s.media + "/" + s.diag + "/";
    // Must be built like base(), which takes a SampleShot and so cannot be called with a RunShot.
    const std::string b = s.diag + "-" + std::to_string(s.shot) + "-" + std::to_string(sub);
    const std::string chBase = dir + b + "/" + b + "-";
    bool ok = writeFile(dir + b + ".shot", sp);
    for (int ch = 1; ok && ch <= channels; ++ch) {
      if (ch == 4 && jls.empty()) continue;
      ok = writeFile(chBase + std::to_string(ch) + ".prm", runParams(s, ch, sub));
      const std::string raw = ch == 3 || ch == 4 ? "" : runChannelBytes(s, ch, sub);
      if (ok && ch == 1) ok = writeFile(chBase + "1.dat", raw);
      // The same channels are compressed as in the zip branch, here as bare zlib streams whose raw
      // length stands only in the .prm file.
      if (ok && (ch == 2 || ch == 5))
        ok = writeFile(chBase + std::to_string(ch) + ".zlib", zlibOf(raw));
      for (int seg = 1; ok && ch == 3 && seg <= runSegments(s, sub); ++seg)
        ok = writeFile(chBase + "3/" + b + "-3-" + std::to_string(seg) + ".zlib",
                       zlibOf(runSegmentBytes(s, seg, sub)));
      for (int f = 1; ok && ch == 4 && f <= 2; ++f)
        ok = writeFile(chBase + "4/" + b + "-4-" + std::to_string(f) + ".jls", jls);
    }
    if (!ok) return fail("writing the loose entry files under " + dir + " failed");
  }
  return true;
}

}  // namespace ferryd_test
