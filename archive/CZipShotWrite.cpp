// Writers of CZipShot: every entry goes through writeEntry.
#include <zlib.h>

#include <cstring>

#include "ArchiveNames.h"
#include "CZipShotImpl.h"  // minizip, then CZipShot.h

namespace {

// The largest value a 32-bit size field of the zip format holds, which there marks a size kept in
// the zip64 field. A size equal to it therefore already needs zip64, hence the >= tests below.
constexpr unsigned long long kZip32Limit = 0xffffffffULL;

}  // namespace

// A refused argument leaves the archive usable for further entries, while a failure once data is
// being written sets writeFailed and ends writing for good. With raw set, data must already be
// deflated, and rawLen and crc describe it uncompressed; otherwise both are ignored.
int CZipShot::writeEntry(const char* name, int method, bool raw, const unsigned char* data,
                         unsigned long long len, bool zip64, unsigned long long rawLen,
                         unsigned int crc, long t) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    // An archive that lost data in a failed write takes nothing more; its code stays.
    if (m_impl->writeFailed) return -1;
    if (!m_writeMode || m_zip == nullptr) return fail(-1);
    // Tested before the entry is opened, so a refusal puts nothing in the file. Null data with len
    // 0 passes and gives an empty entry.
    if (!vdz::archive::isSafeEntryName(name) || std::strlen(name) > vdz::archive::kMaxEntryName ||
        (data == nullptr && len > 0)) {
      fail(-1);
      return -1;
    }
    zip_fileinfo info;
    std::memset(&info, 0, sizeof info);
    // A time of 0 stands for none given: the entry then takes the archive's creation date. The
    // dosDate left at zero by the memset makes minizip use tmz_date.
    if (t != 0) {
      setZipFileInfo(&info, t);
    } else {
      info.tmz_date = m_impl->createDate;
    }
    int level = method == 0 ? 0 : ZLIB_LEVEL;
    // The zip64 choice has to be made here, because the local header, written before the data,
    // reserves the room for 64-bit sizes. Negative window bits select deflate without a zlib
    // wrapper.
    int rc = zipOpenNewFileInZip3_64(m_zip, name, &info, nullptr, 0, nullptr, 0, nullptr, method,
                                     level, raw ? 1 : 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                     Z_DEFAULT_STRATEGY, nullptr, 0, zip64 ? 1 : 0);
    if (rc != ZIP_OK) {
      // An I/O failure here may have left part of a header in the file.
      if (m_impl->writeIO.failed) m_impl->writeFailed = true;
      fail(rc);
      return -1;
    }
    // minizip takes an unsigned int length, so longer data goes in pieces: 0x100000000 bytes
    // become one piece of 0xffffffff and one of 1.
    while (len > 0) {
      unsigned int piece = static_cast<unsigned int>(len < kZip32Limit ? len : kZip32Limit);
      rc = zipWriteInFileInZip(m_zip, data, piece);
      if (rc != ZIP_OK) break;
      data += piece;
      len -= piece;
    }
    if (rc == ZIP_OK) {
      // In raw mode minizip sees only deflated bytes, so the uncompressed size and CRC-32 come
      // from the caller and are recorded unchecked.
      rc = raw ? zipCloseFileInZipRaw64(m_zip, rawLen, crc) : zipCloseFileInZip(m_zip);
    }
    // The I/O flag counts even when minizip reports ZIP_OK; the error is then -1.
    if (rc != ZIP_OK || m_impl->writeIO.failed) {
      m_impl->writeFailed = true;
      fail(rc != ZIP_OK ? rc : -1);
      return -1;
    }
    return 0;
  });
}

int CZipShot::writeWithDEFLATED(char* name, unsigned char* data, unsigned long len, long t) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    // Data that does not compress grows a little: 4294000000 bytes are below the limit, but their
    // bound is about a million higher and passes it.
    bool zip64 = len >= kZip32Limit || compressBound(len) >= kZip32Limit;
    return writeEntry(name, Z_DEFLATED, false, data, len, zip64, 0, 0, t);
  });
}

