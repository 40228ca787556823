// Open and close, sites, versions and settings of the C interface.
#include <google/protobuf/stubs/common.h>
#include <grpcpp/grpcpp.h>
#include <strings.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CClientEnvironment.h"
#include "CFerrydComm.h"
#include "CIndexDBUse.h"
#include "CMLogging.h"
#include "CretrieveDescriptor.h"
#include "c_guard.h"
#include "ferryd_requests.h"
#include "retrieve_text.h"
#include "voridevedoz.h"

using vdz_c::guarded;
using vdz_c::withDescriptor;

namespace {

// Opens and closes shots and files and serves the process-wide settings: site, versions, test port
// and thread counts. An open makes a new descriptor through onNewDescriptor, fills it with Set,
// lets Initialize find the data and ends with Open or FileOpen; the direct open goes from
// SetDirect straight to Open. The caller gets the handle, or a negative code once the descriptor
// is gone, and a close takes the handle out of use. The site calls share one server identifier of
// the form host/site, which CretrieveDescriptor holds and the settings supply when it is empty.
constexpr int kAllSubShots = -1;
// One less than the 256 bytes of siteBuffer, which leaves room for the terminating null.
constexpr size_t kIdentifierMax = 255;

// A setting that is there and not empty, or null.
const char* setting(const char* name) {
  const char* v = CClientEnvironment::getEnv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

// The second open form looks at the process environment alone, the others ask CClientEnvironment.
// Case does not matter, so "OFF" counts too; a missing setting means not off.
bool alogOffSetting(bool processEnvironmentOnly) {
  const char* v = processEnvironmentOnly ? std::getenv("RETRIEVE_ALOG")
                                         : CClientEnvironment::getEnv("RETRIEVE_ALOG");
  return v != nullptr && strcasecmp(v, "off") == 0;
}

// Gives the code with a negative sign whichever sign it came with: 5 becomes -5 and -5 stays.
// Turning towards the negative side also avoids the overflow that negating INT_MIN would cause.
int magnitude(int code) { return code < 0 ? code : -code; }

// The open's failures, one line per road, when CONSOLE_LOGGING is on: the code of a failed
// open is the last road's (-599 after the fall-back to the gRPC service), which does not
// say why the index database could not be used.
bool openLoggingOn() {
  // Read again at each failure, so the setting takes effect without reopening anything.
  const char* v = std::getenv("CONSOLE_LOGGING");
  return v != nullptr && strcasecmp(v, "on") == 0;
}

const char* codeTextOr(int code) {
  const char* t = vdz::knownCodeText(code);
  return t ? t : "(no text)";
}

void logOpenFailure(const char* call, const char* step, const CretrieveDescriptor& d, int rc) {
  if (rc == 0 || !openLoggingOn()) return;
  const char* host = d.serverHost ? d.serverHost : "";
  const char* site = d.siteName ? d.siteName : "";
  std::string road;
  std::string reason;
  // The road is chosen by the step's text, so callers must pass exactly "Open" for the transfer
  // step; retrieveFileOpen does so for FileOpen as well.
  if (std::strcmp(step, "Open") == 0 && !d.useV2) {
    // The location tried last, or the first one when the walk left none current.
    const CshotIndexCtrl& l = d.locations;
    const Calias_arc_shot_data* first = l.getCount() > 0 ? l.getRecords() : nullptr;
    // With no current location and no record, the server is null and prints as "(none)", and the
    // port of -1 is left out.
    const char* server = l.hasCurrent() ? l.getServerName() : first ? first->host : nullptr;
    int port = l.hasCurrent() ? l.getFerrydPort() : first ? first->port : -1;
    road = std::string("transfer server ") + (server ? server : "(none)");
    if (port > 0) road += ":" + std::to_string(port);
    reason = vdz_ferryd::connectionWords(d.openCommCode, d.openCommStep);
  } else if (d.useV2) {
    road = std::string("gRPC data service ") + host;
    if (d.grpcPort > 0) road += ":" + std::to_string(d.grpcPort);
  } else {
    road = std::string("index database ") + host;
    // libpq's own words say whether nothing listens, the password or the role is wrong.
    CIndexDBComm* db = rc == -102 || rc == -104 ? CIndexDBComm::getInstance() : nullptr;
    if (db) reason = CIndexDBUse::lastError(db);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    // Line breaks and tabs inside the message become blanks, which keeps the failure on one log
    // line.
    for (char& c : reason)
      if (c == '\n' || c == '\t') c = ' ';
  }
  CMLogging::errorMessage(" %s: %s (site %s): %s: %d %s%s%s\n", call, road.c_str(), site, step, rc,
                          codeTextOr(rc), reason.empty() ? "" : ": ", reason.c_str());
}

// Runs body on a new descriptor: the handle when body gives 0 or more, else the descriptor
// goes again and body's code is the result; -1 when no descriptor can be made.
template <class F>
int onNewDescriptor(F&& body) {
  int handle = 0;
  if (!CretrieveDescriptor::newDescriptor(&handle)) return -1;
  int rc = 0;
  {
    // The inner block limits how long the descriptor is held: on failure the hold ends before
    // deleteDescriptor runs.
    CretrieveDescriptor::Use d = CretrieveDescriptor::use(handle);
    if (!d) return -3;
    rc = body(*d.get());
    // Any code of 0 or more from body is replaced by the handle, so a body that returns 3 on
    // handle 12 gives the caller 12.
    if (rc >= 0) return handle;
  }
  CretrieveDescriptor::deleteDescriptor(handle);
  return rc;
}

// Both full open forms. The first form negates every failure and switches the protocol
// once after a failed location lookup; the second passes the pool list and codes as they
// are.
int openFull(bool secondForm, const char* diag, const char* server, unsigned shot, int sub,
             int wait, int rangeType, const char* rangeText, int lastSub, int poolCount,
             int* poolChannels) {
  return guarded([&]() -> int {
    CretrieveDescriptor::SetCritical();
    // Sub-shot numbers are cut to 16 bits here, so 65537 becomes 1.
    unsigned short first = static_cast<unsigned short>(sub);
    short last = static_cast<short>(lastSub);
    // last is compared as unsigned because the cast to short can turn it negative: 40000 for both
    // ends gives last -25536, which reads as 40000 again and counts as a single sub-shot. A real
    // range must rise or end in -1, and cannot be combined with a range type: 3 to 5 passes with
    // type 0, while 5 to 3, or 3 to 5 with type 1, gives -15.
    if (static_cast<unsigned short>(last) != first &&
        ((last != kAllSubShots && last < int(first)) || rangeType != 0))
      return -15;
    return onNewDescriptor([&](CretrieveDescriptor& d) {
      // The pool list reaches Set from the second form only; the first form passes 0 and null.
      int rc = d.Set(diag, server, shot, first, last, wait, rangeType, rangeText,
                     secondForm ? poolCount : 0, secondForm ? poolChannels : nullptr);
      if (rc < 0) return rc;
      if (alogOffSetting(secondForm)) d.alogOff = 1;
      rc = d.Initialize();
      logOpenFailure("retrieveOpen", "Initialize", d, rc);
      // Switching decides whether another protocol is left to try. The retry happens once, and
      // each failed attempt is logged on its own.
      if (rc != 0 && !secondForm && d.Switching()) {
        rc = d.Initialize();
        logOpenFailure("retrieveOpen", "Initialize", d, rc);
      }
      if (rc == 0) {
        rc = d.Open();
        // Only a negative result of Open counts as a failure; positive ones pass as success and
        // are not logged.
        if (rc < 0) logOpenFailure("retrieveOpen", "Open", d, rc);
      }
      if (rc >= 0 || secondForm) return rc;
      return magnitude(rc);
    });
  });
}

// Copies text into a caller buffer of size bytes, cut to fit (nothing when size < 1).
void copyCut(char* out, unsigned long size, const std::string& text) {
  // size counts the terminating null: "abcd" into 4 bytes gives "abc".
  if (out == nullptr || size < 1) return;
  std::snprintf(out, size, "%s", text.c_str());
}

// The process's server identifier, taken from INDEXSERVERNAME when none is held yet;
// empty when neither exists.
std::string currentIdentifier() {
  CretrieveDescriptor::SetEnv();
  std::string id = CretrieveDescriptor::indexServerNameCopy();
  if (id.empty()) {
    const char* index = setting("INDEXSERVERNAME");
    if (index == nullptr) return id;
    // The setting is stored first and then copied back, so the result is what the class holds and
    // later calls start from it.
    CretrieveDescriptor::storeIndexServerName(index);
    id = CretrieveDescriptor::indexServerNameCopy();
  }
  return id.substr(0, kIdentifierMax);
}

// retrieveGetSite returns this buffer itself. The next call, from whichever thread, overwrites it,
// so callers copy the text and must not free it.
char siteBuffer[256];
char versionBuffer[64];

}  // namespace

extern "C" {

// The shorter opens below end here: without a wait argument they pass 0, without a range type 0
// and a null text, and without a last sub-shot they repeat sub.
int retrieveOpenWaitWithAllSub(const char* diag, const char* server, unsigned shot, int sub,
                               int wait, int rangeType, const char* rangeText, int lastSub) {
  return openFull(false, diag, server, shot, sub, wait, rangeType, rangeText, lastSub, 0, nullptr);
}

int retrieveOpenWaitAllSub(const char* diag, const char* server, unsigned shot, int sub, int wait,
                           int lastSub) {
  return retrieveOpenWaitWithAllSub(diag, server, shot, sub, wait, 0, nullptr, lastSub);
}

int retrieveOpenAllSub(const char* diag, const char* server, unsigned shot, int sub, int lastSub) {
  return retrieveOpenWaitWithAllSub(diag, server, shot, sub, 0, 0, nullptr, lastSub);
}

// Repeating sub as the last sub-shot makes this a single one, which is what allows a range type
// other than 0 in openFull.
int retrieveOpenWaitWithRange(const char* diag, const char* server, unsigned shot, int sub,
                              int wait, int rangeType, const char* rangeText) {
  return retrieveOpenWaitWithAllSub(diag, server, shot, sub, wait, rangeType, rangeText, sub);
}

int retrieveOpenWait(const char* diag, const char* server, unsigned shot, int sub, int wait) {
  return retrieveOpenWaitWithAllSub(diag, server, shot, sub, wait, 0, nullptr, sub);
}

int retrieveOpen(const char* diag, const char* server, unsigned shot, int sub) {
  return retrieveOpenWaitWithAllSub(diag, server, shot, sub, 0, 0, nullptr, sub);
}

int retrieveOpenWaitWithAllSub2(const char* diag, const char* server, unsigned shot, int sub,
                                int wait, int rangeType, const char* rangeText, int lastSub,
                                int poolCount, int* poolChannels) {
  return openFull(true, diag, server, shot, sub, wait, rangeType, rangeText, lastSub, poolCount,
                  poolChannels);
}

int retrieveOpenDirectWait(const char* diag, const char* host, const char* path, unsigned shot,
                           int sub, int port, int wait) {
  return guarded([&]() -> int {
    CretrieveDescriptor::SetCritical();
    return onNewDescriptor([&](CretrieveDescriptor& d) {
      int rc = d.SetDirect(diag, host, path, shot, static_cast<unsigned short>(sub), port, wait);
      // The caller names host, path and port, so no Initialize runs before Open. Codes come back
      // as they are, without a change of sign.
      return rc >= 0 ? d.Open() : rc;
    });
  });
}

int retrieveOpenDirect(const char* diag, const char* host, const char* path, unsigned shot, int sub,
                       int port) {
  return retrieveOpenDirectWait(diag, host, path, shot, sub, port, 0);
}

// The handle it gives is meant for retrieveFileRead and ends with retrieveFileClose.
int retrieveFileOpen(const char* diag, const char* server, unsigned shot, int sub, long* length,
                     char* commonPath, int pathSize) {
  return guarded([&]() -> int {
    CretrieveDescriptor::SetCritical();
    return onNewDescriptor([&](CretrieveDescriptor& d) {
      // Set before the descriptor is filled and initialized, so both steps already find the file
      // mode on.
      d.fileMode = true;
      unsigned short s = static_cast<unsigned short>(sub);
      int rc = d.Set(diag, server, shot, s, static_cast<short>(s), 0, 0, nullptr, 0, nullptr);
      if (rc < 0) return rc;
      if (alogOffSetting(false)) d.alogOff = 1;
      rc = d.Initialize();
      logOpenFailure("retrieveFileOpen", "Initialize", d, rc);
      if (rc != 0 && d.Switching()) {
        rc = d.Initialize();
        logOpenFailure("retrieveFileOpen", "Initialize", d, rc);
      }
      // Any code other than 0 is a failure here, also a positive one. Making it negative has
      // onNewDescriptor delete the descriptor instead of returning a handle to an uninitialized
      // one.
      if (rc != 0) return magnitude(rc);
      char* path = nullptr;
      rc = d.FileOpen(length, &path);
      if (rc < 0) logOpenFailure("retrieveFileOpen", "Open", d, rc);
      if (path != nullptr && commonPath != nullptr && pathSize > 0)
        std::strncpy(commonPath, path, size_t(pathSize));
      // FileOpen leaves the path to this call, which releases it on success and failure alike; a
      // null path does no harm.
      delete[] path;
      return rc;
    });
  });
}

// The descriptor leaves the registry while this thread still holds its lock, so a close
// waiting on the same handle finds it gone and gets -3 instead of closing twice.
int retrieveClose(int handle) {
  return withDescriptor(handle, [handle](CretrieveDescriptor& d) {
    // The code of Close is kept for the caller, but the descriptor goes whatever it says, so the
    // handle cannot be used again even after a failed close.
    int rc = d.Close();
    CretrieveDescriptor::deleteDescriptor(handle);
    return rc;
  });
}

int retrieveFileRead(int handle, char* buffer, int size, int* received, long* totalLength) {
  return withDescriptor(handle, [&](CretrieveDescriptor& d) {
    // The buffer is checked after the handle, so a closed handle gives -3 even with a null buffer.
    if (buffer == nullptr || size < 1) return -11;
    return d.FileRead(buffer, size, received, totalLength);
  });
}

int retrieveFileClose(int handle) {
  return withDescriptor(handle, [handle](CretrieveDescriptor& d) {
    int rc = d.FileClose();
    CretrieveDescriptor::deleteDescriptor(handle);
    return rc;
  });
}

// site must have room for 256 bytes, as no size is passed.
int retrieveGetSite2(char* site) {
  if (site == nullptr) return -11;
  return guarded([&]() -> int {
    std::string id = currentIdentifier();
    size_t slash = id.find('/');
    // The site is what follows the first slash: "dbhost/zenith7" gives "zenith7". An identifier
    // without a slash, or none at all, gives "tkv".
    std::string name = id.empty() || slash == std::string::npos ? "tkv" : id.substr(slash + 1);
    copyCut(site, 256, name);
    return 0;
  });
}

const char* retrieveGetSite(void) {
  if (retrieveGetSite2(siteBuffer) != 0) siteBuffer[0] = '\0';
  return siteBuffer;
}

int retrieveChangeSite3(const char* site, char* settingOut, unsigned long settingSize,
                        char* identifierOut, unsigned long identifierSize) {
  if (site == nullptr) return -11;
  return guarded([&]() -> int {
    CretrieveDescriptor::ChangedSiteName(site);
    std::string id = CretrieveDescriptor::indexServerNameCopy();
    // Without a held identifier the host part comes from FERRYD_GRPC, else from INDEXSERVERNAME.
    // If neither is set the result is -1, although ChangedSiteName has already been called.
    if (id.empty()) {
      const char* from = setting("FERRYD_GRPC");
      if (from == nullptr) from = setting("INDEXSERVERNAME");
      if (from == nullptr) return -1;
      id = from;
    }
    id = id.substr(0, kIdentifierMax);
    // What stands before the first slash is kept and the site replaced: "dbhost/tkv" with site
    // "zenith7" becomes "dbhost/zenith7". Without a slash the whole identifier serves as the host.
    std::string changed = id.substr(0, id.find('/')) + "/" + site;
    // Replaced in one locked step; readers only ever copy it out.
    if (!CretrieveDescriptor::replaceIndexServerName(changed.c_str())) return -10;
    // settingOut gets a ready assignment such as "INDEXSERVERNAME=dbhost/zenith7", under the name
    // of the setting that takes precedence. Null outputs are skipped by copyCut.
    const char* name = setting("FERRYD_GRPC") != nullptr ? "FERRYD_GRPC" : "INDEXSERVERNAME";
    copyCut(settingOut, settingSize, std::string(name) + "=" + changed);
    copyCut(identifierOut, identifierSize, changed);
    return 0;
  });
}

int retrieveChangeSite(const char* site) {
  return retrieveChangeSite3(site, nullptr, 0, nullptr, 0);
}

int retrieveChangeSite2(const char* site) {
  return retrieveChangeSite3(site, nullptr, 0, nullptr, 0);
}

const char* retrieveGetSiteV2(void) {
  // A function that returns a pointer has no room for the codes of guarded, so an exception
  // becomes null here.
  try {
    return CretrieveDescriptor::ChangedSiteName(nullptr);
  } catch (...) {
    return nullptr;
  }
}

const char* retrieveServerIdentifier(void) {
  try {
    CretrieveDescriptor::SetEnv();
    const char* grpc = setting("FERRYD_GRPC");
    return grpc != nullptr ? grpc : setting("INDEXSERVERNAME");
  } catch (...) {
    return nullptr;
  }
}

int retrieveSubShotOrigin(char* identifier) {
  const char* id = identifier != nullptr ? identifier : retrieveServerIdentifier();
  if (id == nullptr) return 1;
  // Here the last slash counts, and case does not: "dbhost/ZENITH7" gives 0, while "dbhost/tkv", a
  // text without a slash or no identifier gives 1.
  const char* slash = std::strrchr(id, '/');
  return slash != nullptr && strcasecmp(slash + 1, "zenith7") == 0 ? 0 : 1;
}

void retrieveResetIndexServerName(void) {
  try {
    CretrieveDescriptor::ResetIndexServerName();
  } catch (...) {
  }
}

const char* retrieveVersion(void) {
  const char* suffix = "";
  const char* testPort = std::getenv("FERRYD_TEST_PORT");
  if (testPort != nullptr) {
    // Asking for the version has a side effect while FERRYD_TEST_PORT is set: each call flips the
    // test port, from 0 to the setting's number and back to 0 on the next call. The suffix tells
    // which way it went.
    if (CFerrydComm::TEST_PORT != 0) {
      CFerrydComm::TEST_PORT = 0;
      suffix = " FERRYD_TEST_PORT : off";
    } else {
      CFerrydComm::TEST_PORT = int(std::strtol(testPort, nullptr, 10));
      suffix = " FERRYD_TEST_PORT : on";
    }
  }
  std::string grpcVersion;
  try {
    grpcVersion = grpc::Version();
  } catch (...) {
  }
  std::snprintf(versionBuffer, sizeof versionBuffer, "%s(%s) gRPC %s protobuf %ld %s", "25.2.0",
                "x86_64", grpcVersion.c_str(), long(GOOGLE_PROTOBUF_VERSION), suffix);
  return versionBuffer;
}

const char* retrieveZversion(void) { return zlibVersion(); }

const char* retrieveOSSLversion(void) {
  try {
    return CretrieveDescriptor::OpenSSLversion();
  } catch (...) {
    return nullptr;
  }
}

void retrieveConsoleOn(void) {
  try {
    CretrieveDescriptor::ConsoleOn();
  } catch (...) {
  }
}

void retrieveRelease(void) {
  try {
    CretrieveDescriptor::monoQuorixDataClientRelease();
  } catch (...) {
  }
}

// The setting is an atomic int that connects read while any thread may set it; the exported
// address is that of its int, which a lock-free atomic holds as its whole representation.
static_assert(sizeof(std::atomic<int>) == sizeof(int) &&
                  alignof(std::atomic<int>) == alignof(int) &&
                  std::atomic<int>::is_always_lock_free,
              "the test port's address is handed out as an int*");

// The pointer refers to the static setting itself, so it stays valid for the life of the process,
// shows later changes and must not be freed.
int* retrieve_SetTestPort(int port) {
  CFerrydComm::TEST_PORT.store(port);
  return reinterpret_cast<int*>(&CFerrydComm::TEST_PORT);
}

// A positive n becomes the new default and is returned; 0 or a negative n changes nothing and just
// reads the current one.
int retrieveTransferThreads(int n) {
  if (n > 0) CretrieveDescriptor::DEF_TRANS_THREADS = n;
  return n > 0 ? n : CretrieveDescriptor::DEF_TRANS_THREADS.load();
}

int retrieveUncompressionThreads(int n) {
  if (n > 0) CretrieveDescriptor::DEF_UNCOMP_THREADS = n;
  return n > 0 ? n : CretrieveDescriptor::DEF_UNCOMP_THREADS.load();
}

}  // extern "C"
