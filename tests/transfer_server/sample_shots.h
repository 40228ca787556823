// Small shot archives for the transfer server's tests and the demo.
//
// One diagnostic, one shot, two sub-shots under root/<media>: sub-shot 1 as a zip archive,
// sub-shot 2 as loose entry files of the same layout. Channels:
//   1  plain 16-bit samples       (zip: deflated entry, "GZIP"; loose: .dat, stored)
//   2  zlib-compressed samples    (zip: zlib entry, "GZIP";    loose: .zlib, "ZLIB")
//   3  three zlib segments        (segment entries in both forms)
//   4  two JPEG-LS frames         (when a .jls file is given)
#ifndef FERRYD_SAMPLE_SHOTS_H
#define FERRYD_SAMPLE_SHOTS_H

#include <string>

namespace ferryd_test {

struct SampleShot {
  std::string media = "vol1";
  std::string diag = "Magnetics";
  unsigned shot = 99;
};

// Writes both sub-shots; jlsFile may be empty (no image channel). False with a reason.
bool writeSampleShots(const std::string& root, const SampleShot& shot,
                      const std::string& jlsFile, std::string* error);

// The raw bytes of channel 1 or 2 of a sub-shot, and of one segment of channel 3.
std::string sampleChannelBytes(int channel, unsigned subShot);
std::string sampleSegmentBytes(int segment, unsigned subShot);
constexpr int kSampleSegments = 3;

// The value text of one parameter of a parameter text, "" when absent.
std::string paramValue(const std::string& params, const char* name);

}  // namespace ferryd_test

#endif
