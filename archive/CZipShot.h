// One shot archive: all data of one diagnostic for one shot and sub-shot, kept as a zip
// file of parameter and data entries, or as the same entries lying as loose files.
//
// Layout under the mount point (see setMountPoint):
//   <mount>/<media>/<diag>/<first>-<last>/<diag>-<shot>-<sub>.zip   (zip archive)
//   <mount>/<media>/<diag>/<entry name>                             (loose entry files)
// where <first>-<last> is the shot's hundred ("%06u-%06u") and only the part of <media>
// after its last backslash is used. Entry names (base = "<diag>-<shot>-<sub>"):
//   <base>.shot                          shot parameters
//   <base>/<base>-<ch>.prm               channel parameters
//   <base>/<base>-<ch>.dat | .zlib       channel data
//   <base>/<base>-<ch>/<base>-<ch>-<n>.<suffix>   frame or segment n
//
// Result codes (also kept as the last error): 0 success; -100 entry not found; -1 I/O
// failure or refused operation (also for names that would leave the archive folder:
// null, "", ".", "..", control characters, '/' or '\' in a diagnostic, ".." components);
// -999 out of memory; other negative values are minizip's or zlib's codes (-103 a damaged
// or unsupported entry, -105 a CRC mismatch).
//
// Writing goes to a temporary file beside the zip path, which Close (or releaseVar, or
// the destructor) renames onto the zip path once the archive is complete; after a failed
// write the temporary is removed and an existing archive stays as it was.
//
// The exported members take char* and unsigned char* where the archive's other programs
// have always passed them; none of them writes through those pointers. Each has an inline
// const-correct overload beside it that forwards to it.
//
// Buffers handed out as char* are array-new allocated (one byte longer than the length,
// NUL-terminated) and freed by the caller with delete[]; std::string objects handed out
// are freed with delete. A failed read hands out nothing. An object is used by one thread
// at a time; the mount point is set once before threads use archives.
#ifndef VDZ_CZIPSHOT_H
#define VDZ_CZIPSHOT_H

#include <ctime>
#include <string>

#include "vdz_export.h"

class CParamSet;

// minizip's entry information (setZipFileInfo), named here so that this header needs none
// of minizip's headers and no compile line of a user of the library needs minizip's include
// folder. A program that includes minizip's zip.h as well includes it before this header.
#ifndef _zip12_H
struct zip_fileinfo;
#endif

class VDZ_EXPORT CZipShot {
 public:
  // Compression level of entries deflated by the writer (-1: zlib's default).
  static int ZLIB_LEVEL;

  CZipShot();
  virtual ~CZipShot();
  CZipShot(const CZipShot&) = delete;
  CZipShot& operator=(const CZipShot&) = delete;

  // --- opening and closing -------------------------------------------------------------
  // Starts a new archive <dir>/<base>.zip (<base>.zip when dir is null or empty), written
  // to a temporary file until Close. 0, or -1 (nothing held afterwards).
  int LocalOpenCreate(char* diag, unsigned int shot, unsigned int subShot, const char* dir);
  int LocalOpenCreate(const char* diag, unsigned int shot, unsigned int subShot, const char* dir) {
    return LocalOpenCreate(mut(diag), shot, subShot, dir);
  }
  // Finishes the archive and moves it onto the zip path. 0, or -1 (the last error keeps
  // minizip's code or that of the write that failed; the temporary is removed). The
  // object stays in write mode and writes or opens nothing more until LocalOpenCreate.
  int Close();
  // Opens the zip archive of a shot for reading. -1 in write mode, without a mount point,
  // for refused names, when the file is missing, locked by another process or not a zip
  // archive. After a -1 for any reason but refused names or write mode, the names stay
  // set so the loose entry files can be read.
  int OpenForRead(char* media, char* diag, unsigned int shot, unsigned int subShot);
  int OpenForRead(const char* media, const char* diag, unsigned int shot, unsigned int subShot) {
    return OpenForRead(mut(media), mut(diag), shot, subShot);
  }
  // Opens the zip archive at path (no names are set). 0 or -1.
  int OpenForRead(const char* path);
  // Finishes a writer (as Close does), closes a reader and forgets every name.
  void releaseVar();

  bool IsOpenedZipForRead() const { return m_unz != nullptr; }
  bool IsNotFoundData() const { return m_lastError == -100; }
  bool IsIOError() const { return m_lastError == -1; }
  bool IsMemError() const { return m_lastError == -999; }
  int getLastError() const { return m_lastError; }

