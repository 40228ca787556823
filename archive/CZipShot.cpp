// The class with its minizip state (minizip first, then CZipShot.h).
#include "CZipShotImpl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ArchiveNames.h"
#include "CArcData.h"

using vdz::archive::format;
using vdz::archive::isSafeDiagnostic;
using vdz::archive::isSafeMedia;
using vdz::archive::kMaxPath;

int CZipShot::ZLIB_LEVEL = -1;

namespace {

std::string g_mountPoint;
// Tells an empty mount point from one never set; OpenForRead by shot refuses until this is true.
bool g_mountSet = false;

// A fresh, exclusively created file beside target; its name in *tmp. -1 when none could
// be created.
int createTempBeside(const std::string& target, std::string* tmp) {
  std::size_t slash = target.rfind('/');
  // The temporary goes into the target's own folder because rename works only within one file
  // system. The slash stays with dir: "/a/b.zip" splits into "/a/" and "b.zip".
  std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  static unsigned long counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned long long stamp = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    // Time, process id and counter make a clash unlikely. The name keeps only the low 32 bits as
    // eight hex digits, and the later shift by 29 brings the process id, which sits from bit 32
    // up, down into them.
    unsigned long long mix = (stamp ^ (static_cast<unsigned long long>(getpid()) << 32)) +
                             0x9e3779b97f4a7c15ULL * ++counter;
    *tmp = format("%s.%s.%08llx", dir.c_str(), name.c_str(), (mix ^ (mix >> 29)) & 0xffffffffULL);
    if (tmp->size() >= kMaxPath) return -1;
    // O_EXCL makes open fail on an existing name instead of reusing that file. Mode 0666 less the
    // umask also becomes the finished archive's mode, since rename keeps it.
    int fd = ::open(tmp->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    // Only a name clash is worth another attempt; other errors, such as a missing folder, would
    // just repeat.
    if (errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

CZipShot::CZipShot() : m_impl(new Impl) {}

CZipShot::~CZipShot() {
  // Must run before m_impl is deleted: it finishes a pending archive with the I/O state and
  // temporary name held there.
  releaseVar();
  delete m_impl;
}

int CZipShot::fail(int code) {
  m_lastError = code;
  return code;
}

// Callers check the diagnostic first, because it goes unchecked into the file and folder names
// built here.
int CZipShot::setNames(const char* diag, unsigned int shot, unsigned int subShot) {
  m_shot = shot;
  m_subShot = subShot;
  m_diag = diag;
  m_base = format("%s-%u-%u", diag, shot, subShot);
  // Integer division drops the last two digits: shot 12345 gives first 12300 and the folder part
  // "012300-012399".
  unsigned int first = shot / 100 * 100;
  m_rangeDir = format("%s/%06u-%06u", diag, first, first + 99);
  return 0;
}

// ---------------------------------------------------------------------------------------
// Opening and closing

int CZipShot::LocalOpenCreate(char* diag, unsigned int shot, unsigned int subShot,
                              const char* dir) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    // An archive still being written is finished here and moved onto its own path. The error is
    // reset afterwards so that its failure is not taken for one of the new archive.
    releaseVar();
    m_lastError = 0;
    if (!isSafeDiagnostic(diag)) return fail(-1);
    setNames(diag, shot, subShot);
    m_zipPath = (dir != nullptr && *dir != '\0') ? format("%s/%s.zip", dir, m_base.c_str())
                                                 : m_base + ".zip";
    if (m_zipPath.size() >= kMaxPath) {
      releaseVar();
      return fail(-1);
    }
    m_createTime = time(nullptr);
    // setZipFileInfo does nothing outside write mode, so the mode is switched on just for this
    // call and stays off until minizip has opened the archive.
    m_writeMode = true;
    zip_fileinfo created;
    setZipFileInfo(&created, static_cast<long>(m_createTime));
    m_impl->createDate = created.tmz_date;
    m_writeMode = false;
    int fd = createTempBeside(m_zipPath, &m_impl->tmpPath);
    if (fd < 0) {
      // The name of the last attempt may still be in tmpPath, though no temporary was created.
      m_impl->tmpPath.clear();
      releaseVar();
      return fail(-1);
    }
    vdz::archive::initZipFileIO(&m_impl->writeIO, fd, true);
    m_impl->writeFailed = false;
    // minizip does its I/O through writeIO.funcs, set up above with the descriptor already open on
    // the temporary.
    m_zip =
        zipOpen2_64(m_impl->tmpPath.c_str(), APPEND_STATUS_CREATE, nullptr, &m_impl->writeIO.funcs);
    if (m_zip == nullptr) {
      vdz::archive::dropZipFileIO(&m_impl->writeIO);
      ::unlink(m_impl->tmpPath.c_str());
      m_impl->tmpPath.clear();
      releaseVar();
      return fail(-1);
    }
    m_writeMode = true;
    return 0;
  });
}

int CZipShot::finishWriter() {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    // minizip frees the handle whatever zipClose returns.
    int rc = zipClose(m_zip, nullptr);
    m_zip = nullptr;
    vdz::archive::dropZipFileIO(&m_impl->writeIO);
    std::string tmp;
    // Taking the name out first means the object no longer refers to the temporary, however the
    // steps below end.
    tmp.swap(m_impl->tmpPath);
    // An error from zipClose, a failed entry write or a failed I/O call each keep the archive from
    // being published.
    bool complete = rc == ZIP_OK && !m_impl->writeFailed && !m_impl->writeIO.failed;
    // rename replaces an existing archive in one step, so readers find either the old file or the
    // complete new one. If it fails, the temporary is removed below.
    if (complete && ::rename(tmp.c_str(), m_zipPath.c_str()) == 0) return 0;
    ::unlink(tmp.c_str());
    // After a failed write the last error already holds its code and is kept. Otherwise it takes
    // zipClose's code, or -1 when only the I/O or the rename failed.
    if (!m_impl->writeFailed) m_lastError = rc != ZIP_OK ? rc : -1;
    m_impl->writeFailed = false;
    return -1;
  });
}

