/*
 * Holds the process-wide settings behind static setters and protected readers. One mutex guards
 * the three strings, which are reached only through storeSetting and loadSetting. The console
 * switch is atomic instead, so trace can test it without the lock.
 */
#include "CquorixClient.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

std::mutex settingsMutex;
std::string userName;
std::string keyFile;
std::string passPhrase;
std::atomic<bool> consoleOn{false};

void storeSetting(std::string& target, const char* value) {
  std::lock_guard<std::mutex> lock(settingsMutex);
  // Overwrite the old value before it goes: it may be a pass phrase.
  for (char& c : target) c = '\0';
  // Cleared before the null test, so a null value leaves the setting empty.
  target.clear();
  if (value) target = value;
}

std::string loadSetting(const std::string& source) {
  std::lock_guard<std::mutex> lock(settingsMutex);
  // The copy is made before the lock goes, so a later setter cannot change the caller's text.
  return source;
}

}  // namespace

CquorixClient::~CquorixClient() = default;

void CquorixClient::setExtraUserName(const char* user) { storeSetting(userName, user); }
void CquorixClient::setExtraKeyFile(const char* path) { storeSetting(keyFile, path); }
void CquorixClient::setExtraPassPhrase(const char* phrase) { storeSetting(passPhrase, phrase); }

std::string CquorixClient::extraUserName() { return loadSetting(userName); }
std::string CquorixClient::extraKeyFile() { return loadSetting(keyFile); }
std::string CquorixClient::extraPassPhrase() { return loadSetting(passPhrase); }

void CquorixClient::ConsoleOn() { consoleOn = true; }

bool CquorixClient::consoleIsOn() { return consoleOn; }

const char* CquorixClient::OpenSSLversion() { return OpenSSL_version(OPENSSL_VERSION); }

void CquorixClient::trace(const char* fmt, ...) {
  if (!consoleOn) return;
  char line[512];
  va_list args;
  va_start(args, fmt);
  // Longer text is cut to 511 characters and the NUL.
  vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  fprintf(stderr, "quorix: %s\n", line);
}