int CZipShot::writeZLIB(char* name, unsigned char* zdata, unsigned long zlen, unsigned long rawLen,
                        unsigned int crc, long t) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    // Tested ahead of the arguments so that a bad zdata cannot replace the error code of the
    // earlier failed write.
    if (m_impl->writeFailed) return -1;
    // Below 6 bytes the unsigned subtraction that follows would wrap to a huge length.
    if (zdata == nullptr || zlen < 6) {
      fail(-1);
      return -1;
    }
    // The entry holds the deflate data between the 2-byte zlib header and the Adler-32.
    unsigned long long body = zlen - 6;
    // Either size can need zip64 alone: long runs of equal bytes may exceed the limit uncompressed
    // and still deflate to a few megabytes.
    bool zip64 = rawLen >= kZip32Limit || body >= kZip32Limit;
    return writeEntry(name, Z_DEFLATED, true, zdata + 2, body, zip64, rawLen, crc, t);
  });
}

int CZipShot::writeWithTHROUGH(char* name, unsigned char* data, unsigned long len, long t) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    // Stored data keeps its size, so len alone decides on zip64.
    return writeEntry(name, 0, false, data, len, len >= kZip32Limit, 0, 0, t);
  });
}

int CZipShot::WriteShotParam(char* text, unsigned long len, long t) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    // The temporary name string lives until the full call expression ends, so its c_str() stays
    // valid throughout the write; the other writers rely on this too.
    return writeWithDEFLATED(shotParamName().c_str(), reinterpret_cast<const unsigned char*>(text),
                             len, t);
  });
}

int CZipShot::WriteChannelParam(int ch, char* text, unsigned long len, long t) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    return writeWithDEFLATED(channelParamName(ch).c_str(),
                             reinterpret_cast<const unsigned char*>(text), len, t);
  });
}

int CZipShot::WriteChannelData(int ch, unsigned char* data, unsigned long len, long t) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    return writeWithDEFLATED(channelDataName(ch).c_str(), data, len, t);
  });
}

int CZipShot::WriteFrameData(int ch, int frame, unsigned char* data, unsigned long len, long t) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    return writeWithDEFLATED(frameDataName(ch, frame).c_str(), data, len, t);
  });
}

int CZipShot::WriteChannelZLIB(int ch, unsigned char* zdata, unsigned long zlen,
                               unsigned long rawLen, unsigned int crc, long t) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    // Uses the same entry name as WriteChannelData, and writeEntry keeps no record of names, so
    // the caller picks one of the two per channel.
    return writeZLIB(channelDataName(ch).c_str(), zdata, zlen, rawLen, crc, t);
  });
}

int CZipShot::WriteFrameZLIB(int ch, int frame, unsigned char* zdata, unsigned long zlen,
                             unsigned long rawLen, unsigned int crc, long t) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    return writeZLIB(frameDataName(ch, frame).c_str(), zdata, zlen, rawLen, crc, t);
  });
}

int CZipShot::WriteFrameZLIB(int ch, int frame, const char* type, unsigned char* zdata,
                             unsigned long zlen, unsigned long rawLen, unsigned int crc, long t) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    return writeZLIB(frameName(ch, frame, frameSuffixName(type)).c_str(), zdata, zlen, rawLen, crc,
                     t);
  });
}

int CZipShot::WriteFrameZLIB(int ch, int frame, int fileType, unsigned char* zdata,
                             unsigned long zlen, unsigned long rawLen, unsigned int crc, long t) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    // A literal 0 as fileType selects this overload, since int matches exactly and const char*
    // needs a conversion.
    return writeZLIB(frameName(ch, frame, frameSuffixName(fileType)).c_str(), zdata, zlen, rawLen,
                     crc, t);
  });
}

int CZipShot::WriteSegmentZLIB(int ch, int segment, unsigned char* zdata, unsigned long zlen,
                               unsigned long rawLen, unsigned int crc, long t) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    return writeZLIB(segmentDataName(ch, segment).c_str(), zdata, zlen, rawLen, crc, t);
  });
}

int CZipShot::WriteFrameJPEGLS(int ch, int frame, unsigned char* data, unsigned long len, long t) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    return writeWithTHROUGH(frameImageName(ch, frame).c_str(), data, len, t);
  });
}