int CZipShot::Close() {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    if (m_zip == nullptr) {
      // The caller gets -1, while the last error holds ZIP_PARAMERROR to show that no writer was
      // open.
      fail(ZIP_PARAMERROR);
      return -1;
    }
    int rc = finishWriter();
    // Write mode outlasts the closed archive, so both OpenForRead forms refuse until releaseVar,
    // which LocalOpenCreate also calls, switches it off.
    m_writeMode = true;
    return rc;
  });
}

int CZipShot::openZipReader(const std::string& path) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    if (path.size() >= kMaxPath) return fail(-1);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(-1);
    struct stat st;
    // F_TEST takes no lock; it only fails when another process holds one on the file at this
    // moment. Locks of the own process do not count.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || lockf(fd, F_TEST, 0) != 0) {
      ::close(fd);
      return fail(-1);
    }
    vdz::archive::initZipFileIO(&m_impl->readIO, fd, false);
    m_unz = unzOpen2_64(path.c_str(), &m_impl->readIO.funcs);
    if (m_unz == nullptr) {
      vdz::archive::dropZipFileIO(&m_impl->readIO);
      return fail(-1);
    }
    // Size at the time of opening; releaseVar resets it together with the entry list.
    m_impl->zipSize = static_cast<unsigned long long>(st.st_size);

    // One walk over the central directory, so that each later lookup is direct.
    std::vector<char> name(vdz::archive::kMaxEntryName + 2);
    int rc = unzGoToFirstFile(m_unz);
    while (rc == UNZ_OK) {
      unz_file_info64 info;
      if (unzGetCurrentFileInfo64(m_unz, &info, name.data(), static_cast<uLong>(name.size()),
                                  nullptr, 0, nullptr, 0) != UNZ_OK) {
        break;
      }
      unz64_file_pos pos;
      // An unreadable directory record ends the walk but not the open: the entries listed so far
      // are kept and the result is still 0.
      if (unzGetFilePos64(m_unz, &pos) != UNZ_OK) break;
      m_impl->entries.emplace(
          std::string(name.data(), info.size_filename),
          vdz::archive::EntryPlace{pos, info.compressed_size, info.uncompressed_size,
                                   info.compression_method, info.flag});
      rc = unzGoToNextFile(m_unz);
    }
    return 0;
  });
}

