// File access for minizip over a descriptor we opened ourselves, so that the reader keeps
// the descriptor it tested for locks and the writer the temporary file it created
// exclusively, and so that every failed or short write is remembered. Internal.
#ifndef VDZ_ZIP_FILE_IO_H
#define VDZ_ZIP_FILE_IO_H

#include <cstdint>
#include <cstdio>
#include <vector>

#include <minizip/ioapi.h>

namespace vdz::archive {

struct ZipFileIO {
  int fd = -1;           // ours until minizip opens the stream
  FILE* file = nullptr;  // the stream minizip writes (writing only)
  bool write = false;
  bool failed = false;  // some write, seek, flush or close failed: the file is unusable
  std::uint64_t written = 0;
  zlib_filefunc64_def funcs{};

  // Reading: minizip's many small seeks and reads of the directory (one of each per
  // entry) are served from one buffered window of the file; large reads go straight into
  // the caller's memory. Positioned reads, so a seek costs nothing.
  int readFd = -1;  // the descriptor minizip reads (adopted from fd)
  std::uint64_t position = 0;
  std::uint64_t fileSize = 0;
  std::vector<char> window;  // bytes from windowStart on
  std::uint64_t windowStart = 0;
  std::size_t windowLength = 0;
  bool readError = false;
};

// Prepares io over fd (reading or writing); minizip's open call adopts the descriptor.
void initZipFileIO(ZipFileIO* io, int fd, bool write);

// Positioned reads of fd from offset at until n bytes, the end of the file or an error: the
// count read, -1 on an error.
long long readFileAt(int fd, char* dst, std::size_t n, std::uint64_t at);

// n bytes of the file being read from offset at, in one positioned read past minizip (for
// entries read as stored); the count read, -1 when reading failed or none is open.
long long readZipAt(ZipFileIO* io, char* dst, std::size_t n, std::uint64_t at);

// Closes the descriptor when minizip never adopted it.
void dropZipFileIO(ZipFileIO* io);

// Test hook: writes through any ZipFileIO fail once this many bytes have been written by
// it (the bytes up to the limit still reach the file); a negative value turns it off.
void setZipWriteFailureAfter(long long bytes);

}  // namespace vdz::archive

#endif
