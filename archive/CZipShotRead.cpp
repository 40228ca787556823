// Readers of CZipShot: zip entries (decompressed or as stored), loose entry files, DIO
// files, the readers by kind and the segment joiner.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "ArchiveNames.h"
#include "CZipShotImpl.h"  // minizip, then CZipShot.h
#include "OneShotInflate.h"

namespace {

// In a DIO file the data begins at this offset; the first eight bytes of the header give the
// data's length.
constexpr unsigned long long kDioHeader = 512;
// Deflate cannot expand data by more than this factor (a 258-byte match per 2 bits).
constexpr unsigned long long kMaxDeflateRatio = 1032;
constexpr unsigned long long kZip64Marker = 0xffffffffULL;

// A new buffer of n bytes plus a terminating NUL, or null.
char* newBuffer(unsigned long long n) {
  // Keeps n + 1 from wrapping: with the largest 64-bit n the sum would be 0, and p[n] would then
  // write far outside the allocation.
  if (n >= static_cast<unsigned long long>(PTRDIFF_MAX)) return nullptr;
  char* p = new (std::nothrow) char[n + 1];
  if (p != nullptr) p[n] = '\0';
  return p;
}

// A new text of n bytes, or null.
std::string* newText(unsigned long long n) {
  std::string* s = new (std::nothrow) std::string;
  if (s == nullptr) return nullptr;
  // resize throws on failure while new (std::nothrow) returns null; both end as a null result, so
  // callers have one thing to test. On success the caller must delete the string.
  try {
    s->resize(n);
  } catch (...) {
    delete s;
    return nullptr;
  }
  return s;
}

// Reads exactly n bytes at offset; 0, or -1 on an error or a short file.
int readFully(int fd, char* dst, unsigned long long n, unsigned long long offset) {
  // A file that ends early gives a smaller count, which differs from n and so counts as a failure
  // like a read error.
  return vdz::archive::readFileAt(fd, dst, n, offset) == static_cast<long long>(n) ? 0 : -1;
}

// Runs before the arguments are checked, so it accepts null for either pointer. After it, a call
// that fails leaves the caller with null and 0 rather than stale values.
void clearOut(char** out, unsigned long* len) {
  if (out != nullptr) *out = nullptr;
  if (len != nullptr) *len = 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Zip entries

int CZipShot::openEntry(const std::string& name, bool raw, Entry* e) {
  // On success the entry stays open in m_unz, and the caller must go on to readEntryInto, which
  // closes it, or call unzCloseCurrentFile. After an error return no entry is left open here.
  // Ordinary errors are just returned; the public readers record them through fail.
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    if (m_unz == nullptr) return -1;
    if (name.size() > vdz::archive::kMaxEntryName) return -1;
    auto it = m_impl->entries.find(name);
    // The same code is returned for a missing loose file, so callers see one "not found" value for
    // both sources.
    if (it == m_impl->entries.end()) return UNZ_END_OF_LIST_OF_FILE;
    const vdz::archive::EntryPlace& place = it->second;
    // Moves minizip's cursor to the directory record noted in the map, without a search through
    // the directory. It has to come before unzOpenCurrentFile2, which opens whatever entry the
    // cursor is on.
    int rc = unzGoToFilePos64(m_unz, &place.pos);
    if (rc != UNZ_OK) return rc;
    // Sizes come from the file: check them against the file before they size a buffer.
    const unsigned long long comp = place.compressed;
    // Despite its name, this is the decompressed size; the parameter raw asks for the bytes as
    // stored, whose count is comp.
    const unsigned long long raw_ = place.uncompressed;
    // minizip 1.1 as built for 64-bit Linux does not take sizes from a zip64 extra field
    // (it compares them with (unsigned long)-1), so an entry of 4 GiB or more reads as
    // 0xffffffff bytes: refused rather than read short.
    if (comp == kZip64Marker || raw_ == kZip64Marker) return UNZ_BADZIPFILE;
    // Bit 0 of the flags marks an encrypted entry, for which no password is at hand here. An entry
    // also cannot have more compressed bytes than the whole zip has.
    if ((place.flag & 1) != 0 || comp > m_impl->zipSize) return UNZ_BADZIPFILE;
    if (place.method == 0) {
      // Method 0 stores the data unchanged, so the two sizes must agree.
      if (raw_ != comp) return UNZ_BADZIPFILE;
    } else if (place.method == Z_DEFLATED) {
      // The first condition keeps the product from overflowing. With comp = 100 the limit is
      // 103200 bytes, so an entry claiming 103201 is refused; with comp = 0 only an empty result
      // passes.
      if (comp < UINT64_MAX / kMaxDeflateRatio && raw_ > comp * kMaxDeflateRatio) {
        return UNZ_BADZIPFILE;
      }
    } else {
      return UNZ_BADZIPFILE;
    }
    int method = 0;
    int level = 0;
    // With the last argument 1 minizip does not inflate the data. method and level are outputs the
    // call asks for; the decisions here use the method from the directory instead.
    rc = unzOpenCurrentFile2(m_unz, &method, &level, raw ? 1 : 0);
    if (rc != UNZ_OK) return rc;
    // size is what readEntryInto will deliver and so what the buffer must hold. For 1000 bytes
    // deflated to 300, a raw open gives size 300 and uncompressed 1000; a normal open gives 1000
    // for both.
    e->size = raw ? comp : raw_;
    e->uncompressed = raw_;
    e->method = place.method;
    e->raw = raw;
    return 0;
  });
}

