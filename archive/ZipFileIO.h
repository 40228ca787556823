// File access for minizip over a descriptor we opened ourselves, so that the reader keeps
// the descriptor it tested for locks and the writer the temporary file it created
// exclusively, and so that every failed or short write is remembered. Internal.
#ifndef VDZ_ZIP_FILE_IO_H
#define VDZ_ZIP_FILE_IO_H

#include <cstdint>
#include <cstdio>

#include <ioapi.h>

namespace vdz::archive {

struct ZipFileIO {
  int fd = -1;            // ours until minizip opens the stream
  FILE* file = nullptr;   // the stream minizip works on
  bool write = false;
  bool failed = false;    // some write, seek, flush or close failed: the file is unusable
  std::uint64_t written = 0;
  zlib_filefunc64_def funcs{};
};

// Prepares io over fd (reading or writing); minizip's open call adopts the descriptor.
void initZipFileIO(ZipFileIO* io, int fd, bool write);

// Closes the descriptor when minizip never adopted it.
void dropZipFileIO(ZipFileIO* io);

// Test hook: writes through any ZipFileIO fail once this many bytes have been written by
// it (the bytes up to the limit still reach the file); a negative value turns it off.
void setZipWriteFailureAfter(long long bytes);

}  // namespace vdz::archive

#endif