int CZipShot::OpenForRead(char* media, char* diag, unsigned int shot, unsigned int subShot) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    // Tested before releaseVar, so that a refused call does not finish an archive being written.
    if (m_writeMode) return fail(-1);
    releaseVar();
    m_lastError = 0;
    if (!isSafeMedia(media) || !isSafeDiagnostic(diag)) return fail(-1);
    setNames(diag, shot, subShot);
    // The names are already set here, so the entry name methods work even though the open is
    // refused.
    if (!g_mountSet) return fail(-1);
    // Set before the zip is tried, because loosePath needs it when there is no zip. Mount point
    // "/data" and a media tail "m1" give "/data/m1".
    m_mediaDir = g_mountPoint + "/" + std::string(vdz::archive::mediaTail(media));
    m_zipPath = format("%s/%s/%s.zip", m_mediaDir.c_str(), m_rangeDir.c_str(), m_base.c_str());
    return openZipReader(m_zipPath);
  });
}

int CZipShot::OpenForRead(const char* path) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    if (m_writeMode) return fail(-1);
    releaseVar();
    m_lastError = 0;
    if (path == nullptr || *path == '\0') return fail(-1);
    // m_base and m_zipPath stay empty in this form, so the entry name methods return "" and
    // getZipFileShortName returns null.
    return openZipReader(path);
  });
}

void CZipShot::releaseVar() {
  // Has to come before the names are cleared: finishWriter renames onto m_zipPath. A failure there
  // stays in m_lastError, which this method does not reset.
  if (m_zip != nullptr) finishWriter();
  if (m_unz != nullptr) {
    unzClose(m_unz);
    m_unz = nullptr;
  }
  // Dropped only after unzClose, which still uses these callbacks.
  vdz::archive::dropZipFileIO(&m_impl->readIO);
  m_impl->entries.clear();
  m_impl->zipSize = 0;
  m_writeMode = false;
  m_shot = 0;
  m_subShot = 0;
  m_diag.clear();
  m_base.clear();
  m_zipPath.clear();
  m_rangeDir.clear();
  m_mediaDir.clear();
}