// Needs an entry just opened by openEntry and room for e->size bytes at dst; it adds no
// terminator. The entry is closed on each return path, so callers must not close it again.
int CZipShot::readEntryInto(Entry* e, char* dst) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    if (e->raw) {
      // The stored bytes lie in one piece from the entry's data offset on: one read of the
      // file, not minizip's copy of them through its small buffer. (Nothing to check: the
      // CRC-32 covers the decompressed data.)
      const ZPOS64_T at = unzGetCurrentFileZStreamPos64(m_unz);
      // Offset 0 means minizip has no position to give: an entry's data follows its local header
      // and so cannot start the file.
      long long got = at == 0 ? -1
                              : vdz::archive::readZipAt(&m_impl->readIO, dst,
                                                        static_cast<std::size_t>(e->size), at);
      // Closed before the count is checked, so that a short read does not leave the entry open. A
      // short read then takes precedence over the result of closing.
      int closed = unzCloseCurrentFile(m_unz);
      if (got < 0 || static_cast<unsigned long long>(got) != e->size) return -1;
      return closed;
    }
    unsigned long long done = 0;
    while (done < e->size) {
      unsigned long long rest = e->size - done;
      // unzReadCurrentFile returns its count as an int, so one call may not ask for more than
      // INT_MAX. If each call fills its piece, an entry of 3221225472 bytes takes two: 2147483647
      // and then 1073741825.
      unsigned int piece = static_cast<unsigned int>(rest < INT_MAX ? rest : INT_MAX);
      int r = unzReadCurrentFile(m_unz, dst + done, piece);
      // A return of 0 before e->size is reached means the data ended early. It is turned into -1,
      // since 0 would read as success to the caller.
      if (r <= 0) {
        unzCloseCurrentFile(m_unz);
        return r < 0 ? r : -1;
      }
      done += static_cast<unsigned long long>(r);
    }
    // Closing checks the CRC-32 of decompressed data.
    return unzCloseCurrentFile(m_unz);
  });
}

// Gives the decompressed entry in a new[] buffer that the caller must free with delete[]. The
// buffer has a NUL after the data which *len does not count.
int CZipShot::readWithUncompress(char* name, char** out, unsigned long* len) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    clearOut(out, len);
    m_lastError = 0;
    if (name == nullptr || out == nullptr || len == nullptr) return fail(-1);
    Entry e;
    int rc = openEntry(name, false, &e);
    if (rc != 0) return fail(rc);
    char* buf = newBuffer(e.size);
    if (buf == nullptr) {
      // openEntry has succeeded by now, so the entry must be closed by hand; after readEntryInto,
      // below, only the buffer is left to release.
      unzCloseCurrentFile(m_unz);
      return fail(-999);
    }
    rc = readEntryInto(&e, buf);
    if (rc != 0) {
      delete[] buf;
      return fail(rc);
    }
    *out = buf;
    *len = e.size;
    return 0;
  });
}

