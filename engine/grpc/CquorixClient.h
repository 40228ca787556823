// Client library of the archive's gRPC data service: process-wide settings shared by every
// data client (extra user credentials, console trace) and the TLS library's version.
#ifndef CQUORIXCLIENT_H
#define CQUORIXCLIENT_H

#include <string>

class CquorixClient {
 public:
  virtual ~CquorixClient();

  // Extra credentials sent with the next connections; null clears. The user name travels
  // as call metadata; the key file (PEM private key, optionally protected by the pass
  // phrase) signs the site challenge. Neither key nor pass phrase is ever written to a
  // log or the console. Thread-safe.
  static void setExtraUserName(const char* user);
  static void setExtraKeyFile(const char* path);
  static void setExtraPassPhrase(const char* phrase);

  // Writes the client's own trace lines to standard error from now on.
  static void ConsoleOn();
  // Version text of the TLS library the client is linked with (static storage).
  static const char* OpenSSLversion();

 protected:
  static bool consoleIsOn();
  // One trace line on standard error when ConsoleOn was called.
  static void trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
  static std::string extraUserName();
  static std::string extraKeyFile();
  static std::string extraPassPhrase();
};

#endif
