/*
 * Builds a small shot archive from computed waveforms and two JPEG-LS images, and reads it back
 * through CZipShot. The writer makes its manifest rows from the data in memory, the reader from
 * what it decodes, and both use row(), so the manifests agree when names, kinds and decoded bytes
 * agree. Both go through sub-shots, channels and items in ascending order, which keeps the rows
 * comparable. The mount point is set before an archive is opened for reading.
 */
#include "sample_shot.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cmath>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "CArcData.h"
#include "CParamSet.h"
#include "CZipShot.h"

namespace vdz_sample {
namespace {

using Bytes = std::string;

const unsigned char* U(const void* p) { return static_cast<const unsigned char*>(p); }

// Takes the bytes in pairs, low byte first, as signed values: ff ff counts as -1 and 00 01 as 256.
// A last odd byte is left out, and empty data gives 0.
long long sum16(const Bytes& b) {
  long long sum = 0;
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
    sum += static_cast<short>(static_cast<unsigned char>(b[i]) |
                              (static_cast<unsigned char>(b[i + 1]) << 8));
  }
  return sum;
}

// Size and CRC describe the bytes passed in, so callers hand over decoded data, or for kind 2 the
// image still encoded. Kind 2 gets no sum because compressed bytes are not samples.
ManifestRow row(unsigned int sub, const std::string& entry, int kind, const Bytes& data) {
  ManifestRow r;
  r.subShot = sub;
  r.entry = entry;
  r.kind = kind;
  r.rawSize = data.size();
  r.crc = static_cast<unsigned int>(
      crc32_z(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), data.size()));
  r.sum16 = kind == 2 ? 0 : sum16(data);
  return r;
}

unsigned int crcOf(const Bytes& b) {
  return static_cast<unsigned int>(crc32_z(crc32(0, Z_NULL, 0), U(b.data()), b.size()));
}

// Creates every prefix that ends before a slash, then the path itself: /a/b gives /a and /a/b. The
// results of mkdir are ignored because a folder may already exist; one that could not be made
// shows up when a file in it is opened.
void makeDirs(const std::string& path) {
  std::string cur;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || (path[i] == '/' && i > 0)) ::mkdir(path.substr(0, i).c_str(), 0777);
  }
}

// The path needs a slash, since what stands before the last one is created as folders.
bool writeFile(const std::string& path, const Bytes& data) {
  makeDirs(path.substr(0, path.rfind('/')));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

bool readFile(const std::string& path, Bytes* data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *data = ss.str();
  return true;
}

// INT16 samples of a damped sine, little-endian.
Bytes int16Samples(std::size_t n, double freq, double phase) {
  Bytes out(2 * n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    // The envelope falls from 12000 to about 12000 * exp(-0.5) = 7278, so a sample fits into a
    // short. With phase 1.0 the first sample is 12000 * sin(1) = 10098, or 0x2772, stored as 72
    // 27.
    double v = 12000.0 * std::exp(-static_cast<double>(i) / (2.0 * n)) *
               std::sin(freq * static_cast<double>(i) + phase);
    auto s = static_cast<unsigned short>(static_cast<short>(std::lround(v)));
    out[2 * i] = static_cast<char>(s & 0xff);
    out[2 * i + 1] = static_cast<char>(s >> 8);
  }
  return out;
}

// Puts 512 bytes before the samples: the raw length in the first 8, low byte first, then zeros.
// For 2400 bytes (0x960) the header starts 60 09.
Bytes dioFile(const Bytes& raw) {
  Bytes out(512, '\0');
  unsigned long long n = raw.size();
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((n >> (8 * i)) & 0xff);
  return out + raw;
}

// Copies the text, so it outlives the set; a null string becomes an empty one.
std::string paramText(CParamSet* p) {
  p->ReleaseString();
  const char* s = p->GetString();
  return s != nullptr ? s : "";
}

// Channel parameters: the self-describing ones and the resolution a reader asks for.
std::string channelParams(CArcData* ch, int bits) {
  CParamSet* p = ch->createParameters();
  p->setName("Magnetics");
  // The caller must have put its samples, segments or frames into the channel by now.
  // readSampleShot asks for DataLength(byte), Segments and SampledFrame, and no other line here
  // adds them.
  ch->addSelfParameters();
  p->AddParam("Resolution(bit)", bits);
  return paramText(p);
}

// The channel count must equal the number of channels written, because readSampleShot loops from 1
// to the stored ChannelNumber.
std::string shotParams(const SampleShot& s, unsigned int sub, int channels) {
  CParamSet p;
  p.setName(s.diag.c_str());
  p.AddParam("ShotNumber", static_cast<int>(s.shot));
  p.AddParam("SubShotNumber", static_cast<int>(sub));
  p.AddParam("ChannelNumber", channels);
  // What a recorder writes of its shot: the acquisition time (a fixed one, in UTC, so that
  // every run prints the same), the management version and the operator's comment.
  tm when{};
  const time_t at = 1734603630;  // Thu 19 Dec 2024 10:20:30 UTC
  gmtime_r(&at, &when);
  p.AddParamTime("AcquisitionDate", &when);
  p.AddParam("ManagementVersion", "3.2");
  p.AddParam("Comment", "sample shot of the test transfer server");
  p.AddParam("SN_Serial", "MAG-0099");
  return paramText(&p);
}

int failWith(std::string* error, const std::string& what) {
  if (error != nullptr) *error = what;
  return -1;
}

}  // namespace