// A non-null sout selects a string as the result, and out and len are then not touched; otherwise
// both must be valid. All outputs are written only after the read has succeeded, which lets
// runTries go on to another candidate with them unchanged.
int CZipShot::readRawKind(const std::string& name, bool image, char** out, unsigned long* len,
                          std::string** sout, int* kind, unsigned long* rawSize) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    Entry e;
    int rc = openEntry(name, true, &e);
    if (rc != 0) return rc;
    char* buf = nullptr;
    std::string* text = nullptr;
    if (sout != nullptr) {
      text = newText(e.size);
    } else {
      buf = newBuffer(e.size);
    }
    // Only one of the two was asked for, so both being null means that allocation failed.
    if (buf == nullptr && text == nullptr) {
      unzCloseCurrentFile(m_unz);
      return -999;
    }
    // For an empty entry, &(*text)[0] is still a valid address, that of the string's terminator,
    // and no bytes are written to it.
    rc = readEntryInto(&e, text != nullptr ? &(*text)[0] : buf);
    if (rc != 0) {
      // One of the two is null, and deleting null does nothing, so no branch is needed.
      delete[] buf;
      delete text;
      return rc;
    }
    if (sout != nullptr) {
      *sout = text;
    } else {
      *out = buf;
      *len = e.size;
    }
    // Stored entries hold their bytes as they are (a JPEG-LS image under an image name);
    // deflated ones raw deflate data.
    if (kind != nullptr) *kind = e.method == 0 ? (image ? 2 : 0) : 3;
    // The size after decompression, even though the bytes delivered may be compressed, so the
    // caller can size its own output buffer.
    if (rawSize != nullptr) *rawSize = e.uncompressed;
    return 0;
  });
}

int CZipShot::readWithRAW(char* name, char** out, unsigned long* len, unsigned long* rawSize) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    clearOut(out, len);
    if (rawSize != nullptr) *rawSize = 0;
    m_lastError = 0;
    if (name == nullptr || out == nullptr || len == nullptr) return fail(-1);
    // The image flag is passed as false without effect, because no kind is asked for.
    return fail(readRawKind(name, false, out, len, nullptr, nullptr, rawSize));
  });
}

int CZipShot::readWithRAW(char* name, std::string** out, unsigned long* rawSize) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    if (out != nullptr) *out = nullptr;
    if (rawSize != nullptr) *rawSize = 0;
    m_lastError = 0;
    if (name == nullptr || out == nullptr) return fail(-1);
    return fail(readRawKind(name, false, nullptr, nullptr, out, nullptr, rawSize));
  });
}

// ---------------------------------------------------------------------------------------
// Loose entry files

