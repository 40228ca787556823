// make_sample_shot write MOUNT [JLSDIR]   writes the sample shot and prints its manifest
// make_sample_shot read MOUNT             reads it back and prints the same manifest
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sample_shot.h"

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "write") != 0 && std::strcmp(argv[1], "read") != 0)) {
    std::fprintf(stderr, "usage: %s write MOUNT [JLSDIR] | read MOUNT\n", argv[0]);
    return 2;
  }
  vdz_sample::SampleShot shot;
  shot.mount = argv[2];
  shot.jlsDir = argc > 3 ? argv[3] : VDZ_SAMPLE_JLS_DIR;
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
