/*
 * Writes time-stamped log lines to a file or to standard output, and keeps a one-byte verbosity
 * switch in POSIX shared memory so that several processes can share it. setup derives directory
 * and base name, shifts older numbered files up, then fixes the file name that the message writers
 * read on each call; without a name they print to standard output. The switch is independent of
 * this: createLogInf or openLogInf maps it, isVerbose and setSwVerbose use it, closeLogInf drops
 * it. The writers do not consult it themselves.
 */
#include "CMLogging.h"

#include "TextCopy.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

// Null sends messages to standard output; otherwise an array-new string owned by the class.
char* CMLogging::log_file_name = nullptr;
char* CMLogging::log_path_name = nullptr;
char* CMLogging::log_file_base = nullptr;
char* CMLogging::log_file_keyword = nullptr;
bool CMLogging::logExclusive = false;
// Initialised only while logExclusive is true, so it must not be locked otherwise.
pthread_mutex_t CMLogging::logSection;
volatile char* CMLogging::logInf = nullptr;
// Holds a descriptor only while createLogInf or openLogInf runs; the mapping outlives its closing,
// so it is -1 in between.
int CMLogging::fdMapping = -1;

namespace {

const size_t kMemNameSize = 260;
const off_t kRotateSize = 2 * 1024 * 1024;
// Highest number a rotated file can carry: generations run from 0, the live file, to 21.
const int kOldestGeneration = 21;

bool hasKeyword(const char* keyword) { return keyword && keyword[0]; }

bool exists(const char* path, struct stat* st) { return path && ::stat(path, st) == 0; }

// "Mon dd hh:mm:ss yyyy" of now, local time (ctime_r without day name and newline).
void stamp(char* out, size_t size) {
  time_t now = ::time(nullptr);
  char buf[64];
  out[0] = '\0';
  if (!ctime_r(&now, buf)) return;
  size_t len = std::strlen(buf);
  // ctime_r gives text like "Thu Jan  1 00:00:00 1970" plus a newline; skipping four characters
  // leaves "Jan  1 00:00:00 1970".
  if (len && buf[len - 1] == '\n') buf[--len] = '\0';
  const char* rest = len > 4 ? buf + 4 : buf;
  std::snprintf(out, size, "%s", rest);
}

}  // namespace

// One line: stamp and prefix, then the caller's text, appended to the log file (opened
// for this line only) or written to standard output.
static void writeLine(const char* prefix, bool plainOnConsole, const char* fmt, va_list ap,
                      const char* fileName, bool exclusive, pthread_mutex_t* section)
    __attribute__((format(printf, 3, 0)));

static void writeLine(const char* prefix, bool plainOnConsole, const char* fmt, va_list ap,
                      const char* fileName, bool exclusive, pthread_mutex_t* section) {
  char when[64];
  stamp(when, sizeof when);
  if (exclusive) pthread_mutex_lock(section);
  if (fileName) {
    // Opening in append mode for each line means no handle is kept across calls; if the open
    // fails, the message is dropped. No newline is added, so fmt has to bring its own.
    FILE* f = std::fopen(fileName, "a");
    if (f) {
      std::fprintf(f, "%s | %s", when, prefix);
      std::vfprintf(f, fmt, ap);
      std::fclose(f);
    }
  } else {
    // plainOnConsole affects this branch alone: printDebug text is bare on the console but still
    // stamped in a file.
    if (!plainOnConsole) std::fprintf(stdout, "%s | %s", when, prefix);
    std::vfprintf(stdout, fmt, ap);
    std::fflush(stdout);
  }
  if (exclusive) pthread_mutex_unlock(section);
}

#define VDZ_LOG_WRITER(fn, prefix, plain)                                        \
  void CMLogging::fn(const char* fmt, ...) {                                     \
    if (!fmt) return;                                                            \
    va_list ap;                                                                  \
    va_start(ap, fmt);                                                           \
    writeLine(prefix, plain, fmt, ap, log_file_name, logExclusive, &logSection); \
    va_end(ap);                                                                  \
  }

VDZ_LOG_WRITER(printMessage, "", false)
VDZ_LOG_WRITER(errorMessage, "Error:", false)
VDZ_LOG_WRITER(fatalMessage, "Fatal error:", false)
VDZ_LOG_WRITER(warnMessage, "Warning:", false)
VDZ_LOG_WRITER(printDebug, "", true)
#undef VDZ_LOG_WRITER

void CMLogging::setPath(const char* path) { vdz::replaceText(log_path_name, path); }
void CMLogging::setProcName(const char* name) { vdz::replaceText(log_file_base, name); }
void CMLogging::setKeyword(const char* keyword) { vdz::replaceText(log_file_keyword, keyword); }