  // The zip path after its last slash (owned by the object); null without a zip path.
  const char* getZipFileShortName();
  const char* getZipFileShortName() const {
    return const_cast<CZipShot*>(this)->getZipFileShortName();
  }

  // --- names ---------------------------------------------------------------------------
  static void setMountPoint(const char* mountPoint);  // null changes nothing
  static const char* getMountPoint();                 // "" set when none was
  static void cnvSlash(char* text);                   // '\' -> '/', in place
  static int frameFileType(const char* type);
  static const char* frameSuffixName(int fileType);  // "dat", "jls", "yuv", "bay"
  static const char* frameSuffixName(const char* type);
  // "<diag>/<first>-<last>/<diag>-<shot>-<sub>.zip"; 0, or -1 for a refused diagnostic.
  static int CreateCommonPath(std::string* out, const char* diag, unsigned int shot,
                              unsigned int subShot);
  // "<mount>/<media>/<common path>" with the media text whole; 0, or -1 for refused
  // names or a path longer than PATH_MAX.
  static int CreateFullPath(std::string* out, const char* media, const char* diag,
                            unsigned int shot, unsigned int subShot);

  // Entry names of this archive (empty before names are set).
  std::string shotParamName() const;
  std::string channelParamName(int ch) const;
  std::string channelDataName(int ch) const;
  std::string channelZlibName(int ch) const;
  std::string frameName(int ch, int frame, const char* suffix) const;
  std::string frameDataName(int ch, int frame) const;
  std::string frameImageName(int ch, int frame) const;
  std::string frameZlibName(int ch, int frame) const;
  std::string segmentDataName(int ch, int segment) const;
  std::string segmentZlibName(int ch, int segment) const;

  // In write mode: the entry date from the local time of t (now when t is 0).
  void setZipFileInfo(zip_fileinfo* info, long t);

  // --- writers: 0, or -1 (the last error holds minizip's code) -------------------------
  // t is the entry time, the creation time when 0.
  int writeWithDEFLATED(char* name, unsigned char* data, unsigned long len, long t);
  // zdata/zlen: one zlib stream (2-byte header, deflate data, Adler-32) of rawLen bytes
  // with CRC-32 crc, stored as a deflate entry without compressing again.
  int writeZLIB(char* name, unsigned char* zdata, unsigned long zlen, unsigned long rawLen,
                unsigned int crc, long t);
  int writeWithTHROUGH(char* name, unsigned char* data, unsigned long len, long t);

  int WriteShotParam(char* text, unsigned long len, long t);
  int WriteChannelParam(int ch, char* text, unsigned long len, long t);
  int WriteChannelData(int ch, unsigned char* data, unsigned long len, long t);
  int WriteFrameData(int ch, int frame, unsigned char* data, unsigned long len, long t);
  int WriteChannelZLIB(int ch, unsigned char* zdata, unsigned long zlen, unsigned long rawLen,
                       unsigned int crc, long t);
  int WriteFrameZLIB(int ch, int frame, unsigned char* zdata, unsigned long zlen,
                     unsigned long rawLen, unsigned int crc, long t);
  int WriteFrameZLIB(int ch, int frame, const char* type, unsigned char* zdata, unsigned long zlen,
                     unsigned long rawLen, unsigned int crc, long t);
  int WriteFrameZLIB(int ch, int frame, int fileType, unsigned char* zdata, unsigned long zlen,
                     unsigned long rawLen, unsigned int crc, long t);
  int WriteSegmentZLIB(int ch, int segment, unsigned char* zdata, unsigned long zlen,
                       unsigned long rawLen, unsigned int crc, long t);
  int WriteFrameJPEGLS(int ch, int frame, unsigned char* data, unsigned long len, long t);