int CZipShot::looseRead(const std::string& name, bool dio, char** out, unsigned long* len,
                        std::string** sout) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    // isSafeEntryName sees a C string and so stops at the first NUL. Comparing the lengths rejects
    // a name that carries more bytes after one.
    if (!vdz::archive::isSafeEntryName(name.c_str()) || name.size() != std::strlen(name.c_str())) {
      return UNZ_END_OF_LIST_OF_FILE;
    }
    if (m_mediaDir.empty() || m_diag.empty()) return UNZ_END_OF_LIST_OF_FILE;
    std::string path = loosePath(name);
    if (dio) {
      static const char kDat[] = ".dat";
      if (name.size() < 4 || name.compare(name.size() - 4, 4, kDat) != 0) return -1;
      // The DIO file stands beside the .dat name: an entry x.dat is read from x.dio. A name
      // without that ending was refused above, so exactly the extension is replaced.
      path.replace(path.size() - 4, 4, ".dio");
    }
    if (path.size() >= vdz::archive::kMaxPath) return -1;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Only a path that does not exist counts as not found; a denied permission, for instance,
    // gives -1.
    if (fd < 0) return (errno == ENOENT || errno == ENOTDIR) ? UNZ_END_OF_LIST_OF_FILE : -1;
    struct stat st;
    // A directory can be opened read-only too, but st_size tells the data length only for a
    // regular file.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return -1;
    }
    unsigned long long fileSize = static_cast<unsigned long long>(st.st_size);
    unsigned long long offset = 0;
    unsigned long long count = fileSize;
    if (dio) {
      // A file too short for the header is treated as not found rather than damaged. The test also
      // keeps fileSize - kDioHeader, used below, from wrapping.
      if (fileSize < kDioHeader) {
        ::close(fd);
        return UNZ_END_OF_LIST_OF_FILE;
      }
      unsigned char head[8];
      if (readFully(fd, reinterpret_cast<char*>(head), sizeof head, 0) != 0) {
        ::close(fd);
        return -1;
      }
      std::uint64_t n = 0;
      // Reads the length as little-endian whatever the host's byte order, from the highest byte
      // down. The bytes 00 02 followed by six zeros give n = 2 after i = 1 and 512 after i = 0.
      for (int i = 7; i >= 0; --i) n = (n << 8) | head[i];
      // A negative length, or more data than the file holds after its header.
      if (static_cast<std::int64_t>(n) < 0 || n > fileSize - kDioHeader) {
        ::close(fd);
        return -1;
      }
      // Bytes after the stated length are left unread: a 2000-byte file stating 1000 yields bytes
      // 512 to 1511.
      offset = kDioHeader;
      count = n;
    } else if (count == 0) {
      ::close(fd);
      // An empty plain file differs by result type: a string caller gets "not found", a buffer
      // caller gets success with *out and *len untouched. Buffer callers must therefore start from
      // null and 0 and accept a null pointer on success.
      return sout != nullptr ? UNZ_END_OF_LIST_OF_FILE : 0;
    }
    char* buf = nullptr;
    std::string* text = nullptr;
    if (sout != nullptr) {
      text = newText(count);
    } else {
      buf = newBuffer(count);
    }
    if (buf == nullptr && text == nullptr) {
      ::close(fd);
      return -999;
    }
    int rc = readFully(fd, text != nullptr ? &(*text)[0] : buf, count, offset);
    ::close(fd);
    if (rc != 0) {
      delete[] buf;
      delete text;
      return -1;
    }
    if (sout != nullptr) {
      *sout = text;
    } else {
      *out = buf;
      *len = count;
    }
    return 0;
  });
}

int CZipShot::readWithoutZip(char* name, char** out, unsigned long* len) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    clearOut(out, len);
    m_lastError = 0;
    if (out == nullptr || len == nullptr) return fail(-1);
    // A null name is answered as a file that does not exist, whereas null outputs are a usage
    // error, -1.
    if (name == nullptr) return fail(UNZ_END_OF_LIST_OF_FILE);
    return fail(looseRead(name, false, out, len, nullptr));
  });
}

int CZipShot::readWithoutZip(char* name, std::string** out) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    if (out != nullptr) *out = nullptr;
    m_lastError = 0;
    if (out == nullptr) return fail(-1);
    if (name == nullptr) return fail(UNZ_END_OF_LIST_OF_FILE);
    return fail(looseRead(name, false, nullptr, nullptr, out));
  });
}

int CZipShot::readDIO(char* name, char** out, unsigned long* len) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    clearOut(out, len);
    m_lastError = 0;
    if (out == nullptr || len == nullptr) return fail(-1);
    if (name == nullptr) return fail(UNZ_END_OF_LIST_OF_FILE);
    // The name is still that of the .dat entry; looseRead derives the .dio path from it.
    return fail(looseRead(name, true, out, len, nullptr));
  });
}

int CZipShot::readDIO(char* name, std::string** out) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    if (out != nullptr) *out = nullptr;
    m_lastError = 0;
    if (out == nullptr) return fail(-1);
    if (name == nullptr) return fail(UNZ_END_OF_LIST_OF_FILE);
    return fail(looseRead(name, true, nullptr, nullptr, out));
  });
}

