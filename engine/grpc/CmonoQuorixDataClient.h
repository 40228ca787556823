// The process-wide data client shared by the timing calls.
#ifndef CMONOQUORIXDATACLIENT_H
#define CMONOQUORIXDATACLIENT_H

#include "CquorixDataClient.h"

class CmonoQuorixDataClient : public CquorixDataClient {
 public:
  // The instance, made on first use; thread-safe. Null only when memory ran out. The
  // pointer stays valid for the life of the process: a release ends the connection, not
  // the object, so a call that holds the pointer on another thread never meets freed
  // memory.
  static CmonoQuorixDataClient* getInstance();
  // Ends the connection and forgets the client's state (TLS choice, message), as a new
  // instance would start. Calls in flight, and a call already readied by connectInstance,
  // end on the connection they hold; the next set-up connects anew.
  static void releaseInstance();
  // Readies the instance for one call: the TLS choice (tls 1 on, 0 off, anything else
  // leaves it), connect to host and port and, on a new connection, openSite(site, 0); the
  // steps run as one against other threads and the release, so that no thread finds a
  // connection whose site is not open yet. The next call of this thread on the instance
  // runs on that connection even when a release comes first (holdForNextCall). Result:
  // the instance, or null when the connect or the site failed.
  static CmonoQuorixDataClient* connectInstance(const char* host, int port, const char* site,
                                                int tls);

 private:
  CmonoQuorixDataClient() = default;
};

#endif