const char* CZipShot::getZipFileShortName() {
  if (m_zipPath.empty()) return nullptr;
  std::size_t slash = m_zipPath.rfind('/');
  // Points into m_zipPath, so it is valid only until that path changes; a path without a slash is
  // returned whole.
  return m_zipPath.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

// ---------------------------------------------------------------------------------------
// Names

void CZipShot::setMountPoint(const char* mountPoint) {
  if (mountPoint == nullptr) return;
  g_mountPoint = mountPoint;
  g_mountSet = true;
}

const char* CZipShot::getMountPoint() {
  // Asking counts as setting: from then on OpenForRead by shot no longer refuses, and with an
  // empty mount point its paths begin at "/".
  g_mountSet = true;
  return g_mountPoint.c_str();
}

void CZipShot::cnvSlash(char* text) {
  if (text == nullptr) return;
  for (; *text != '\0'; ++text) {
    if (*text == '\\') *text = '/';
  }
}

int CZipShot::frameFileType(const char* type) { return CArcData::ArcFileType(type); }

const char* CZipShot::frameSuffixName(int fileType) {
  switch (fileType) {
    case 1: return "jls";
    case 2: return "yuv";
    case 3: return "bay";
    default: return "dat";
  }
}

const char* CZipShot::frameSuffixName(const char* type) {
  return frameSuffixName(CArcData::ArcFileType(type));
}

int CZipShot::CreateCommonPath(std::string* out, const char* diag, unsigned int shot,
                               unsigned int subShot) {
  if (out == nullptr) return -1;
  out->clear();
  if (!isSafeDiagnostic(diag)) return -1;
  // The same hundred as in setNames; the two must agree, or the path built here would differ from
  // the one OpenForRead looks for.
  unsigned int first = shot / 100 * 100;
  *out = format("%s/%06u-%06u/%s-%u-%u.zip", diag, first, first + 99, diag, shot, subShot);
  return 0;
}

int CZipShot::CreateFullPath(std::string* out, const char* media, const char* diag,
                             unsigned int shot, unsigned int subShot) {
  if (out == nullptr) return -1;
  // Cleared first, so a refused call leaves an empty string and not an old path.
  out->clear();
  std::string common;
  if (!isSafeMedia(media) || CreateCommonPath(&common, diag, shot, subShot) != 0) return -1;
  std::string full =
      format("%s/%s/%s", g_mountSet ? g_mountPoint.c_str() : "", media, common.c_str());
  // Tested before the swap, so *out stays empty when the path is too long.
  if (full.size() >= kMaxPath) return -1;
  out->swap(full);
  return 0;
}

std::string CZipShot::shotParamName() const {
  return m_base.empty() ? std::string() : m_base + ".shot";
}

std::string CZipShot::channelParamName(int ch) const {
  return m_base.empty() ? std::string()
                        : format("%s/%s-%d.prm", m_base.c_str(), m_base.c_str(), ch);
}

std::string CZipShot::channelDataName(int ch) const {
  return m_base.empty() ? std::string()
                        : format("%s/%s-%d.dat", m_base.c_str(), m_base.c_str(), ch);
}

std::string CZipShot::channelZlibName(int ch) const {
  return m_base.empty() ? std::string()
                        : format("%s/%s-%d.zlib", m_base.c_str(), m_base.c_str(), ch);
}

std::string CZipShot::frameName(int ch, int frame, const char* suffix) const {
  if (m_base.empty()) return std::string();
  const char* b = m_base.c_str();
  // With base "ABC-12345-1", channel 2, frame 7 and "jls" this gives
  // "ABC-12345-1/ABC-12345-1-2/ABC-12345-1-2-7.jls". A null suffix leaves a name ending in a dot.
  return format("%s/%s-%d/%s-%d-%d.%s", b, b, ch, b, ch, frame, suffix ? suffix : "");
}

std::string CZipShot::frameDataName(int ch, int frame) const { return frameName(ch, frame, "dat"); }
std::string CZipShot::frameImageName(int ch, int frame) const {
  return frameName(ch, frame, "jls");
}
std::string CZipShot::frameZlibName(int ch, int frame) const {
  return frameName(ch, frame, "zlib");
}
// Segments share the frames' naming, so segment 7 and frame 7 of one channel have the same entry
// name.
std::string CZipShot::segmentDataName(int ch, int segment) const {
  return frameName(ch, segment, "dat");
}
std::string CZipShot::segmentZlibName(int ch, int segment) const {
  return frameName(ch, segment, "zlib");
}

std::string CZipShot::loosePath(const std::string& entry) const {
  // Relies on the m_mediaDir that OpenForRead by shot sets. The shot range folder is left out,
  // since loose entries lie directly under the diagnostic.
  return m_mediaDir + "/" + m_diag + "/" + entry;
}

void CZipShot::setZipFileInfo(zip_fileinfo* info, long t) {
  // Outside write mode *info is left untouched, not zeroed.
  if (info == nullptr || !m_writeMode) return;
  time_t when = t != 0 ? static_cast<time_t>(t) : time(nullptr);
  struct tm lt;
  // Zeroed before the conversion, so a time that localtime_r cannot convert leaves an all-zero
  // date.
  std::memset(info, 0, sizeof *info);
  if (localtime_r(&when, &lt) == nullptr) return;
  info->tmz_date.tm_sec = static_cast<uInt>(lt.tm_sec);
  info->tmz_date.tm_min = static_cast<uInt>(lt.tm_min);
  info->tmz_date.tm_hour = static_cast<uInt>(lt.tm_hour);
  info->tmz_date.tm_mday = static_cast<uInt>(lt.tm_mday);
  // tm_mon counts from 0 and tm_year from 1900; minizip accepts both in that form, so nothing is
  // added.
  info->tmz_date.tm_mon = static_cast<uInt>(lt.tm_mon);
  info->tmz_date.tm_year = static_cast<uInt>(lt.tm_year);
}