  // The same writers for const data.
  int writeWithDEFLATED(const char* name, const unsigned char* data, unsigned long len, long t) {
    return writeWithDEFLATED(mut(name), mut(data), len, t);
  }
  int writeZLIB(const char* name, const unsigned char* zdata, unsigned long zlen,
                unsigned long rawLen, unsigned int crc, long t) {
    return writeZLIB(mut(name), mut(zdata), zlen, rawLen, crc, t);
  }
  int writeWithTHROUGH(const char* name, const unsigned char* data, unsigned long len, long t) {
    return writeWithTHROUGH(mut(name), mut(data), len, t);
  }
  int WriteShotParam(const char* text, unsigned long len, long t) {
    return WriteShotParam(mut(text), len, t);
  }
  int WriteChannelParam(int ch, const char* text, unsigned long len, long t) {
    return WriteChannelParam(ch, mut(text), len, t);
  }
  int WriteChannelData(int ch, const unsigned char* data, unsigned long len, long t) {
    return WriteChannelData(ch, mut(data), len, t);
  }
  int WriteFrameData(int ch, int frame, const unsigned char* data, unsigned long len, long t) {
    return WriteFrameData(ch, frame, mut(data), len, t);
  }
  int WriteChannelZLIB(int ch, const unsigned char* zdata, unsigned long zlen, unsigned long rawLen,
                       unsigned int crc, long t) {
    return WriteChannelZLIB(ch, mut(zdata), zlen, rawLen, crc, t);
  }
  int WriteFrameZLIB(int ch, int frame, const unsigned char* zdata, unsigned long zlen,
                     unsigned long rawLen, unsigned int crc, long t) {
    return WriteFrameZLIB(ch, frame, mut(zdata), zlen, rawLen, crc, t);
  }
  int WriteFrameZLIB(int ch, int frame, const char* type, const unsigned char* zdata,
                     unsigned long zlen, unsigned long rawLen, unsigned int crc, long t) {
    return WriteFrameZLIB(ch, frame, type, mut(zdata), zlen, rawLen, crc, t);
  }
  int WriteFrameZLIB(int ch, int frame, int fileType, const unsigned char* zdata,
                     unsigned long zlen, unsigned long rawLen, unsigned int crc, long t) {
    return WriteFrameZLIB(ch, frame, fileType, mut(zdata), zlen, rawLen, crc, t);
  }
  int WriteSegmentZLIB(int ch, int segment, const unsigned char* zdata, unsigned long zlen,
                       unsigned long rawLen, unsigned int crc, long t) {
    return WriteSegmentZLIB(ch, segment, mut(zdata), zlen, rawLen, crc, t);
  }
  int WriteFrameJPEGLS(int ch, int frame, const unsigned char* data, unsigned long len, long t) {
    return WriteFrameJPEGLS(ch, frame, mut(data), len, t);
  }

  // --- single-entry readers ------------------------------------------------------------
  // A zip entry decompressed (CRC checked: -105 on mismatch).
  int readWithUncompress(char* name, char** out, unsigned long* len);
  // A zip entry as stored; rawSize takes its uncompressed size.
  int readWithRAW(char* name, char** out, unsigned long* len, unsigned long* rawSize);
  int readWithRAW(char* name, std::string** out, unsigned long* rawSize);
  // The loose entry file. An empty file gives 0 and no buffer (buffer form), -100 (text).
  int readWithoutZip(char* name, char** out, unsigned long* len);
  int readWithoutZip(char* name, std::string** out);
  // The DIO file of a ".dat" entry: 8-byte little-endian length n, 504 bytes, n bytes.
  int readDIO(char* name, char** out, unsigned long* len);
  int readDIO(char* name, std::string** out);

  // The same readers for const names.
  int readWithUncompress(const char* name, char** out, unsigned long* len) {
    return readWithUncompress(mut(name), out, len);
  }
  int readWithRAW(const char* name, char** out, unsigned long* len, unsigned long* rawSize) {
    return readWithRAW(mut(name), out, len, rawSize);
  }
  int readWithRAW(const char* name, std::string** out, unsigned long* rawSize) {
    return readWithRAW(mut(name), out, rawSize);
  }
  int readWithoutZip(const char* name, char** out, unsigned long* len) {
    return readWithoutZip(mut(name), out, len);
  }
  int readWithoutZip(const char* name, std::string** out) { return readWithoutZip(mut(name), out); }
  int readDIO(const char* name, char** out, unsigned long* len) {
    return readDIO(mut(name), out, len);
  }
  int readDIO(const char* name, std::string** out) { return readDIO(mut(name), out); }

