// The process-wide data client shared by the timing calls.
#ifndef CMONOQUORIXDATACLIENT_H
#define CMONOQUORIXDATACLIENT_H

#include "CquorixDataClient.h"

class CmonoQuorixDataClient : public CquorixDataClient {
 public:
  // The instance, made on first use; thread-safe. Null only when memory ran out.
  static CmonoQuorixDataClient* getInstance();
  // Ends the connection and forgets the instance; the next getInstance makes a new one.
  static void releaseInstance();

 private:
  CmonoQuorixDataClient() = default;
};

#endif
