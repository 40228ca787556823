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
bool writeSampleShots(const std::string& root, const SampleShot& shot, const std::string& jlsFile,
                      std::string* error);

// The raw bytes of channel 1 or 2 of a sub-shot, and of one segment of channel 3.
std::string sampleChannelBytes(int channel, unsigned subShot);
std::string sampleSegmentBytes(int segment, unsigned subShot);
constexpr int kSampleSegments = 3;

// A shot of several sub-shots for the channel pool's tests: odd sub-shots as zip archives,
// even ones as loose entry files, the last one shorter than the others. Every channel's
// parameters count its samples (or frames) over the sub-shots up to their own. Channels:
//   1  plain 16-bit samples, `samples` per sub-shot (the last: three fifths of them)
//   2  zlib-compressed samples, the same counts
//   3  segments of 300 samples, 3 per sub-shot (the last: 2)
//   4  JPEG-LS frames, 2 per sub-shot (when a .jls file is given)
//   5  zlib-compressed samples on an internal 5 us clock with 100 pre-samples
struct RunShot {
  std::string media = "vol1";
  std::string diag = "Probe";
  unsigned shot = 4711;
  unsigned subShots = 3;
  long samples = 1000;
};
bool writeRunShots(const std::string& root, const RunShot& shot, const std::string& jlsFile,
                   std::string* error);
// The raw bytes the run shot holds: a channel of a sub-shot, one segment of channel 3.
std::string runChannelBytes(const RunShot& shot, int channel, unsigned subShot);
std::string runSegmentBytes(const RunShot& shot, int segment, unsigned subShot);
int runSegments(const RunShot& shot, unsigned subShot);
constexpr int kRunFrameBytes = 256 * 256 * 2;

// The value text of one parameter of a parameter text, "" when absent.
std::string paramValue(const std::string& params, const char* name);

}  // namespace ferryd_test

#endif
