// Placeholder until the index database client is in the tree.
#include "CRTCdescriptor.h"

int rtcLookupServerHost(const char*, char* host, size_t) {
  host[0] = '\0';
  return int(0x80000500u);
}