// Returns 0 on success, 1 when already on, or the pthread error code. The flag changes only after
// the mutex call succeeded, so it keeps matching the state of the mutex. Switching off when
// already off is a successful no-op.
int CMLogging::exclusiveMode(bool on) {
  if (on) {
    if (logExclusive) return 1;
    int rc = pthread_mutex_init(&logSection, nullptr);
    if (rc != 0) return rc;
    logExclusive = true;
    return 0;
  }
  if (!logExclusive) return 0;
  int rc = pthread_mutex_destroy(&logSection);
  if (rc != 0) return rc;
  logExclusive = false;
  return 0;
}

void CMLogging::setup(const char* path, const char* progname, const char* keyword) {
  std::string dir;
  std::string base;
  try {
    if (progname) {
      std::string prog(progname, strnlen(progname, 259));
      size_t cut = prog.rfind('/');
      // A backslash counts as separator only when there is no slash at all. "/opt/bin/grab" gives
      // base "grab" and, with neither path nor grab_LOGPATH set, directory "/opt/bin".
      if (cut == std::string::npos) cut = prog.rfind('\\');
      bool hasDir = cut != std::string::npos;
      base = hasDir ? prog.substr(cut + 1) : prog;
      if (path) {
        dir = path;
      } else {
        std::string var = base + "_LOGPATH";
        const char* env = std::getenv(var.c_str());
        if (env) {
          dir = env;
        } else if (hasDir) {
          dir = prog.substr(0, cut);
        } else {
          char* cwd = getcwd(nullptr, 0);
          dir = cwd ? cwd : ".";
          std::free(cwd);
        }
      }
    } else {
      base = "logging";
      if (path) {
        dir = path;
      } else {
        // Neither a program nor a directory: the current directory, not the root.
        char* cwd = getcwd(nullptr, 0);
        dir = cwd ? cwd : ".";
        std::free(cwd);
      }
    }
  } catch (...) {
    return;
  }
  setPath(dir.c_str());
  setProcName(base.c_str());
  setKeyword(keyword);
  // Rotation comes before the name is used, so a large generation 0 has moved away and the first
  // message starts a new file. It happens only here, so a file may outgrow the limit between
  // setups.
  logfile_remove(dir.c_str(), base.c_str(), keyword, 0);
  // A name formed by an earlier setup is kept, even if directory or base differ now.
  if (!log_file_name) log_file_name = make_file_name(dir.c_str(), base.c_str(), keyword, 0);
  const char* console = std::getenv("CONSOLE_LOGGING");
  if (console && strcasecmp(console, "ON") == 0) {
    delete[] log_file_name;
    log_file_name = nullptr;
  }
}

char* CMLogging::make_file_name(const char* dir, const char* base, const char* keyword,
                                int generation) {
  if (!dir) dir = "";
  if (!base) base = "";
  // Measures first, then allocates exactly. "/var/log", "grab", "a", 0 gives
  // "/var/log/grab_a_0.txt"; a null or empty keyword gives "/var/log/grab_0.txt". The caller frees
  // the result with delete[].
  int n = hasKeyword(keyword)
              ? std::snprintf(nullptr, 0, "%s/%s_%s_%d.txt", dir, base, keyword, generation)
              : std::snprintf(nullptr, 0, "%s/%s_%d.txt", dir, base, generation);
  if (n < 0) return nullptr;
  char* name = new (std::nothrow) char[static_cast<size_t>(n) + 1];
  if (!name) return nullptr;
  if (hasKeyword(keyword))
    std::snprintf(name, static_cast<size_t>(n) + 1, "%s/%s_%s_%d.txt", dir, base, keyword,
                  generation);
  else
    std::snprintf(name, static_cast<size_t>(n) + 1, "%s/%s_%d.txt", dir, base, generation);
  return name;
}

void CMLogging::logfile_remove(const char* dir, const char* base, const char* keyword,
                               int generation) {
  if (generation < 0 || generation > kOldestGeneration - 1) return;
  char* name = make_file_name(dir, base, keyword, generation);
  char* next = make_file_name(dir, base, keyword, generation + 1);
  struct stat st;
  if (name && next && exists(name, &st)) {
    // Generation 0 moves only above 2 MiB (exactly 2097152 bytes stays); higher generations are
    // reached only to make room, so they always move.
    bool shift = generation > 0 || st.st_size > kRotateSize;
    if (shift) {
      struct stat nst;
      // The successor moves first, since rename would replace it. With _0 oversized, _1 present
      // and _2 absent, _1 becomes _2, then _0 becomes _1; the first gap ends the chain. At
      // generation 20 the existing _21 is deleted instead.
      if (exists(next, &nst)) {
        if (generation + 1 == kOldestGeneration)
          ::unlink(next);
        else
          logfile_remove(dir, base, keyword, generation + 1);
      }
      ::rename(name, next);
    }
  }
  delete[] name;
  delete[] next;
}

