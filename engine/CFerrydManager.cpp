/*
 * Keeps an array of transfer clients and lends them out one at a time through a busy flag. Client
 * 0 is opened first on a connection passed in, and the record it lands on is where the others
 * open, possibly in parallel. A count of outstanding openings, under its own mutex, holds back
 * reconnects until it is used up. createClients must precede any opening, and openFirstClient must
 * precede openOtherClient.
 */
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
  openedIndex = -1;
  clients = nullptr;
  clientCount = 0;
  opening = 0;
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

// Replaces the whole set, so pointers handed out earlier dangle afterwards. For n below 1 or a
// failed allocation the count stays 0 and openFirstClient answers -1.
void CFerrydManager::createClients(int n) {
  delete[] clients;
  clients = nullptr;
  clientCount = 0;
  opening = 0;
  refused.clear();
  if (n < 1) return;
  clients = new (std::nothrow) CFerrydClient[n];
  if (!clients) return;
  refused.assign(size_t(n), 0);
  clientCount = n;
  for (int i = 0; i < n; ++i) {
    clients[i].beforeReconnect = [this] { waitForOpenings(); };
    clients[i].setAttrFromMain(diagName, shot, subShot, lastSubShot, useV2, cannotConnect, tlsMode,
                               locationIsV1, siteName);
    if (records) clients[i].setShotIndex(records, recordCount);
  }
}

// The records are borrowed and not freed here, so they must outlive their use by the clients.
// Clients created later pick them up in createClients.
void CFerrydManager::setRefIndexes(Calias_arc_shot_data* recs, int count, int current) {
  records = recs;
  recordCount = count;
  currentIndex = current;
  for (int i = 0; i < clientCount; ++i) clients[i].setShotIndex(records, recordCount);
}

int CFerrydManager::openClients(CFerrydComm* comm, CquorixDataClient* dataClient) {
  int rc = openFirstClient(comm, dataClient);
  if (rc != 0) return rc;
  openOtherClients();
  return usableClients();
}

void CFerrydManager::openOtherClients() {
  // The further clients connect side by side (each a connection and a request of its own);
  // all have answered before this returns.
  std::vector<std::thread> openers;
  for (int i = 1; i < clientCount; ++i) {
    try {
      openers.emplace_back([this, i] { openOtherClient(i); });
    } catch (const std::system_error&) {
      // No thread could be started; opening here still makes the decrement that waiting clients
      // need.
      openOtherClient(i);
    }
  }
  for (std::thread& t : openers) t.join();
}

int CFerrydManager::openFirstClient(CFerrydComm* comm, CquorixDataClient* dataClient) {
  if (clientCount < 1) return -1;
  clients[0].setFerrydComm(comm, dataClient);
  int rc = clients[0].Open(currentIndex);
  if (rc != 0) return rc;
  openedIndex = clients[0].cursor.getIndex();
  std::lock_guard<std::mutex> lock(openingMutex);
  // Set only after client 0 is open, so its own Open does not wait for openings that cannot begin
  // yet. With 4 clients the count starts at 3.
  opening = clientCount - 1;
  return 0;
}

bool CFerrydManager::openOtherClient(int i) {
  if (i < 1 || i >= clientCount) return false;
  bool ok = false;
  // A throw counts as a refusal; if it escaped, opening would stay above zero and waitForOpenings
  // would block.
  try {
    ok = clients[i].Open(openedIndex) == 0;
  } catch (...) {
  }
  if (!ok) {
    refused[size_t(i)] = 1;
    clients[i].busy.exchange(1);  // never handed out
  }
  {
    std::lock_guard<std::mutex> lock(openingMutex);
    --opening;
  }
  opened.notify_all();
  return ok;
}

void CFerrydManager::endOpenings() {
  {
    std::lock_guard<std::mutex> lock(openingMutex);
    opening = 0;
  }
  opened.notify_all();
}

void CFerrydManager::waitForOpenings() {
  std::unique_lock<std::mutex> lock(openingMutex);
  // Below zero also means done: after endOpenings sets 0, an openOtherClient still running brings
  // it to -1.
  opened.wait(lock, [this] { return opening <= 0; });
}

bool CFerrydManager::usable(int i) const {
  return i == 0 || (i > 0 && i < clientCount && refused[size_t(i)] == 0);
}

int CFerrydManager::usableClients() const {
  int n = 0;
  for (int i = 0; i < clientCount; ++i) n += usable(i);
  return n;
}

CFerrydClient* CFerrydManager::getClient() {
  std::lock_guard<std::mutex> lock(mutex);
  // The load skips busy clients cheaply and the exchange claims one; releaseClient clears the flag
  // without taking this mutex.
  for (int i = 0; i < clientCount; ++i)
    if (clients[i].busy.load() == 0 && clients[i].busy.exchange(1) == 0) return &clients[i];
  return nullptr;
}

void CFerrydManager::releaseClient(CFerrydClient* client) {
  // Must not be given a refused client: clearing its flag would let getClient hand it out.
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