// ---------------------------------------------------------------------------------------
// Readers by kind

int CZipShot::readLooseKind(const std::string& name, bool dio, int kind, bool sizeIsLength,
                            char** out, unsigned long* len, std::string** sout, int* kindOut,
                            unsigned long* rawSize) {
  // A loose file does not say how its bytes are coded, so the kind comes from the caller, which
  // knows it from the name it chose.
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    int rc = looseRead(name, dio, out, len, sout);
    if (rc != 0) return rc;
    if (kindOut != nullptr) *kindOut = kind;
    if (rawSize != nullptr) {
      // *sout is set here, since looseRead reports an empty file as not found when a string is
      // wanted. For compressed files the length read is not the raw size, and 0 is reported
      // instead.
      unsigned long n = sout != nullptr ? static_cast<unsigned long>((*sout)->size()) : *len;
      *rawSize = sizeIsLength ? n : 0;
    }
    return 0;
  });
}

// One candidate place for the data; readByKind lists them in order of preference and runTries
// works through the list.
struct CZipShot::Try {
  enum Source { kZip, kLoose, kDio } source;
  std::string name;
  int kind;           // loose files: the kind they hold; zip entries: 2 for an image name
  bool sizeIsLength;  // loose files: the raw size is the length read
};

// The first candidate that reads wins. Any failure moves on, not just a missing file, so a damaged
// first choice is hidden by a later one that works. If none succeeds, the error of the last
// candidate is returned.
int CZipShot::runTries(const Try* tries, int count, char** out, unsigned long* len,
                       std::string** sout, int* kind, unsigned long* rawSize) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    if (kind != nullptr) *kind = 0;
    if (rawSize != nullptr) *rawSize = 0;
    int rc = -1;
    for (int i = 0; i < count; ++i) {
      const Try& t = tries[i];
      // For a zip entry, kind only says whether the name is an image name; the kind reported is
      // worked out from the entry's compression method.
      rc = t.source == Try::kZip ? readRawKind(t.name, t.kind == 2, out, len, sout, kind, rawSize)
                                 : readLooseKind(t.name, t.source == Try::kDio, t.kind,
                                                 t.sizeIsLength, out, len, sout, kind, rawSize);
      if (rc == 0) break;
    }
    return rc;
  });
}

// Common path of the GetChannel, GetSegment and GetFrame readers: clears the outputs, lists the
// candidates for the kind of data and hands them to runTries. n is the segment or frame number,
// and a non-null sout selects the string form.
int CZipShot::readByKind(int what, int ch, int n, int fileType, char** out, unsigned long* len,
                         std::string** sout, int* kind, unsigned long* rawSize) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    clearOut(out, len);
    if (sout != nullptr) *sout = nullptr;
    if (kind != nullptr) *kind = 0;
    if (rawSize != nullptr) *rawSize = 0;
    m_lastError = 0;
    if (sout == nullptr && (out == nullptr || len == nullptr)) return fail(-1);
    const bool zip = m_unz != nullptr;
    // Three is the largest number of candidates a case adds, and add does not check the bound; a
    // case with a fourth needs a larger array.
    Try t[3];
    int count = 0;
    auto add = [&](Try::Source src, std::string name, int k, bool sizeIsLength) {
      t[count++] = Try{src, std::move(name), k, sizeIsLength};
    };
    switch (what) {
      case kReadChannel:
        if (zip) {
          add(Try::kZip, channelDataName(ch), 0, false);
        } else {
          // The zlib file is preferred and reported as kind 1 with raw size 0; the plain and DIO
          // files follow as kind 0 with their length.
          add(Try::kLoose, channelZlibName(ch), 1, false);
          add(Try::kLoose, channelDataName(ch), 0, true);
          add(Try::kDio, channelDataName(ch), 0, true);
        }
        break;
      case kReadSegment:
        if (zip) {
          add(Try::kZip, segmentDataName(ch, n), 0, false);
        } else {
          add(Try::kLoose, segmentZlibName(ch, n), 1, false);
          add(Try::kLoose, segmentDataName(ch, n), 0, true);
          add(Try::kDio, segmentDataName(ch, n), 0, true);
        }
        break;
      case kReadFrame:
        if (zip) {
          // The image comes first, so frame data is returned only when the image cannot be read.
          add(Try::kZip, frameImageName(ch, n), 2, false);
          add(Try::kZip, frameDataName(ch, n), 0, false);
        } else {
          add(Try::kLoose, frameImageName(ch, n), 2, false);
          add(Try::kLoose, frameDataName(ch, n), 0, true);
          add(Try::kLoose, frameZlibName(ch, n), 1, false);
        }
        break;
      default:  // kReadFrameByType
        if (zip) {
          // Type 1 goes through the image name so that a stored entry is reported as kind 2. Other
          // types get their suffix from frameSuffixName and report 0 or 3.
          if (fileType == 1) {
            add(Try::kZip, frameImageName(ch, n), 2, false);
          } else {
            add(Try::kZip, frameName(ch, n, frameSuffixName(fileType)), 0, false);
          }
          add(Try::kZip, frameDataName(ch, n), 0, false);
        } else {
          // fileType plays no part for loose files. The order is the reverse of kReadFrame's:
          // where both a zlib and an image file exist, this case returns the zlib one and
          // kReadFrame the image.
          add(Try::kLoose, frameZlibName(ch, n), 1, false);
          add(Try::kLoose, frameDataName(ch, n), 0, true);
          add(Try::kLoose, frameImageName(ch, n), 2, false);
        }
        break;
    }
    return fail(runTries(t, count, out, len, sout, kind, rawSize));
  });
}