char* CMLogging::makeMemLogInf(const char* name, const char* keyword) {
  if (!name) return nullptr;
  char* buf = new (std::nothrow) char[kMemNameSize];
  if (!buf) return nullptr;
  int n = hasKeyword(keyword)
              ? std::snprintf(buf, kMemNameSize, "%s%s_%s_LOGGING.shm", "/", name, keyword)
              : std::snprintf(buf, kMemNameSize, "%s%s_LOGGING.shm", "/", name);
  // A name that would not fit in 259 characters is refused rather than cut, as cut names of
  // different programs could coincide.
  if (n < 0 || static_cast<size_t>(n) >= kMemNameSize) {
    delete[] buf;
    return nullptr;
  }
  return buf;
}

int CMLogging::createLogInf(const char* name, const char* keyword) {
  // One mapping per process: while it exists, further calls succeed whatever name they pass.
  if (logInf) return 0;
  char* shm = makeMemLogInf(name, keyword);
  if (!shm) return -1;
  fdMapping = shm_open(shm, O_RDWR | O_CREAT, 0666);
  if (fdMapping < 0) {
    fdMapping = -1;
    delete[] shm;
    return -1;
  }
  int rc = -1;
  struct stat st;
  if (fstat(fdMapping, &st) == 0) {
    // A newly created object has size 0. Size 1 means it is already set up, and its current switch
    // value is preserved; any other size is set to 1 and the switch starts at 0, quiet.
    bool fresh = st.st_size != 1;
    if (!fresh || ftruncate(fdMapping, 1) == 0) {
      void* p = mmap(nullptr, 1, PROT_READ | PROT_WRITE, MAP_SHARED, fdMapping, 0);
      if (p != MAP_FAILED) {
        logInf = static_cast<volatile char*>(p);
        if (fresh) *logInf = 0;
        rc = 0;
      }
    }
  }
  ::close(fdMapping);
  fdMapping = -1;
  if (rc != 0) shm_unlink(shm);
  delete[] shm;
  return rc;
}

// Attaches to an existing switch without creating one; returns -1 when there is none, and never
// changes its value.
int CMLogging::openLogInf(const char* name, const char* keyword) {
  if (logInf) return 0;
  char* shm = makeMemLogInf(name, keyword);
  if (!shm) return -1;
  fdMapping = shm_open(shm, O_RDWR, 0666);
  if (fdMapping < 0) {
    fdMapping = -1;
    delete[] shm;
    return -1;
  }
  int rc = -1;
  bool remove = true;
  struct stat st;
  if (fstat(fdMapping, &st) == 0) {
    if (st.st_size < 1) {
      // Mapping a byte beyond the end of the object would fault on first access; the
      // object belongs to a process still setting it up, so leave it.
      remove = false;
    } else {
      void* p = mmap(nullptr, 1, PROT_READ | PROT_WRITE, MAP_SHARED, fdMapping, 0);
      if (p != MAP_FAILED) {
        logInf = static_cast<volatile char*>(p);
        rc = 0;
      }
    }
  }
  ::close(fdMapping);
  fdMapping = -1;
  if (rc != 0 && remove) shm_unlink(shm);
  delete[] shm;
  return rc;
}

// Removes the name as well as this process's mapping: processes already attached keep their byte,
// but later opens fail until the object is created again. A null name only unmaps.
void CMLogging::closeLogInf(const char* name, const char* keyword) {
  if (logInf) {
    munmap(const_cast<char*>(logInf), 1);
    logInf = nullptr;
  }
  if (fdMapping >= 0) {
    ::close(fdMapping);
    fdMapping = -1;
  }
  if (name) {
    char* shm = makeMemLogInf(name, keyword);
    if (shm) shm_unlink(shm);
    delete[] shm;
  }
}

// Without a mapping the answer is verbose, and setSwVerbose has no effect.
bool CMLogging::isVerbose() { return logInf ? *logInf != 0 : true; }

void CMLogging::setSwVerbose(bool on) {
  if (logInf) *logInf = on ? 1 : 0;
}

// Gives the part after the last slash, cut to 255 characters: "/opt/bin/grab" becomes "grab", null
// or a trailing slash an empty string. The caller frees it with delete[].
char* CMLogging::progname2keyname(const char* path) {
  char* out = new (std::nothrow) char[256];
  if (!out) return nullptr;
  const char* p = path ? path : "";
  const char* slash = std::strrchr(p, '/');
  if (slash) p = slash + 1;
  std::snprintf(out, 256, "%s", p);
  return out;
}
