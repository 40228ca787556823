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

bool makeDirs(const std::string& path) {
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool writeFile(const std::string& path, const std::string& bytes) {
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && !makeDirs(path.substr(0, slash))) return false;
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string zlibOf(const std::string& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string z(size, '\0');
  compress2(reinterpret_cast<Bytef*>(&z[0]), &size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 6);
  z.resize(size);
  return z;
}

unsigned crcOf(const std::string& raw) {
  return static_cast<unsigned>(
      crc32(0, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uInt>(raw.size())));
}

const unsigned char* bytesOf(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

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

std::string base(const SampleShot& s, unsigned sub) {
  return s.diag + "-" + std::to_string(s.shot) + "-" + std::to_string(sub);
}

}  // namespace

std::string paramValue(const std::string& params, const char* name) {
  CParamSet set;
  set.PutString(params.c_str());
  char* value = nullptr;
  if (!set.GetParam(name, &value) || !value) return "";
  std::string text(value);
  delete[] value;
  return text;
}

std::string sampleChannelBytes(int channel, unsigned subShot) {
  const std::size_t samples = channel == 1 ? 1000 : 2000;
  std::string raw(samples * 2, '\0');
  for (std::size_t i = 0; i < samples; ++i) {
    const unsigned v = static_cast<unsigned>((i * (channel + 3) + subShot * 17) % 4096);
    raw[2 * i] = static_cast<char>(v & 0xff);
    raw[2 * i + 1] = static_cast<char>(v >> 8);
  }
  return raw;
}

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
  if (!jlsFile.empty()) {
    std::ifstream in(jlsFile, std::ios::binary);
    if (!in) return fail("cannot read " + jlsFile);
    std::stringstream all;
    all << in.rdbuf();
    jls = all.str();
  }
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
    const std::string p1 = channelParams(1, 1, static_cast<long>(sampleChannelBytes(1, 1).size()));
    const std::string p2 = channelParams(2, 1, static_cast<long>(sampleChannelBytes(2, 1).size()));
    const std::string p3 = channelParams(3, 1, segmentedLength, "SegSize", "300");
    const std::string c1 = sampleChannelBytes(1, 1);
    const std::string c2 = sampleChannelBytes(2, 1);
    const std::string z2 = zlibOf(c2);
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
    if (!ok || zip.Close() != 0) return fail("writing the zip archive failed");
  }

  // Sub-shot 2: loose entry files at <root>/<media>/<diag>/<entry name>.
  const std::string dir = root + "/" + s.media + "/" + s.diag + "/";
  const std::string b = base(s, 2);
  const std::string chBase = dir + b + "/" + b + "-";
  bool ok = writeFile(dir + b + ".shot", shotParams(s, 2, images));
  ok = ok && writeFile(chBase + "1.prm", channelParams(1, 2, static_cast<long>(sampleChannelBytes(1, 2).size())));
  ok = ok && writeFile(chBase + "2.prm", channelParams(2, 2, static_cast<long>(sampleChannelBytes(2, 2).size())));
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

}  // namespace ferryd_test