int CZipShot::GetChannelDataWithRAW(int ch, char** out, unsigned long* len, int* kind,
                                    unsigned long* rawSize) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    return readByKind(kReadChannel, ch, 0, 0, out, len, nullptr, kind, rawSize);
  });
}

int CZipShot::GetChannelDataWithRAW(int ch, std::string** out, int* kind, unsigned long* rawSize) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    // Tested here because readByKind takes a null sout to mean that the buffer form is wanted.
    if (out == nullptr) return fail(-1);
    return readByKind(kReadChannel, ch, 0, 0, nullptr, nullptr, out, kind, rawSize);
  });
}

int CZipShot::GetSegmentDataWithRAW(int ch, int segment, char** out, unsigned long* len, int* kind,
                                    unsigned long* rawSize) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    return readByKind(kReadSegment, ch, segment, 0, out, len, nullptr, kind, rawSize);
  });
}

int CZipShot::GetSegmentDataWithRAW(int ch, int segment, std::string** out, int* kind,
                                    unsigned long* rawSize) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    if (out == nullptr) return fail(-1);
    return readByKind(kReadSegment, ch, segment, 0, nullptr, nullptr, out, kind, rawSize);
  });
}

int CZipShot::GetFrameDataWithRAW(int ch, int frame, char** out, unsigned long* len, int* kind,
                                  unsigned long* rawSize) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    return readByKind(kReadFrame, ch, frame, 0, out, len, nullptr, kind, rawSize);
  });
}

int CZipShot::GetFrameDataWithRAW(int ch, int frame, std::string** out, int* kind,
                                  unsigned long* rawSize) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    if (out == nullptr) return fail(-1);
    return readByKind(kReadFrame, ch, frame, 0, nullptr, nullptr, out, kind, rawSize);
  });
}

int CZipShot::GetFrameDataWithRAW_X(int ch, int frame, char** out, unsigned long* len, int* kind,
                                    int fileType, unsigned long* rawSize) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    // This overload and the string one below are the two that pass a real fileType; the other
    // readers pass 0, which their cases ignore.
    return readByKind(kReadFrameByType, ch, frame, fileType, out, len, nullptr, kind, rawSize);
  });
}

int CZipShot::GetFrameDataWithRAW_X(int ch, int frame, std::string** out, int* kind, int fileType,
                                    unsigned long* rawSize) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    if (out == nullptr) return fail(-1);
    return readByKind(kReadFrameByType, ch, frame, fileType, nullptr, nullptr, out, kind, rawSize);
  });
}

