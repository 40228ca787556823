// State of a CZipShot that its header does not show. Internal.
#ifndef VDZ_CZIPSHOT_IMPL_H
#define VDZ_CZIPSHOT_IMPL_H

// minizip before CZipShot.h, whose stand-in for zip_fileinfo gives way to minizip's own.
#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <string>
#include <unordered_map>

#include "CZipShot.h"
#include "ZipFileIO.h"

namespace vdz::archive {

// What the central directory says of one entry. (Outside CZipShot, so that no template
// instance over it is named like one of the class's exported members.)
struct EntryPlace {
  unz64_file_pos pos;
  unsigned long long compressed;
  unsigned long long uncompressed;
  unsigned long method;
  unsigned long flag;
};

// Runs f, turning any exception (an allocation failing inside the standard library) into
// -999, which is also kept as the last error: nothing escapes an exported call.
template <class F>
int guarded(int* lastError, F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    *lastError = -999;
    return -999;
  }
}

}  // namespace vdz::archive

struct CZipShot::Impl {
  vdz::archive::ZipFileIO writeIO;
  vdz::archive::ZipFileIO readIO;
  std::string tmpPath;       // the file being written, renamed onto the zip path at the end
  bool writeFailed = false;  // a write inside an entry failed: the archive is incomplete
  // Entry name (exact bytes) -> its place in the central directory, first of duplicates.
  std::unordered_map<std::string, vdz::archive::EntryPlace> entries;
  // The creation time as zip date fields, the default date of written entries.
  tm_zip createDate{};
  unsigned long long zipSize = 0;
};

// One entry opened for reading: the bytes a read delivers and what the entry says of itself.
struct CZipShot::Entry {
  unsigned long long size = 0;
  unsigned long long uncompressed = 0;
  unsigned long method = 0;
  bool raw = false;  // the bytes as stored
};

#endif
