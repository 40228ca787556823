// The process-wide log: time-stamped lines appended to the current log file, or written
// to standard output when no log file is set up (or CONSOLE_LOGGING is "on").
//
// A line reads "<Mon dd hh:mm:ss yyyy> | <text>"; the caller ends its text with a newline.
// Setup names the log directory, program and optional keyword, and rotates the previous
// files (<dir>/<prog>[_<keyword>]_<k>.txt, k = 0 current, up to 21) once the current one
// exceeds 2 MiB. A one-byte POSIX shared-memory switch lets another process turn verbose
// output on and off.
//
// Threads: lines may be written from any thread (serialised only in exclusive mode);
// setup, the setters and exclusiveMode are called before other threads log.
// Texts handed out as char* are array-new allocated; the caller frees them with delete[].
#ifndef VDZ_CMLOGGING_H
#define VDZ_CMLOGGING_H

#include <pthread.h>

#include "vdz_export.h"

#define VDZ_PRINTF_LIKE(fmt, first) __attribute__((format(printf, fmt, first)))

class VDZ_EXPORT CMLogging {
 public:
  CMLogging() {}
  ~CMLogging() {}

  // Sets the logger up. path: log directory, else <prog>_LOGPATH from the environment,
  // else the program's directory, else the current directory. progname: the program path
  // (null: program part "logging"). keyword: optional part of the file names.
  // The first setup fixes the log file for the process.
  static void setup(const char* path, const char* progname, const char* keyword);
  static void setPath(const char* path);
  static void setProcName(const char* name);
  static void setKeyword(const char* keyword);

  // On: serialise lines with one mutex (1 when already on, else 0 or the mutex error);
  // off: drop it (0 or the mutex error).
  static int exclusiveMode(bool on);

  // One line: stamp, " | ", then the formatted text (the error forms put "Error:",
  // "Fatal error:" or "Warning:" directly after the bar). printDebug on standard output
  // writes the text alone.
  static void printMessage(const char* fmt, ...) VDZ_PRINTF_LIKE(1, 2);
  static void errorMessage(const char* fmt, ...) VDZ_PRINTF_LIKE(1, 2);
  static void fatalMessage(const char* fmt, ...) VDZ_PRINTF_LIKE(1, 2);
  static void warnMessage(const char* fmt, ...) VDZ_PRINTF_LIKE(1, 2);
  static void printDebug(const char* fmt, ...) VDZ_PRINTF_LIKE(1, 2);

  // File name of generation k: "<dir>/<base>_<keyword>_<k>.txt" or "<dir>/<base>_<k>.txt"
  // (new text; null when out of memory).
  static char* make_file_name(const char* dir, const char* base, const char* keyword,
                              int generation);
  // Shifts generation k and those above it up by one (k = 0 only when it exceeds 2 MiB;
  // generation 21 is the oldest kept).
  static void logfile_remove(const char* dir, const char* base, const char* keyword,
                             int generation);

  // Name of the verbose switch: "/<name>[_<keyword>]_LOGGING.shm" in a new 260-byte text;
  // null when it does not fit.
  static char* makeMemLogInf(const char* name, const char* keyword);
  // Create (or open) and map the verbose switch; 0 on success or when one is mapped.
  static int createLogInf(const char* name, const char* keyword);
  // Map an existing verbose switch; 0 on success or when one is mapped, -1 on failure.
  static int openLogInf(const char* name, const char* keyword);
  // Unmap the switch; with a name, also remove that shared-memory object.
  static void closeLogInf(const char* name, const char* keyword);
  // The switch state; true when no switch is mapped.
  static bool isVerbose();
  static void setSwVerbose(bool on);

  // The part of a path after its last slash, at most 255 characters (new 256-byte text).
  static char* progname2keyname(const char* path);

 private:
  friend struct CMLoggingProbe;  // white-box access for the unit tests

  static char* log_file_name;
  static char* log_path_name;
  static char* log_file_base;
  static char* log_file_keyword;
  static bool logExclusive;
  static pthread_mutex_t logSection;
  static volatile char* logInf;
  static int fdMapping;
};

#endif
