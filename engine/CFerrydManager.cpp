#include "CFerrydManager.h"

#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "CFerrydComm.h"
#include "Calias_arc_shot_data.h"
#include "CquorixDataClient.h"
#include "TextCopy.h"

CFerrydManager::CFerrydManager() { ini(); }

CFerrydManager::CFerrydManager(const char* diag, unsigned shotNo, unsigned sub, short lastSub) {
  ini();
  setBase(diag, shotNo, sub, lastSub);
}

CFerrydManager::~CFerrydManager() {
  delete[] clients;
  delete[] diagName;
  delete[] siteName;
}

void CFerrydManager::ini() {
  diagName = nullptr;
  shot = 0;
  subShot = 0;
  lastSubShot = 0;
  records = nullptr;
  recordCount = 0;
  currentIndex = -1;
  clients = nullptr;
  clientCount = 0;
  useV2 = false;
  cannotConnect = false;
  tlsMode = -1;
  locationIsV1 = false;
  siteName = nullptr;
}

void CFerrydManager::setBase(const char* diag, unsigned shotNo, unsigned sub, short lastSub) {
  if (diag) vdz::replaceText(diagName, diag);
  shot = shotNo;
  subShot = sub;
  lastSubShot = lastSub;
}

void CFerrydManager::setAttrFromMain(bool v2, bool noConnect, int tls, bool v1Location,
                                     const char* site) {
  useV2 = v2;
  cannotConnect = noConnect;
  tlsMode = tls;
  locationIsV1 = v1Location;
  if (site) vdz::replaceText(siteName, site);
}

void CFerrydManager::createClients(int n) {
  delete[] clients;
  clients = nullptr;
  clientCount = 0;
  if (n < 1) return;
  clients = new (std::nothrow) CFerrydClient[n];
  if (!clients) return;
  clientCount = n;
  for (int i = 0; i < n; ++i) {
    clients[i].setAttrFromMain(diagName, shot, subShot, lastSubShot, useV2, cannotConnect, tlsMode,
                               locationIsV1, siteName);
    if (records) clients[i].setShotIndex(records, recordCount);
  }
}

void CFerrydManager::setRefIndexes(Calias_arc_shot_data* recs, int count, int current) {
  records = recs;
  recordCount = count;
  currentIndex = current;
  for (int i = 0; i < clientCount; ++i) clients[i].setShotIndex(records, recordCount);
}

int CFerrydManager::openClients(CFerrydComm* comm, CquorixDataClient* dataClient) {
  if (clientCount < 1) return -1;
  clients[0].setFerrydComm(comm, dataClient);
  int rc = clients[0].Open(currentIndex);
  if (rc != 0) return rc;
  int index = clients[0].cursor.getIndex();
  // The further clients connect side by side (each a connection and a request of its own);
  // all have answered before this returns.
  std::vector<int> results(static_cast<size_t>(clientCount), 0);
  std::vector<std::thread> openers;
  for (int i = 1; i < clientCount; ++i) {
    try {
      openers.emplace_back([this, i, index, &results] { results[i] = clients[i].Open(index); });
    } catch (const std::system_error&) {
      results[i] = clients[i].Open(index);
    }
  }
  for (std::thread& t : openers) t.join();
  int usable = 1;
  for (int i = 1; i < clientCount; ++i) {
    if (results[i] == 0)
      ++usable;
    else
      clients[i].busy.exchange(1);  // never handed out
  }
  return usable;
}

CFerrydClient* CFerrydManager::getClient() {
  std::lock_guard<std::mutex> lock(mutex);
  for (int i = 0; i < clientCount; ++i)
    if (clients[i].busy.load() == 0 && clients[i].busy.exchange(1) == 0) return &clients[i];
  return nullptr;
}

void CFerrydManager::releaseClient(CFerrydClient* client) {
  if (client) client->busy.exchange(0);
}

CFerrydComm* CFerrydManager::returnFerrydComm() {
  return clientCount > 0 ? clients[0].returnFerrydComm() : nullptr;
}

CquorixDataClient* CFerrydManager::returnDataClient() {
  return clientCount > 0 ? clients[0].returnDataClient() : nullptr;
}

void CFerrydManager::resetServerName(const char* host) {
  if (!host || !records) return;
  for (int i = 0; i < recordCount; ++i) records[i].resetServerName(host);
}
