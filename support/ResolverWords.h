// The words for a server name that does not resolve, shared by the retrieval and the
// real-time clients' failure reports. Internal.
#ifndef VDZ_RESOLVER_WORDS_H
#define VDZ_RESOLVER_WORDS_H

#include <netdb.h>

#include <string>

namespace vdz {

// resolverError is the resolver's error number (h_errno), not errno: strerror would name
// another failure.
inline std::string unresolvedWords(int resolverError) {
  return std::string("the name does not resolve (") + hstrerror(resolverError) +
         ", resolver error " + std::to_string(resolverError) + ")";
}

}  // namespace vdz

#endif