  // --- readers by kind -----------------------------------------------------------------
  // kind: 0 plain data, 1 zlib stream, 2 JPEG-LS image, 3 raw deflate. rawSize: the
  // uncompressed size of a zip entry, the length of plain loose data, 0 for loose zlib
  // and image files.
  int GetChannelDataWithRAW(int ch, char** out, unsigned long* len, int* kind,
                            unsigned long* rawSize);
  int GetChannelDataWithRAW(int ch, std::string** out, int* kind, unsigned long* rawSize);
  int GetSegmentDataWithRAW(int ch, int segment, char** out, unsigned long* len, int* kind,
                            unsigned long* rawSize);
  int GetSegmentDataWithRAW(int ch, int segment, std::string** out, int* kind,
                            unsigned long* rawSize);
  int GetFrameDataWithRAW(int ch, int frame, char** out, unsigned long* len, int* kind,
                          unsigned long* rawSize);
  int GetFrameDataWithRAW(int ch, int frame, std::string** out, int* kind, unsigned long* rawSize);
  int GetFrameDataWithRAW_X(int ch, int frame, char** out, unsigned long* len, int* kind,
                            int fileType, unsigned long* rawSize);
  int GetFrameDataWithRAW_X(int ch, int frame, std::string** out, int* kind, int fileType,
                            unsigned long* rawSize);

  // Segments 1..segments of a channel decompressed and joined into total bytes at most
  // (-5 when they do not fit, -1 for a negative total).
  int GetChannelDataWithSEG(int ch, int segments, long total, char** out, unsigned long* len);
  int GetChannelDataWithSEG(int ch, int segments, long total, std::string** out);

  // --- parameter entries (from the zip when one is open, else the loose files) --------
  // A new set (delete it) filled from the entry's parameter text; null when unreadable.
  CParamSet* GetShotParam();
  CParamSet* GetChannelParam(int ch);
  // The shot parameters once: names not beginning with "SN_" into first, the others into
  // second. The read's code.
  int GetShotParam(CParamSet* first, CParamSet* second);

  // --- raw deflate ---------------------------------------------------------------------
  // *len: output capacity in, decoded length out. 0 or a zlib code (-3 damaged or cut
  // short, -5 output too small). Thread-safe.
  static int ungz(char* out, unsigned long* len, const char* in, unsigned int inLen);
  static int ungz_l(char* out, long* len, const char* in, long inLen);

 private:
  // The exported members only read through the pointers they take.
  static char* mut(const char* p) { return const_cast<char*>(p); }
  static unsigned char* mut(const unsigned char* p) { return const_cast<unsigned char*>(p); }

  struct Impl;
  struct Entry;
  struct Try;
  enum { kReadChannel, kReadSegment, kReadFrame, kReadFrameByType };

  int fail(int code);
  int setNames(const char* diag, unsigned int shot, unsigned int subShot);
  int openZipReader(const std::string& path);
  int finishWriter();
  int writeEntry(const char* name, int method, bool raw, const unsigned char* data,
                 unsigned long long len, bool zip64, unsigned long long rawLen, unsigned int crc,
                 long t);
  int openEntry(const std::string& name, bool raw, Entry* e);
  int readEntryInto(Entry* e, char* dst);
  int looseRead(const std::string& name, bool dio, char** out, unsigned long* len,
                std::string** sout);
  int readRawKind(const std::string& name, bool image, char** out, unsigned long* len,
                  std::string** sout, int* kind, unsigned long* rawSize);
  int runTries(const Try* tries, int count, char** out, unsigned long* len, std::string** sout,
               int* kind, unsigned long* rawSize);
  int readByKind(int what, int ch, int n, int fileType, char** out, unsigned long* len,
                 std::string** sout, int* kind, unsigned long* rawSize);
  int readLooseKind(const std::string& name, bool dio, int kind, bool sizeIsLength, char** out,
                    unsigned long* len, std::string** sout, int* kindOut, unsigned long* rawSize);
  int joinSegments(int ch, int segments, long total, char** out, unsigned long* len);
  std::string loosePath(const std::string& entry) const;
  int readParamText(const std::string& name, char** text);
  CParamSet* readParamSet(const std::string& name);

  bool m_writeMode = false;
  void* m_zip = nullptr;  // minizip's zipFile, while writing
  void* m_unz = nullptr;  // minizip's unzFile, while a zip file is open for reading
  unsigned int m_shot = 0;
  unsigned int m_subShot = 0;
  std::string m_diag;
  std::string m_base;
  std::string m_zipPath;
  std::string m_rangeDir;
  int m_lastError = 0;
  time_t m_createTime = 0;
  std::string m_mediaDir;
  Impl* m_impl;  // owned
};

#endif