// ---------------------------------------------------------------------------------------
// Segments joined

int CZipShot::joinSegments(int ch, int segments, long total, char** out, unsigned long* len) {
  // total is the capacity of the joined buffer, not a length that must be met: a smaller sum
  // succeeds and *len gives the real count. Errors are returned for the callers to record.
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    // Must precede the conversion to unsigned, where -1 would become a huge size.
    if (total < 0) return -1;
    char* buf = newBuffer(static_cast<unsigned long long>(total));
    if (buf == nullptr) return -999;
    const unsigned long long cap = static_cast<unsigned long long>(total);
    unsigned long long used = 0;
    int rc = 0;
    // Segments are numbered from 1. With segments at 0 or below the loop does not run, and the
    // result is an empty buffer.
    for (int i = 1; i <= segments && rc == 0; ++i) {
      const unsigned long long room = cap - used;
      if (m_unz != nullptr) {
        Entry e;
        rc = openEntry(segmentDataName(ch, i), false, &e);
        if (rc != 0) break;
        // Checked before reading, because readEntryInto writes e.size bytes without knowing the
        // room. With total 1000 and 600 used, a segment of 500 exceeds the 400 left and the join
        // fails.
        if (e.size > room) {
          unzCloseCurrentFile(m_unz);
          rc = Z_BUF_ERROR;
          break;
        }
        rc = readEntryInto(&e, buf + used);
        if (rc == 0) used += e.size;
        continue;
      }
      char* piece = nullptr;
      unsigned long pieceLen = 0;
      if (looseRead(segmentZlibName(ch, i), false, &piece, &pieceLen, nullptr) == 0) {
        // The whole file: the one-shot decoder ignores bytes after a complete stream.
        unsigned long produced = static_cast<unsigned long>(room);
        rc = vdz::archive::uncompressOneShot(buf + used, &produced, piece != nullptr ? piece : "",
                                             pieceLen);
        delete[] piece;
        if (rc == Z_OK) used += produced;
        continue;
      }
      rc = looseRead(segmentDataName(ch, i), false, &piece, &pieceLen, nullptr);
      // On failure looseRead leaves piece as it was, still null, so the next form can be tried
      // without freeing anything. If the DIO file fails too, its error is the one returned.
      if (rc != 0) rc = looseRead(segmentDataName(ch, i), true, &piece, &pieceLen, nullptr);
      if (rc != 0) break;
      if (pieceLen > room) {
        rc = Z_BUF_ERROR;
      } else if (pieceLen > 0) {
        std::memcpy(buf + used, piece, pieceLen);
        used += pieceLen;
      }
      delete[] piece;
    }
    if (rc != 0) {
      // One bad segment discards all that was joined so far; no partial result is handed out.
      delete[] buf;
      return rc;
    }
    // newBuffer put its NUL at index total, so a shorter sum needs one of its own. used never
    // exceeds total, which keeps the index inside the buffer.
    buf[used] = '\0';
    *out = buf;
    *len = static_cast<unsigned long>(used);
    return 0;
  });
}

int CZipShot::GetChannelDataWithSEG(int ch, int segments, long total, char** out,
                                    unsigned long* len) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    clearOut(out, len);
    m_lastError = 0;
    if (out == nullptr || len == nullptr) return fail(-1);
    return fail(joinSegments(ch, segments, total, out, len));
  });
}

int CZipShot::GetChannelDataWithSEG(int ch, int segments, long total, std::string** out) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    if (out != nullptr) *out = nullptr;
    m_lastError = 0;
    if (out == nullptr) return fail(-1);
    char* buf = nullptr;
    unsigned long n = 0;
    // The join is made in a plain buffer and then copied, so for a moment memory holds the data
    // twice.
    int rc = joinSegments(ch, segments, total, &buf, &n);
    if (rc != 0) return fail(rc);
    std::string* text = newText(n);
    if (text != nullptr && n > 0) std::memcpy(&(*text)[0], buf, n);
    // Freed before the null test so that both outcomes release it.
    delete[] buf;
    if (text == nullptr) return fail(-999);
    *out = text;
    return 0;
  });
}
