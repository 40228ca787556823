#include "CClientEnvironment.h"

#include "DefaultSettingsPath.h"

#include "TextCopy.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

char* CClientEnvironment::iniFileNameEnvName = nullptr;
char* CClientEnvironment::iniFileSubDir = nullptr;
char* CClientEnvironment::iniFileName = nullptr;
std::vector<char*> CClientEnvironment::envKeys;
std::vector<char*> CClientEnvironment::envVals;

// Where the install rule puts the default settings file: relative to the library's folder
// (the first choice, so that an install whose prefix was given at install time, or that was
// moved, finds its own file; "" when the install puts it at a fixed place), and for the
// prefix the build was configured with.
#ifndef VDZ_INI_FROM_LIBDIR
#define VDZ_INI_FROM_LIBDIR "../etc/voridevedoz/client.ini"
#endif
#ifndef VDZ_DEFAULT_INI_PATH
#define VDZ_DEFAULT_INI_PATH "/usr/local/etc/voridevedoz/client.ini"
#endif

namespace {

// One lock over every table, path and setter: descriptors set the path holders while
// pool threads look settings up.
std::mutex& envMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

// The defaults table: the library's own settings file, read once (until releaseEnv).
struct Defaults {
  std::string path;  // set by setDefaultIniPath; empty: the file installed with the library
  bool loaded = false;
  std::vector<char*> keys;
  std::vector<char*> vals;
};

// Never destroyed, so that lookups from other objects' destructors stay safe.
Defaults& defaults() {
  static Defaults* d = new Defaults;
  return *d;
}

using vdz::copyText;

void freeTable(std::vector<char*>& keys, std::vector<char*>& vals) {
  for (char* k : keys) delete[] k;
  for (char* v : vals) delete[] v;
  keys.clear();
  vals.clear();
}

void appendEntry(std::vector<char*>& keys, std::vector<char*>& vals, const char* key, size_t keyLen,
                 const char* value, size_t valueLen) {
  if (!key || keyLen == 0) return;
  char* k = copyText(key, keyLen);
  if (!k) return;
  char* v = nullptr;
  if (value && valueLen) {
    v = copyText(value, valueLen);
    if (!v) {
      delete[] k;
      return;
    }
  }
  try {
    keys.push_back(k);
    try {
      vals.push_back(v);
    } catch (...) {
      keys.pop_back();
      throw;
    }
  } catch (...) {
    delete[] k;
    delete[] v;
  }
}

const char* findEntry(const std::vector<char*>& keys, const std::vector<char*>& vals,
                      const char* name) {
  if (!name) return nullptr;
  for (size_t i = 0; i < keys.size(); ++i)
    if (std::strcmp(keys[i], name) == 0) return vals[i];
  return nullptr;
}

// A settings file longer than this is no settings file: it is read under the lock that every
// settings lookup takes, so the read has to end, and soon.
constexpr size_t kMaxSettingsFileBytes = size_t{64} << 20;

// A descriptor of path when it is a regular file within the size bound, else -1. A device
// that never ends or a FIFO is no settings file; the open does not wait for a FIFO's writer.
int openSettingsFile(const char* path) {
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<unsigned long long>(st.st_size) > kMaxSettingsFileBytes) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void appendLine(char* piece, size_t len, std::vector<char*>& keys, std::vector<char*>& vals) {
  piece[len] = '\0';
  const char* key;
  const char* value;
  size_t keyLen, valueLen;
  if (CClientEnvironment::analize_param_line(piece, &key, &keyLen, &value, &valueLen))
    appendEntry(keys, vals, key, keyLen, value, valueLen);
}

// Reads the file into the table, each piece of at most 511 characters up to and with its
// newline parsed as a line; false when it is no settings file (it cannot be opened, is not
// a regular file, or grows past the size bound while being read: then nothing is kept).
bool loadFile(const char* path, std::vector<char*>& keys, std::vector<char*>& vals) {
  if (!path) return false;
  int fd = openSettingsFile(path);
  if (fd < 0) return false;
  const size_t before = keys.size();
  char chunk[16384];
  char piece[512];
  size_t pieceLen = 0;
  size_t total = 0;
  bool tooLong = false;
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // a read error ends the file, as the end does
    total += static_cast<size_t>(got);
    if (total > kMaxSettingsFileBytes) {
      tooLong = true;
      break;
    }
    for (size_t at = 0; at < static_cast<size_t>(got);) {
      size_t take = std::min(sizeof piece - 1 - pieceLen, static_cast<size_t>(got) - at);
      const void* nl = std::memchr(chunk + at, '\n', take);
      if (nl) take = static_cast<size_t>(static_cast<const char*>(nl) - (chunk + at)) + 1;
      std::memcpy(piece + pieceLen, chunk + at, take);
      pieceLen += take;
      at += take;
      if (nl || pieceLen == sizeof piece - 1) {
        appendLine(piece, pieceLen, keys, vals);
        pieceLen = 0;
      }
    }
  }
  ::close(fd);
  if (tooLong) {
    for (size_t i = before; i < keys.size(); ++i) {
      delete[] keys[i];
      delete[] vals[i];
    }
    keys.resize(before);
    vals.resize(before);
    return false;
  }
  if (pieceLen) appendLine(piece, pieceLen, keys, vals);
  return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The folder of a file's path, with its slash; "" for a path without one.
std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The settings file installed with the library that holds this code (the shared object it
// was loaded from), else the one of the configured prefix. May throw std::bad_alloc.
std::string installedIniPath() {
  Dl_info info;
  if (*VDZ_INI_FROM_LIBDIR && dladdr(reinterpret_cast<void*>(&installedIniPath), &info) != 0) {
    std::string beside = vdz::iniBesideLibrary(info.dli_fname, VDZ_INI_FROM_LIBDIR);
    if (!beside.empty()) return beside;
  }
  return VDZ_DEFAULT_INI_PATH;
}

}  // namespace

// Frees the entries before the tables themselves go at unload (defined after them, so
// destroyed first).
struct TableCleanup {
  ~TableCleanup() { CClientEnvironment::releaseEnv(); }
} tableCleanup;

CClientEnvironment::~CClientEnvironment() {}

// Callers hold envMutex.
static const char* lockedIniFileName(char*& kept, const char* envName, const char* subDir) {
  if (kept) return kept;
  if (envName) {
    const char* v = std::getenv(envName);
    if (v) {
      kept = copyText(v, std::strlen(v));
      return kept;
    }
  }
  const char* home = std::getenv("HOME");
  if (home && subDir) {
    int n = std::snprintf(nullptr, 0, "%s/%s/%s", home, subDir, "client.ini");
    if (n < 0) return nullptr;
    char* path = new (std::nothrow) char[static_cast<size_t>(n) + 1];
    if (!path) return nullptr;
    std::snprintf(path, static_cast<size_t>(n) + 1, "%s/%s/%s", home, subDir, "client.ini");
    kept = path;
    return kept;
  }
  return nullptr;
}

// Callers hold envMutex.
static const char* lockedIni(const char* path, const char* name, std::vector<char*>& keys,
                             std::vector<char*>& vals) {
  if (keys.empty()) {
    if (!loadFile(path, keys, vals)) return nullptr;
    if (keys.empty()) return nullptr;
  }
  return findEntry(keys, vals, name);
}

const char* CClientEnvironment::getEnv(const char* name) {
  if (!name) return nullptr;
  std::lock_guard<std::mutex> lock(envMutex());
  const char* path = lockedIniFileName(iniFileName, iniFileNameEnvName, iniFileSubDir);
  if (path) {
    const char* v = lockedIni(path, name, envKeys, envVals);
    if (v) return v;
  }
  if (const char* v = std::getenv(name)) return v;
  Defaults& d = defaults();
  if (!d.loaded) {
    try {
      loadFile((d.path.empty() ? installedIniPath() : d.path).c_str(), d.keys, d.vals);
    } catch (...) {
      return nullptr;  // out of memory: no default this time, tried again at the next lookup
    }
    d.loaded = true;
  }
  return findEntry(d.keys, d.vals, name);
}

const char* CClientEnvironment::getIniFileName() {
  std::lock_guard<std::mutex> lock(envMutex());
  return lockedIniFileName(iniFileName, iniFileNameEnvName, iniFileSubDir);
}

void CClientEnvironment::setIniFileNameEnvName(const char* name) {
  std::lock_guard<std::mutex> lock(envMutex());
  vdz::replaceText(iniFileNameEnvName, name);
}

void CClientEnvironment::setIniFileSubDir(const char* dir) {
  std::lock_guard<std::mutex> lock(envMutex());
  vdz::replaceText(iniFileSubDir, dir);
}

const char* CClientEnvironment::getIni(const char* path, const char* name) {
  std::lock_guard<std::mutex> lock(envMutex());
  return lockedIni(path, name, envKeys, envVals);
}

const char* CClientEnvironment::getInternalEnv(const char* name) {
  std::lock_guard<std::mutex> lock(envMutex());
  return findEntry(envKeys, envVals, name);
}

void CClientEnvironment::setInternalEnv(const char* key, size_t keyLen, const char* value,
                                        size_t valueLen) {
  std::lock_guard<std::mutex> lock(envMutex());
  appendEntry(envKeys, envVals, key, keyLen, value, valueLen);
}

bool CClientEnvironment::analize_param_line(const char* line, const char** key, size_t* keyLen,
                                            const char** value, size_t* valueLen) {
  auto none = [&] {
    if (key) *key = nullptr;
    if (keyLen) *keyLen = 0;
    if (value) *value = nullptr;
    if (valueLen) *valueLen = 0;
    return false;
  };
  if (!line) return none();
  if (line[0] == '#' || line[0] == ';') return false;
  size_t end = std::strcspn(line, "\n\r");
  const char* eq = static_cast<const char*>(std::memchr(line, '=', end));
  if (!eq) return none();
  const char* k = line;
  while (k < eq && isBlank(*k)) ++k;
  const char* kEnd = eq;
  while (kEnd > k && isBlank(kEnd[-1])) --kEnd;
  if (kEnd == k) return none();
  const char* lineEnd = line + end;
  const char* v = eq + 1;
  while (v < lineEnd && (isBlank(*v) || *v == '=')) ++v;
  const char* vEnd = lineEnd;
  while (vEnd > v && isBlank(vEnd[-1])) --vEnd;
  if (key) *key = k;
  if (keyLen) *keyLen = static_cast<size_t>(kEnd - k);
  if (value) *value = vEnd > v ? v : nullptr;
  if (valueLen) *valueLen = static_cast<size_t>(vEnd - v);
  return true;
}

void CClientEnvironment::releaseEnv() {
  std::lock_guard<std::mutex> lock(envMutex());
  freeTable(envKeys, envVals);
  Defaults& d = defaults();
  freeTable(d.keys, d.vals);
  d.loaded = false;
}

void vdz::setDefaultIniPath(const char* path) {
  std::lock_guard<std::mutex> lock(envMutex());
  Defaults& d = defaults();
  try {
    d.path = path ? path : "";
  } catch (...) {
    return;
  }
  freeTable(d.keys, d.vals);
  d.loaded = false;
}

std::string vdz::iniBesideLibrary(const char* libraryPath, const char* fromLibDir) {
  if (!libraryPath || !fromLibDir || !*fromLibDir) return std::string();
  std::string given = folderOf(libraryPath);
  if (given.empty()) return std::string();
  std::string path = given + fromLibDir;
  if (::access(path.c_str(), R_OK) == 0) return path;
  char resolved[PATH_MAX];
  if (!::realpath(libraryPath, resolved)) return std::string();
  std::string real = folderOf(resolved);
  if (real.empty() || real == given) return std::string();
  path = real + fromLibDir;
  return ::access(path.c_str(), R_OK) == 0 ? path : std::string();
}
