/*
 * Keeps one data client for the process and readies it for calls. Set-up and release both change
 * the client under setupMutex, so neither sees the other half done. instanceMutex guards only the
 * pointer and is let go before setupMutex is taken, so getInstance never waits for a slow connect.
 */
#include "CmonoQuorixDataClient.h"

#include <mutex>
#include <new>

namespace {
std::mutex instanceMutex;
// Serialises the set-up of a call and the release.
std::mutex setupMutex;
CmonoQuorixDataClient* instance = nullptr;
}  // namespace

CmonoQuorixDataClient* CmonoQuorixDataClient::getInstance() {
  std::lock_guard<std::mutex> lock(instanceMutex);
  if (!instance) instance = new (std::nothrow) CmonoQuorixDataClient;
  return instance;
}

void CmonoQuorixDataClient::releaseInstance() {
  CmonoQuorixDataClient* client;
  {
    std::lock_guard<std::mutex> lock(instanceMutex);
    client = instance;
  }
  // A release before first use has nothing to end and makes no client.
  if (!client) return;
  std::lock_guard<std::mutex> setup(setupMutex);
  client->dropConnection();
  client->tls = false;
  // Lets connect choose TLS by the port again.
  client->tlsAuto = true;
}

CmonoQuorixDataClient* CmonoQuorixDataClient::connectInstance(const char* host, int port,
                                                              const char* site, int tls) {
  CmonoQuorixDataClient* client = getInstance();
  if (!client) return nullptr;
  std::lock_guard<std::mutex> setup(setupMutex);
  if (tls == 0 || tls == 1) {
    client->tls = tls == 1;
    client->tlsAuto = false;
  }
  int r = client->connect(host, port);
  if (r == 0 && client->openSite(site, 0) != 0) return nullptr;
  if (r != 0 && r != 1) return nullptr;
  // The call this set-up is for runs on this connection, whatever a release does first.
  client->holdForNextCall();
  return client;
}
