// The real-time server of a diagnostic, from the index database named by INDEXSERVERNAME
// ("host[/SITE][::database]").
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "CIndexDBComm.h"
#include "CIndexDBUse.h"
#include "CRTCdescriptor.h"
#include "RTIndexServerText.h"

namespace {
constexpr int kNoIndexServer = int(0x80000400u);
constexpr int kIndexNotOpen = int(0x80000500u);
constexpr int kNoHost = int(0x80000600u);
constexpr int kNoHostName = int(0x80000700u);
constexpr size_t kMaxHostName = 127;

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};
}  // namespace

int rtcLookupServerHost(const char* diag, char* host, size_t size, std::string* reason) {
  const RTLookupCodes codes{kNoIndexServer, kIndexNotOpen, kNoHost, kNoHostName, true};
  return rtLookupServerHost(diag, host, size, codes, nullptr, reason);
}

int rtLookupServerHost(const char* diag, char* host, size_t size, const RTLookupCodes& codes,
                       std::string* siteOut, std::string* reason) {
  if (size > 0) host[0] = '\0';
  std::string why;
  char* raw = nullptr;
  size_t length = 0;
  if (_dupenv_s(&raw, &length, "INDEXSERVERNAME") != 0) {
    if (reason) *reason = "INDEXSERVERNAME is not set";
    return codes.noIndexServer;
  }
  std::unique_ptr<char, FreeDeleter> env(raw);
  const RTIndexServer parts = rtParseIndexServer(std::string(raw, length), codes.databaseFromText);
  const std::string& site = parts.site;
  if (siteOut) *siteOut = site;
  char user[128];
  char password[128];
  CRDBComm::make_u_name(nullptr, site.c_str(), user, sizeof user);
  CRDBComm::make_u_pass(nullptr, site.c_str(), password, sizeof password);
  CIndexDBComm::setup(parts.host.c_str(), "5432", parts.database.c_str(), user, password);
  explicit_bzero(password, sizeof password);
  CIndexDBComm* index = CIndexDBComm::getInstance();
  // Where the lookup went, for the reason of a failure: the host, the port and the database
  // (the user is the site's; no password).
  const std::string where =
      "index database " + parts.host + ":5432 (database " + parts.database + ", site " + site + ")";
  int rc = 0;
  if (!index->is_open() && index->open() != 0) {
    rc = codes.indexNotOpen;
    // libpq's own words: nothing listens, the password or the role is wrong.
    why = where + ": " + CIndexDBUse::lastError(index);
  } else {
    int id = diag ? index->get_host_id_from_diag(diag) : -1;
    char* name = nullptr;
    if (id < 0) {
      rc = codes.noHost;
      why = where + ": no real-time server host for the diagnostic " + (diag ? diag : "(none)");
    } else if (index->get_host_name(id, &name) != 0 || !name) {
      rc = codes.noHostName;
      why = where + ": no name for host " + std::to_string(id);
    } else if (size > 0) {
      // A longer name than the caller's host buffer takes is cut.
      size_t n = std::min({std::strlen(name), kMaxHostName, size - 1});
      std::memcpy(host, name, n);
      host[n] = '\0';
    }
    delete[] name;
  }
  index->Close();
  while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
  for (char& c : why)
    if (c == '\n' || c == '\t') c = ' ';
  if (reason) *reason = why;
  return rc;
}
