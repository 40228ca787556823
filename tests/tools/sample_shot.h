// The sample shot: a small shot archive of every stored form, written under a mount point
// folder, with a manifest of what each channel item holds, and a reader that reads the
// archive back through CZipShot and produces the same manifest.
//
// Layout (by default diagnostic Magnetics, media m01, shot 99):
//   sub-shot 1, zip:  channel 1 zlib samples, channel 2 deflated samples, channel 3 three
//                     zlib segments, channel 4 two JPEG-LS frames (stored)
//   sub-shot 2, loose files: channel 1 ".zlib", channel 2 ".dat", channel 3 DIO
#ifndef VDZ_TESTS_SAMPLE_SHOT_H
#define VDZ_TESTS_SAMPLE_SHOT_H

#include <string>
#include <vector>

namespace vdz_sample {

struct ManifestRow {
  unsigned int subShot = 0;
  std::string entry;          // entry name in the archive (or loose entry name)
  int kind = 0;               // stored-data kind as the readers by kind report it
  unsigned long rawSize = 0;  // length of the decoded data (image bytes for kind 2)
  unsigned int crc = 0;       // CRC-32 of the decoded data
  long long sum16 = 0;        // sum of the decoded data as little-endian int16 samples
};

struct SampleShot {
  std::string mount;   // mount-point folder (created when missing)
  std::string jlsDir;  // folder holding t8nde0.jls and t8nde3.jls
  std::string media = "m01";
  std::string diag = "Magnetics";
  unsigned int shot = 99;
};

// Writes both sub-shots; 0, or -1 with a message in *error.
int writeSampleShot(const SampleShot& s, std::vector<ManifestRow>* rows, std::string* error);
// Reads both sub-shots back through CZipShot (decoding by kind); 0 or -1.
int readSampleShot(const SampleShot& s, std::vector<ManifestRow>* rows, std::string* error);
// One line a row: "<sub> <entry> kind=<k> raw=<n> crc=<8 hex digits>", followed by
// " sum16=<sum>" for sample data (every kind but 2).
std::string formatManifest(const std::vector<ManifestRow>& rows);
// Path of the zip archive of sub-shot 1.
std::string sampleZipPath(const SampleShot& s);

}  // namespace vdz_sample

#endif