std::string sampleZipPath(const SampleShot& s) {
  std::string common;
  CZipShot::CreateCommonPath(&common, s.diag.c_str(), s.shot, 1);
  return s.mount + "/" + s.media + "/" + common;
}

// Rows are appended while entries are produced, so after a failure the list can describe an
// incomplete archive. Use it only with a result of 0.
int writeSampleShot(const SampleShot& s, std::vector<ManifestRow>* rows, std::string* error) {
  rows->clear();
  CZipShot::setMountPoint(s.mount.c_str());
  const std::string zip = sampleZipPath(s);
  makeDirs(zip.substr(0, zip.rfind('/')));
  Bytes jls[2];
  // Both images are read before the archive is created, so a wrong jlsDir leaves no half-written
  // zip.
  if (!readFile(s.jlsDir + "/t8nde0.jls", &jls[0]) ||
      !readFile(s.jlsDir + "/t8nde3.jls", &jls[1])) {
    return failWith(error, "cannot read the JPEG-LS images in " + s.jlsDir);
  }

  // Sub-shot 1: one zip archive.
  CZipShot w;
  if (w.LocalOpenCreate(s.diag.c_str(), s.shot, 1, zip.substr(0, zip.rfind('/')).c_str()) != 0) {
    return failWith(error, "cannot create " + zip);
  }
  int rc = 0;
  std::string text = shotParams(s, 1, 4);
  rc |= w.WriteShotParam(text.data(), text.size(), 0);

  const Bytes ch1 = int16Samples(4096, 0.05, 0.0);
  CArcData c1;
  c1.setChannelNumber(1);
  CArcSamples* s1 = c1.createArcSamples();
  rc |= s1->setAndZLIBCompress("INT16", ch1.size(), ch1.data());
  rc |= w.WriteChannelZLIB(1, s1->getData(), s1->getCompLen(), s1->getDataLen(), s1->getCRC32(), 0);
  text = channelParams(&c1, 16);
  rc |= w.WriteChannelParam(1, text.data(), text.size(), 0);
  // The reader picks the zlib name only for kind 1, so this zip entry of kind 3 is listed under
  // its data name although the samples went in compressed.
  rows->push_back(row(1, w.channelDataName(1), 3, ch1));

  const Bytes ch2 = int16Samples(3000, 0.013, 1.0);
  CArcData c2;
  c2.setChannelNumber(2);
  c2.createArcSamples()->setAll("INT16", "NONE", false, ch2.size(), 0, ch2.data(), crcOf(ch2));
  // Raw bytes are handed over here, yet the row below expects kind 3, so the reader has to inflate
  // this entry like that of channel 1.
  rc |= w.WriteChannelData(2, U(ch2.data()), ch2.size(), 0);
  text = channelParams(&c2, 16);
  rc |= w.WriteChannelParam(2, text.data(), text.size(), 0);
  rows->push_back(row(1, w.channelDataName(2), 3, ch2));

  CArcData c3;
  c3.setChannelNumber(3);
  CSegSamplesSet* segs = c3.createSegSamplesSet();
  segs->setAll("INT16", 1000);
  Bytes segData[3];
  for (int i = 1; i <= 3; ++i) {
    segData[i - 1] = int16Samples(1000, 0.02 * i, 0.5 * i);
    CSegSamples* seg = segs->createSegSamples();
    rc |= seg->setAndCompress(i, 1000, "INT16", segData[i - 1].size(), segData[i - 1].data());
    rc |= w.WriteSegmentZLIB(3, i, seg->getData(), seg->getCompLen(), seg->getDataLen(),
                             seg->getCRC32(), 0);
    rows->push_back(row(1, w.segmentDataName(3, i), 3, segData[i - 1]));
  }
  text = channelParams(&c3, 16);
  rc |= w.WriteChannelParam(3, text.data(), text.size(), 0);

  CArcData c4;
  c4.setChannelNumber(4);
  CFrameSet* frames = c4.createFrameSet();
  frames->setAll("GRAY8", 128, 128);
  for (int i = 1; i <= 2; ++i) {
    CFrame* f = frames->createFrame();
    const Bytes& img = jls[i - 1];
    // The image files are stored as they are, without decoding. 128 * 128 = 16384 is the size of
    // the 8-bit pixels, while the row below records the length of the encoded file.
    f->setAll(i, 128, 128, "GRAY8", "JPEG-LS", true, 128 * 128, img.size(), img.data(), 0);
    rc |= w.WriteFrameJPEGLS(4, i, f->getData(), f->getCompLen(), 0);
    rows->push_back(row(1, w.frameImageName(4, i), 2, img));
  }
  text = channelParams(&c4, 8);
  rc |= w.WriteChannelParam(4, text.data(), text.size(), 0);
  // Close is reached only when every write returned 0, and its own result counts as well.
  if (rc != 0 || w.Close() != 0) return failWith(error, "cannot write " + zip);

  // Sub-shot 2: loose entry files under media/diagnostic.
  CZipShot names;
  names.OpenForRead(s.media.c_str(), s.diag.c_str(), s.shot, 2);  // no zip: names only
  const std::string loose = s.mount + "/" + s.media + "/" + s.diag + "/";
  bool ok = writeFile(loose + names.shotParamName(), shotParams(s, 2, 3));

  const Bytes l1 = int16Samples(2048, 0.07, 0.2);
  CArcData d1;
  d1.setChannelNumber(1);
  CArcSamples* t1 = d1.createArcSamples();
  t1->setAndZLIBCompress("INT16", l1.size(), l1.data());
  ok = ok && writeFile(loose + names.channelZlibName(1),
                       Bytes(reinterpret_cast<const char*>(t1->getData()), t1->getCompLen()));
  ok = ok && writeFile(loose + names.channelParamName(1), channelParams(&d1, 16));
  rows->push_back(row(2, names.channelZlibName(1), 1, l1));

  const Bytes l2 = int16Samples(1500, 0.03, 0.4);
  CArcData d2;
  d2.setChannelNumber(2);
  d2.createArcSamples()->setAll("INT16", "NONE", false, l2.size(), 0, l2.data(), crcOf(l2));
  ok = ok && writeFile(loose + names.channelDataName(2), l2);
  ok = ok && writeFile(loose + names.channelParamName(2), channelParams(&d2, 16));
  rows->push_back(row(2, names.channelDataName(2), 0, l2));

  const Bytes l3 = int16Samples(1200, 0.09, 0.6);
  CArcData d3;
  d3.setChannelNumber(3);
  d3.createArcSamples()->setAll("INT16", "NONE", false, l3.size(), 0, l3.data(), crcOf(l3));
  std::string dio = loose + names.channelDataName(3);
  // Swaps the last four characters, so the data name has to end in an extension of that length.
  dio.replace(dio.size() - 4, 4, ".dio");
  ok = ok && writeFile(dio, dioFile(l3));
  ok = ok && writeFile(loose + names.channelParamName(3), channelParams(&d3, 16));
  // Listed as plain data: 2400 bytes without the 512 of the header, under the data name and not
  // the .dio name. The manifests match only if the reader gets the samples with the header taken
  // off.
  rows->push_back(row(2, names.channelDataName(3), 0, l3));
  if (!ok) return failWith(error, "cannot write the loose files under " + loose);
  return 0;
}

