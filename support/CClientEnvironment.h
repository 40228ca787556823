// Settings lookup: first the client configuration file client.ini (lines "key=value",
// "#" or ";" starting a comment), then the process environment, then the library's
// default settings file (installed as <prefix>/etc/voridevedoz/client.ini, and found from
// the folder the library was loaded from, else at the configured prefix's path).
//
// The file's path is the value of the variable named by setIniFileNameEnvName, else
// "$HOME/<sub-directory>/client.ini" once setIniFileSubDir has been called; it is kept for
// the process once formed. The file is read at the first lookup that finds entries in it
// and not again until releaseEnv. Only a regular file of at most 64 MiB is a settings file:
// a device, FIFO, folder or longer file counts as no file (the lookup goes on to the
// environment), so that no lookup waits on it or reads without end.
//
// Threads: lookups, setters and loads are safe from any thread. Returned texts belong to
// the tables or the environment and stay valid until releaseEnv.
#ifndef VDZ_CCLIENTENVIRONMENT_H
#define VDZ_CCLIENTENVIRONMENT_H

#include <cstddef>
#include <vector>

#include "vdz_export.h"

class VDZ_EXPORT CClientEnvironment {
 public:
  CClientEnvironment() {}
  virtual ~CClientEnvironment();

  // The setting's value: client.ini when it holds the key with a non-empty value, else
  // the environment, else the default settings file; null when none has it.
  static const char* getEnv(const char* name);
  // Path of client.ini, or null when none can be formed yet.
  static const char* getIniFileName();
  // Name of the variable holding the path / directory under HOME holding client.ini
  // (copies; null clears). Setting the same text again changes nothing.
  static void setIniFileNameEnvName(const char* name);
  static void setIniFileSubDir(const char* dir);
  // Lookup in the table of the file at path (loaded when empty); null when the file
  // cannot be read, holds no entries, lacks the key or gives it no value.
  static const char* getIni(const char* path, const char* name);
  // Value of the first table entry with that key, or null.
  static const char* getInternalEnv(const char* name);
  // Appends an entry (copies of the given lengths); nothing for an empty key; an empty
  // value gives an entry without value.
  static void setInternalEnv(const char* key, size_t keyLen, const char* value, size_t valueLen);
  // Parses one line (up to a newline, carriage return or NUL): true when it gives an
  // entry, with key and value pointing into the line (value null and length 0 when
  // empty).
  static bool analize_param_line(const char* line, const char** key, size_t* keyLen,
                                 const char** value, size_t* valueLen);
  // Empties the table (and the defaults table); the next lookup reads the files again.
  static void releaseEnv();

 private:
  friend struct CClientEnvironmentProbe;  // white-box access for the unit tests

  static char* iniFileNameEnvName;
  static char* iniFileSubDir;
  static char* iniFileName;
  static std::vector<char*> envKeys;
  static std::vector<char*> envVals;
};

#endif
