// make_sample_shot write MOUNT [JLSDIR] [options]   writes the sample shot, prints its manifest
// make_sample_shot read MOUNT [options]             reads it back, prints the same manifest
// options: --diag NAME (Magnetics)  --shot N (99)  --media NAME (m01)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sample_shot.h"

// Writes the sample shot or reads it back, as the first argument says, and prints a manifest, so
// that the output of the two runs can be compared as text. The arguments fill one SampleShot that
// goes to either call, and the manifest reaches stdout only when the call succeeds. The exit code
// is 2 for bad arguments and 1 for a failed write or read.
int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "write") != 0 && std::strcmp(argv[1], "read") != 0)) {
    std::fprintf(stderr,
                 "usage: %s write MOUNT [JLSDIR] [--diag NAME] [--shot N] [--media NAME]\n"
                 "       %s read MOUNT [--diag NAME] [--shot N] [--media NAME]\n",
                 argv[0], argv[0]);
    return 2;
  }
  vdz_sample::SampleShot shot;
  shot.mount = argv[2];
  shot.jlsDir = VDZ_SAMPLE_JLS_DIR;
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    // An option given last, with no value after it, falls through to the unknown-option branch and
    // ends with code 2.
    if ((a == "--diag" || a == "--shot" || a == "--media") && i + 1 < argc) {
      const char* v = argv[++i];
      if (a == "--diag") shot.diag = v;
      if (a == "--media") shot.media = v;
      if (a == "--shot") shot.shot = static_cast<unsigned int>(std::strtoul(v, nullptr, 10));
    } else if (a.rfind("--", 0) != 0) {
      shot.jlsDir = a;
    } else {
      std::fprintf(stderr, "make_sample_shot: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  std::vector<vdz_sample::ManifestRow> rows;
  std::string error;
  int rc = std::strcmp(argv[1], "write") == 0 ? vdz_sample::writeSampleShot(shot, &rows, &error)
                                              : vdz_sample::readSampleShot(shot, &rows, &error);
  if (rc != 0) {
    std::fprintf(stderr, "make_sample_shot: %s\n", error.c_str());
    return 1;
  }
  std::fputs(vdz_sample::formatManifest(rows).c_str(), stdout);
  return 0;
}