int readSampleShot(const SampleShot& s, std::vector<ManifestRow>* rows, std::string* error) {
  rows->clear();
  CZipShot::setMountPoint(s.mount.c_str());
  for (unsigned int sub : {1u, 2u}) {
    CZipShot r;
    int open = r.OpenForRead(s.media.c_str(), s.diag.c_str(), s.shot, sub);
    // Sub-shot 1 must open as a zip and sub-shot 2 must not, so a result of 0 for sub-shot 2 is an
    // error too. After the expected failure r still serves the loose files.
    if ((sub == 1) != (open == 0)) {
      return failWith(error, "sub-shot " + std::to_string(sub) + ": unexpected open result");
    }
    std::unique_ptr<CParamSet> shot(r.GetShotParam());
    int channels = 0;
    if (!shot || !shot->GetParam("ChannelNumber", &channels)) {
      return failWith(error, "sub-shot " + std::to_string(sub) + ": no shot parameters");
    }
    for (int ch = 1; ch <= channels; ++ch) {
      std::unique_ptr<CParamSet> p(r.GetChannelParam(ch));
      if (!p) return failWith(error, "channel " + std::to_string(ch) + ": no parameters");
      int frames = 0, segments = 0;
      unsigned long dataLen = 0;
      p->GetParam("SampledFrame", &frames);
      p->GetParam("Segments", &segments);
      p->GetParam("DataLength(byte)", &dataLen);
      // Channel 4 gives 2 items, channel 3 gives 3, and a channel with neither frames nor segments
      // counts as one.
      const int items = frames > 0 ? frames : segments > 0 ? segments : 1;
      for (int n = 1; n <= items; ++n) {
        std::string* data = nullptr;
        int kind = -1;
        unsigned long rawSize = 0;
        int rc;
        std::string entry;
        if (frames > 0) {
          rc = r.GetFrameDataWithRAW(ch, n, &data, &kind, &rawSize);
          entry = kind == 2 ? r.frameImageName(ch, n) : r.frameDataName(ch, n);
        } else if (segments > 0) {
          rc = r.GetSegmentDataWithRAW(ch, n, &data, &kind, &rawSize);
          entry = r.segmentDataName(ch, n);
        } else {
          rc = r.GetChannelDataWithRAW(ch, &data, &kind, &rawSize);
          entry = kind == 1 ? r.channelZlibName(ch) : r.channelDataName(ch);
        }
        // Takes ownership before rc is checked, so the string is freed on the early return as
        // well.
        std::unique_ptr<std::string> hold(data);
        if (rc != 0) return failWith(error, entry + ": read failed with " + std::to_string(rc));
        Bytes decoded;
        if (kind == 3 || kind == 1) {
          // Zip entries report their raw size; loose zlib files take the parameters'.
          unsigned long cap = kind == 3 ? rawSize : dataLen;
          // Both decoders write through a pointer, so the buffer needs its full size first. n3 and
          // n1 go in as the room available and come back as the decoded length for the resize
          // below.
          decoded.assign(cap, '\0');
          long n3 = static_cast<long>(cap);
          uLongf n1 = cap;
          int drc = kind == 3 ? CZipShot::ungz_l(&decoded[0], &n3, data->data(),
                                                 static_cast<long>(data->size()))
                              : uncompress(reinterpret_cast<Bytef*>(&decoded[0]), &n1,
                                           U(data->data()), data->size());
          if (drc != 0) return failWith(error, entry + ": cannot decode");
          decoded.resize(kind == 3 ? static_cast<std::size_t>(n3) : n1);
        } else {
          // Raw samples of kind 0 need no decoding, and images of kind 2 are compared in their
          // encoded form.
          decoded = *data;
        }
        rows->push_back(row(sub, entry, kind, decoded));
      }
    }
  }
  return 0;
}

std::string formatManifest(const std::vector<ManifestRow>& rows) {
  std::string out;
  char line[64];
  for (const ManifestRow& r : rows) {
    // The largest values take 6 + 11 + 5 + 20 + 5 + 8 = 55 characters, which fits. The entry name
    // has no such bound and is joined as a string.
    std::snprintf(line, sizeof line, " kind=%d raw=%lu crc=%08x", r.kind, r.rawSize, r.crc);
    out += std::to_string(r.subShot) + " " + r.entry + line;
    if (r.kind != 2) out += " sum16=" + std::to_string(r.sum16);
    out += "\n";
  }
  return out;
}

}  // namespace vdz_sample
