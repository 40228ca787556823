// The fixed set of pooled transfer clients of one channel prefetch: made and opened on the
// descriptor's thread, then handed to transfer threads one at a time.
#ifndef VDZ_CFERRYDMANAGER_H
#define VDZ_CFERRYDMANAGER_H

#include <mutex>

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
  CFerrydClient* getClient();
  void releaseClient(CFerrydClient* client);
  CFerrydComm* returnFerrydComm();
  CquorixDataClient* returnDataClient();
  void resetServerName(const char* host);

  int getClientCount() const { return clientCount; }
  CFerrydClient* client(int i) { return i >= 0 && i < clientCount ? &clients[i] : nullptr; }

 private:
  void ini();

  std::mutex mutex;
  char* diagName;
  unsigned shot;
  unsigned subShot;
  short lastSubShot;
  Calias_arc_shot_data* records;
  int recordCount;
  int currentIndex;
  CFerrydClient* clients;
  int clientCount;
  bool useV2;
  bool cannotConnect;
  int tlsMode;
  bool locationIsV1;
  char* siteName;
};

#endif
