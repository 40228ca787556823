#include "ZipFileIO.h"

#include <unistd.h>

#include <atomic>

namespace vdz::archive {
namespace {

std::atomic<long long> g_failAfter{-1};

voidpf ioOpen(voidpf opaque, const void* /*filename*/, int /*mode*/) {
  auto* io = static_cast<ZipFileIO*>(opaque);
  if (io->fd < 0 || io->file != nullptr) return nullptr;
  FILE* f = fdopen(io->fd, io->write ? "w+b" : "rb");
  if (f == nullptr) return nullptr;
  io->fd = -1;
  io->file = f;
  return f;
}

uLong ioRead(voidpf /*opaque*/, voidpf stream, void* buf, uLong size) {
  return static_cast<uLong>(std::fread(buf, 1, size, static_cast<FILE*>(stream)));
}

// A failed write is remembered and reported as done: the archive is discarded anyway,
// and minizip's own error paths do not always free what they hold.
uLong ioWrite(voidpf opaque, voidpf stream, const void* buf, uLong size) {
  auto* io = static_cast<ZipFileIO*>(opaque);
  if (io->failed) return size;
  uLong want = size;
  long long limit = g_failAfter.load(std::memory_order_relaxed);
  if (limit >= 0 && io->written + size > static_cast<unsigned long long>(limit)) {
    want = io->written >= static_cast<unsigned long long>(limit)
               ? 0
               : static_cast<uLong>(static_cast<unsigned long long>(limit) - io->written);
  }
  uLong n = want == 0 ? 0 : static_cast<uLong>(std::fwrite(buf, 1, want, static_cast<FILE*>(stream)));
  io->written += n;
  if (n != size) io->failed = true;
  return size;
}

ZPOS64_T ioTell(voidpf /*opaque*/, voidpf stream) {
  off_t pos = ftello(static_cast<FILE*>(stream));
  return pos < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(pos);
}

long ioSeek(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin) {
  int whence;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_CUR: whence = SEEK_CUR; break;
    case ZLIB_FILEFUNC_SEEK_END: whence = SEEK_END; break;
    case ZLIB_FILEFUNC_SEEK_SET: whence = SEEK_SET; break;
    default: return -1;
  }
  if (offset > static_cast<ZPOS64_T>(INT64_MAX)) return -1;
  auto* io = static_cast<ZipFileIO*>(opaque);
  if (fseeko(static_cast<FILE*>(stream), static_cast<off_t>(offset), whence) != 0) {
    if (!io->write) return -1;
    io->failed = true;
  }
  return 0;
}

int ioClose(voidpf opaque, voidpf stream) {
  auto* io = static_cast<ZipFileIO*>(opaque);
  FILE* f = static_cast<FILE*>(stream);
  // A full disk may show only when the data reach it: the archive counts as written once
  // they did.
  if (io->write && !io->failed && (std::fflush(f) != 0 || ::fsync(fileno(f)) != 0)) {
    io->failed = true;
  }
  int rc = std::fclose(f);
  io->file = nullptr;
  if (rc != 0 && io->write) io->failed = true;
  return rc;
}

int ioError(voidpf /*opaque*/, voidpf stream) { return std::ferror(static_cast<FILE*>(stream)); }

}  // namespace

void initZipFileIO(ZipFileIO* io, int fd, bool write) {
  io->fd = fd;
  io->file = nullptr;
  io->write = write;
  io->failed = false;
  io->written = 0;
  io->funcs.zopen64_file = ioOpen;
  io->funcs.zread_file = ioRead;
  io->funcs.zwrite_file = ioWrite;
  io->funcs.ztell64_file = ioTell;
  io->funcs.zseek64_file = ioSeek;
  io->funcs.zclose_file = ioClose;
  io->funcs.zerror_file = ioError;
  io->funcs.opaque = io;
}

void dropZipFileIO(ZipFileIO* io) {
  if (io->fd >= 0) {
    ::close(io->fd);
    io->fd = -1;
  }
}

void setZipWriteFailureAfter(long long bytes) { g_failAfter.store(bytes); }

}  // namespace vdz::archive
