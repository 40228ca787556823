// The fixed set of pooled transfer clients of one channel prefetch: made and opened on the
// descriptor's thread, then handed to transfer threads one at a time.
#ifndef VDZ_CFERRYDMANAGER_H
#define VDZ_CFERRYDMANAGER_H

#include <condition_variable>
#include <mutex>
#include <vector>

#include "CFerrydClient.h"

class CFerrydManager {
 public:
  CFerrydManager();
  CFerrydManager(const char* diagName, unsigned shot, unsigned subShot, short lastSubShot);
  virtual ~CFerrydManager();
  CFerrydManager(const CFerrydManager&) = delete;
  CFerrydManager& operator=(const CFerrydManager&) = delete;

  void setBase(const char* diagName, unsigned shot, unsigned subShot, short lastSubShot);
  void setAttrFromMain(bool useV2, bool cannotConnect, int tlsMode, bool locationIsV1,
                       const char* siteName);
  void createClients(int n);
  void setRefIndexes(Calias_arc_shot_data* records, int count, int currentIndex);
  // Client 0 borrows the descriptor's connection and opens the current record, the others
  // open the record client 0 has current. The number of usable clients, or client 0's
  // failure code (-1 without clients).
  int openClients(CFerrydComm* comm, CquorixDataClient* dataClient);
  // openClients in its two steps, for callers that put client 0 to work while the others
  // are still connecting: client 0 alone (0, or what openClients returns for it), then
  // client i (1 and up) on any thread, once each: true when it is usable, else it is never
  // handed out. usableClients() counts client 0 and the others opened, once every
  // openOtherClient call has returned. Until then a client that would leave its
  // connection for another location waits: the server sees the same connections, opened
  // in the same order, as when all clients connect before any of them transfers.
  int openFirstClient(CFerrydComm* comm, CquorixDataClient* dataClient);
  bool openOtherClient(int i);
  // openOtherClient for every further client, side by side; returns when all have answered.
  void openOtherClients();
  // Moves wait no longer for the clients still to be opened (a caller that will not open
  // them all, having failed on the way).
  void endOpenings();
  int usableClients() const;
  // Client i was opened (client 0 always counts; a client not yet opened counts as well).
  bool usable(int i) const;
  CFerrydClient* getClient();
  void releaseClient(CFerrydClient* client);
  CFerrydComm* returnFerrydComm();
  CquorixDataClient* returnDataClient();
  void resetServerName(const char* host);

  int getClientCount() const { return clientCount; }
  CFerrydClient* client(int i) { return i >= 0 && i < clientCount ? &clients[i] : nullptr; }

 private:
  void ini();
  void waitForOpenings();

  std::mutex mutex;
  std::mutex openingMutex;
  std::condition_variable opened;
  int opening;  // clients whose openOtherClient has not returned since client 0 opened
  char* diagName;
  unsigned shot;
  unsigned subShot;
  short lastSubShot;
  Calias_arc_shot_data* records;
  int recordCount;
  int currentIndex;
  int openedIndex;            // the record client 0 opened, where the others open
  std::vector<char> refused;  // client i could not be opened
  CFerrydClient* clients;
  int clientCount;
  bool useV2;
  bool cannotConnect;
  int tlsMode;
  bool locationIsV1;
  char* siteName;
};

#endif
