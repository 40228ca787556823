/*
 * Gives minizip its file callbacks over a descriptor that is already open. initZipFileIO fills the
 * callback table and stores the descriptor, ioOpen moves it into readFd or a stdio stream, and
 * ioClose closes it there; dropZipFileIO closes it only if no open took it. Reads keep their own
 * position and go through a cached window, while writes go through stdio. A write failure is kept
 * in the failed flag instead of being returned, so that flag tells whether the archive is good.
 */
#include "ZipFileIO.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace vdz::archive {
namespace {

// Byte count after which writes fail on purpose; negative means no limit. The setting is
// process-wide, but each archive compares its own written total with it.
std::atomic<long long> g_failAfter{-1};

// Reads of at least this many bytes bypass the window; it holds this many after a miss.
constexpr std::size_t kWindow = 64 * 1024;

// Each round copies from the window, reads a large remainder straight into buf, or refills the
// window and goes round again. A short count means the end of the file or an error, and only the
// error sets readError.
uLong readWindowed(ZipFileIO* io, void* buf, uLong size) {
  char* out = static_cast<char*>(buf);
  uLong done = 0;
  while (done < size && io->position < io->fileSize) {
    const std::uint64_t pos = io->position;
    if (pos >= io->windowStart && pos < io->windowStart + io->windowLength) {
      std::size_t at = static_cast<std::size_t>(pos - io->windowStart);
      std::size_t n = std::min<std::size_t>(io->windowLength - at, size - done);
      std::memcpy(out + done, io->window.data() + at, n);
      done += static_cast<uLong>(n);
      io->position += n;
      continue;
    }
    const std::size_t want = size - done;
    // The test is on what remains, not on size: of 100000 bytes wanted with 20000 in the window,
    // 20000 are copied and the other 80000 bypass it.
    if (want >= kWindow) {
      long long r = readFileAt(io->readFd, out + done, want, pos);
      if (r < 0) io->readError = true;
      if (r <= 0) break;
      done += static_cast<uLong>(r);
      io->position += static_cast<std::uint64_t>(r);
      continue;
    }
    // Near the end the window ends with the file: the directory and its end record are
    // read there, often backwards.
    std::uint64_t start = pos;
    // In a file of 100000 bytes a miss at 99000 loads from 34464 to the end, so later reads
    // further back still hit. The size is tested first because the unsigned subtraction would wrap
    // on a smaller file.
    if (io->fileSize >= kWindow && pos > io->fileSize - kWindow) start = io->fileSize - kWindow;
    if (io->fileSize < kWindow) start = 0;
    io->window.resize(kWindow);
    long long r = readFileAt(io->readFd, io->window.data(), kWindow, start);
    io->windowStart = start;
    // A failed read may have overwritten part of the buffer, so the length drops to 0 and none of
    // the old content counts as cached.
    io->windowLength = r > 0 ? static_cast<std::size_t>(r) : 0;
    if (r < 0) io->readError = true;
    // A file cut short since it was opened may end before pos: nothing more to read.
    if (r <= 0 || pos >= start + static_cast<std::uint64_t>(r)) break;
  }
  return done;
}

// Name and mode are ignored because the descriptor is already open. A second open is refused. On
// failure fd stays set, so dropZipFileIO can still close it. When reading, the returned handle is
// io itself, merely a non-null token.
voidpf ioOpen(voidpf opaque, const void* /*filename*/, int /*mode*/) {
  auto* io = static_cast<ZipFileIO*>(opaque);
  if (io->fd < 0 || io->file != nullptr || io->readFd >= 0) return nullptr;
  if (!io->write) {
    struct stat st;
    if (fstat(io->fd, &st) != 0) return nullptr;
    io->readFd = io->fd;
    io->fd = -1;
    io->fileSize = static_cast<std::uint64_t>(st.st_size);
    io->position = 0;
    io->windowStart = 0;
    io->windowLength = 0;
    io->readError = false;
    return io;
  }
  FILE* f = fdopen(io->fd, "w+b");
  if (f == nullptr) return nullptr;
  io->fd = -1;
  io->file = f;
  return f;
}

uLong ioRead(voidpf opaque, voidpf stream, void* buf, uLong size) {
  auto* io = static_cast<ZipFileIO*>(opaque);
  if (!io->write) return readWindowed(io, buf, size);
  return static_cast<uLong>(std::fread(buf, 1, size, static_cast<FILE*>(stream)));
}

// A failed write is remembered and reported as done: the archive is discarded anyway,
// and minizip's own error paths do not always free what they hold.
uLong ioWrite(voidpf opaque, voidpf stream, const void* buf, uLong size) {
  auto* io = static_cast<ZipFileIO*>(opaque);
  if (io->failed) return size;
  uLong want = size;
  long long limit = g_failAfter.load(std::memory_order_relaxed);
  // With a limit of 100, 90 bytes written and 30 more asked for, 10 are written, failed is set and
  // 30 is still returned.
  if (limit >= 0 && io->written + size > static_cast<unsigned long long>(limit)) {
    want = io->written >= static_cast<unsigned long long>(limit)
               ? 0
               : static_cast<uLong>(static_cast<unsigned long long>(limit) - io->written);
  }
  uLong n =
      want == 0 ? 0 : static_cast<uLong>(std::fwrite(buf, 1, want, static_cast<FILE*>(stream)));
  io->written += n;
  if (n != size) io->failed = true;
  return size;
}

ZPOS64_T ioTell(voidpf opaque, voidpf stream) {
  auto* io = static_cast<ZipFileIO*>(opaque);
  if (!io->write) return static_cast<ZPOS64_T>(io->position);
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
  // The offset is unsigned, so a negative distance arrives as a huge value and is refused: seeks
  // go only forward from their origin.
  if (offset > static_cast<ZPOS64_T>(INT64_MAX)) return -1;
  auto* io = static_cast<ZipFileIO*>(opaque);
  if (!io->write) {
    // As a file does: a position beyond the end is kept (reads there give nothing), one
    // before the start is refused.
    std::uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? io->position : io->fileSize;
    std::uint64_t target = base + offset;
    if (target < base) return -1;
    io->position = target;
    return 0;
  }
  if (fseeko(static_cast<FILE*>(stream), static_cast<off_t>(offset), whence) != 0) {
    if (!io->write) return -1;
    // Recorded and answered as success, like a failed write.
    io->failed = true;
  }
  return 0;
}

// For a written archive fflush has to come before fsync, which covers only bytes that have left
// the stdio buffer. fclose runs even after a failure, so the stream and its descriptor are
// released.
int ioClose(voidpf opaque, voidpf stream) {
  auto* io = static_cast<ZipFileIO*>(opaque);
  if (!io->write) {
    int rc = io->readFd >= 0 ? ::close(io->readFd) : 0;
    io->readFd = -1;
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<char>().swap(io->window);
    io->windowLength = 0;
    return rc;
  }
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

int ioError(voidpf opaque, voidpf stream) {
  auto* io = static_cast<ZipFileIO*>(opaque);
  if (!io->write) return io->readError ? 1 : 0;
  return std::ferror(static_cast<FILE*>(stream));
}

}  // namespace

// Loops because pread may return less than asked. A result below n means the file ended; an error
// gives -1 even if some bytes were already read.
long long readFileAt(int fd, char* dst, std::size_t n, std::uint64_t at) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd, dst + done, n - done, static_cast<off_t>(at + done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return static_cast<long long>(done);
}

// Leaves position and window untouched, so it can be called between minizip's own reads. Gives -1
// for an archive being written or one not open for reading.
long long readZipAt(ZipFileIO* io, char* dst, std::size_t n, std::uint64_t at) {
  if (io->write || io->readFd < 0) return -1;
  return readFileAt(io->readFd, dst, n, at);
}

// Must run before minizip opens the archive. opaque holds the address of io, so the object must
// not move while the table is in use.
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
  io->readFd = -1;
  io->position = io->fileSize = io->windowStart = 0;
  io->windowLength = 0;
  io->readError = false;
}

void dropZipFileIO(ZipFileIO* io) {
  if (io->fd >= 0) {
    ::close(io->fd);
    io->fd = -1;
  }
}

void setZipWriteFailureAfter(long long bytes) { g_failAfter.store(bytes); }

}  // namespace vdz::archive
