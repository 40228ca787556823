// Registry, lifecycle, server choice and error state of the retrieval descriptor.
#include "CretrieveDescriptor.h"

#include <cerrno>
#include <list>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#include "CClientEnvironment.h"
#include "CFerrydComm.h"
#include "Calias_arc_shot_data.h"
#include "CarcChInfo.h"
#include "CarcShotInfo.h"
#include "CmonoQuorixDataClient.h"
#include "CquorixDataClient.h"
#include "NumberText.h"
#include "TextCopy.h"

namespace {

// Guards the registry, the handle counter, the cached server identifier and the V2 site
// override. It always exists; `registryReady` says whether the first open made the
// registry usable.
std::mutex registryMutex;
// Atomic because the handle calls test it before they take the registry lock, so a call made
// before the first open returns at once.
std::atomic<bool> registryReady{false};
// Holds one reference per open descriptor and is searched linearly by handle. Removing an entry
// ends only the registry's share; a thread in the middle of a call keeps the object alive through
// its own.
std::vector<std::shared_ptr<CretrieveDescriptor>> desArray;
// Start value of the counter, which is raised before use, so the first handle given out is
// FIRST_ID + 1.
constexpr int FIRST_ID = 0x55000000;
// Array-new text, null until an identifier is taken. Replacing or resetting it frees the old text,
// so readers copy it under the registry lock instead of keeping the pointer.
char* indexServerName = nullptr;
// Every override given stays allocated, so a text handed out earlier never dangles.
std::list<std::string> changedSiteNames;

// Separate from the registry lock: it covers only the recorded V2 server text, while the protocol
// number itself is atomic.
std::mutex protocolMutex;
std::string v2ServerName;

std::once_flag envOnce;

// An empty value counts as not set, so callers need to test only for null.
const char* setting(const char* name) {
  const char* v = CClientEnvironment::getEnv(name);
  return v && *v ? v : nullptr;
}

}  // namespace

int CretrieveDescriptor::lastIDforGenerator = FIRST_ID;
std::atomic<int> CretrieveDescriptor::envGRPCport{0};
std::atomic<int> CretrieveDescriptor::DEF_TRANS_THREADS{-4};
std::atomic<int> CretrieveDescriptor::DEF_UNCOMP_THREADS{0};
std::atomic<int> CretrieveDescriptor::retrieveProtocol{-1};

// ---------------------------------------------------------------- protocol choice

void setRetrieveProtocolV1() { CretrieveDescriptor::retrieveProtocol = 0; }

// The text is recorded as given, scheme included. With null only the protocol changes and a text
// recorded earlier stays, which is how SetDirect and Switching call it.
void setRetrieveProtocolV2(const char* text) {
  if (text) {
    std::lock_guard<std::mutex> lock(protocolMutex);
    v2ServerName = text;
  }
  CretrieveDescriptor::retrieveProtocol = 1;
}

std::string CretrieveDescriptor::v2ServerNameCopy() {
  std::lock_guard<std::mutex> lock(protocolMutex);
  return v2ServerName;
}

const char* cCheckV2scheme(const char* text, int* tls) {
  if (!text) return nullptr;
  static const struct {
    const char* scheme;
    int tls;
  } schemes[] = {{"https://", 1}, {"grpcs://", 1}, {"http://", 0}, {"grpc://", 0}};
  for (const auto& s : schemes) {
    size_t n = strlen(s.scheme);
    if (strncmp(text, s.scheme, n) == 0) {
      if (tls) *tls = s.tls;
      return text + n;
    }
  }
  return text;
}

// Casting const away is sound here because the result points into the caller's own writable text.
char* CheckV2scheme(char* text, int* tls) { return const_cast<char*>(cCheckV2scheme(text, tls)); }

// ---------------------------------------------------------------- registry

CretrieveDescriptor::CretrieveDescriptor(int h)
    : fileMode(false),
      handle(h),
      serverHost(nullptr),
      siteName(nullptr),
      diagName(nullptr),
      shot(0),
      subShot(0),
      firstSubShot(0),
      alogOff(0),
      diagId(0),
      siteId(0),
      comm(nullptr),
      shotInfo(nullptr),
      errorCode(0),
      errorStep(0),
      ngMessage(nullptr),
      chInfo(nullptr),
      currentChannel(-1),
      signalName(nullptr),
      frameDataLength(0),
      frameCompLength(0),
      frameMethod(nullptr),
      frameImageType(nullptr),
      frameX(0),
      frameY(0),
      frameKey{0, 0},
      waitSeconds(0),
      retryCount(0),
      retryIntervalMs(0),
      lastSubShot(0),
      grpcPort(0),
      useV2(false),
      cannotConnect(false),
      tlsMode(0),
      dataClient(nullptr),
      poolChannelCount(0),
      locationIsV1(false) {
  // Runs while newDescriptor holds the registry lock, so nothing reached from here may take that
  // lock.
  SetEnv();
}

// The texts come from array new and need delete[], the objects plain delete. Members that were not
// filled are null, which delete accepts. Shared members such as the ranges and the pool state
// release themselves afterwards.
CretrieveDescriptor::~CretrieveDescriptor() {
  delete[] diagName;
  delete[] serverHost;
  delete[] siteName;
  delete comm;
  delete[] ngMessage;
  delete[] signalName;
  delete chInfo;
  delete[] frameMethod;
  delete[] frameImageType;
  delete shotInfo;
  delete dataClient;
  poolChannels.clear();
}

void CretrieveDescriptor::SetCritical() { registryReady = true; }

// Registered descriptors stay in the list; they only become unreachable by handle until
// SetCritical is called again.
void CretrieveDescriptor::ReleaseCritical() { registryReady = false; }

std::shared_ptr<CretrieveDescriptor> CretrieveDescriptor::newDescriptor(int* h) {
  if (!registryReady) return nullptr;
  std::lock_guard<std::mutex> lock(registryMutex);
  // The counter goes on from the first handle once it has used every positive number.
  lastIDforGenerator = lastIDforGenerator == INT_MAX ? FIRST_ID + 1 : lastIDforGenerator + 1;
  int id = lastIDforGenerator;
  if (h) *h = id;
  // Matters once the counter has wrapped: a descriptor open since then may still hold the number.
  // The number is used up even so, and the next open tries the one after it.
  for (const auto& d : desArray)
    if (d->handle == id) return nullptr;
  // Neither construction nor growth of the list may throw to the caller. If push_back fails, the
  // local pointer destroys the new descriptor.
  try {
    std::shared_ptr<CretrieveDescriptor> d(new CretrieveDescriptor(id));
    desArray.push_back(d);
    return d;
  } catch (...) {
    return nullptr;
  }
}

std::shared_ptr<CretrieveDescriptor> CretrieveDescriptor::getDescriptor(int h) {
  if (!registryReady) return nullptr;
  std::lock_guard<std::mutex> lock(registryMutex);
  // The shared pointer is copied while the lock is held, so a concurrent deleteDescriptor cannot
  // destroy the object between lookup and return.
  for (const auto& d : desArray)
    if (d->handle == h) return d;
  return nullptr;
}

CretrieveDescriptor::Use CretrieveDescriptor::use(int h) {
  Use u;
  u.d = getDescriptor(h);
  // The registry lock is already released here, so waiting for a busy descriptor does not hold up
  // calls on other handles. The mutex is recursive, so the same thread may nest calls. Use
  // declares the pointer before the lock, so the lock is let go first and the mutex still exists
  // when it is unlocked.
  if (u.d) u.lock = std::unique_lock<std::recursive_mutex>(u.d->useMutex);
  return u;
}

void CretrieveDescriptor::deleteDescriptor(int h) {
  if (!registryReady) return;
  std::shared_ptr<CretrieveDescriptor> gone;
  {
    std::lock_guard<std::mutex> lock(registryMutex);
    for (auto it = desArray.begin(); it != desArray.end(); ++it)
      if ((*it)->handle == h) {
        // Taking a reference before the erase keeps the count above zero, so the destructor cannot
        // run while the registry lock is held.
        gone = *it;
        desArray.erase(it);
        break;
      }
  }
  // Destroyed here unless another thread still holds it, outside the registry lock.
  gone.reset();
}

int CretrieveDescriptor::descriptorCount() {
  // Readiness is not tested, so descriptors left registered after ReleaseCritical are still
  // counted.
  std::lock_guard<std::mutex> lock(registryMutex);
  return int(desArray.size());
}

// ---------------------------------------------------------------- server choice

void CretrieveDescriptor::SetEnv() {
  // The settings file location is fixed once, before the first lookup that needs it.
  std::call_once(envOnce, [] {
    // A location that was set before the first descriptor or site call is kept.
    if (!CClientEnvironment::getIniFileName()) {
      CClientEnvironment::setIniFileNameEnvName("RETRIEVE_CLIENT_INI");
      CClientEnvironment::setIniFileSubDir(".retrieve");
    }
  });
}

std::string CretrieveDescriptor::indexServerNameCopy() {
  std::lock_guard<std::mutex> lock(registryMutex);
  return indexServerName ? indexServerName : "";
}

// The first identifier wins: a later text, or null, changes nothing until the held one is reset.
void CretrieveDescriptor::storeIndexServerName(const char* text) {
  std::lock_guard<std::mutex> lock(registryMutex);
  if (!indexServerName && text) indexServerName = vdz::copyText(text);
}

// The protocol is decided anew on each call, but the identifier is process-wide and the first one
// taken stays. FERRYD_GRPC selects V2 with or without a scheme and hides INDEXSERVERNAME, which
// selects V2 only when it carries a scheme.
const char* CretrieveDescriptor::takeGrpcServerEnv() {
  const char* grpc = setting("FERRYD_GRPC");
  const char* index = setting("INDEXSERVERNAME");
  useV2 = false;
  tlsMode = -1;
  const char* ident = nullptr;
  if (grpc) {
    int tls = 1;
    ident = cCheckV2scheme(grpc, &tls);
    tlsMode = tls;
    useV2 = true;
    setRetrieveProtocolV2(grpc);
  } else if (index) {
    int tls = tlsMode;
    ident = cCheckV2scheme(index, &tls);
    // A moved pointer means that a scheme was stripped. A plain host name leaves tlsMode at -1 and
    // useV2 false.
    if (ident != index) {
      tlsMode = tls;
      useV2 = true;
      setRetrieveProtocolV2(index);
    }
  }
  {
    std::lock_guard<std::mutex> lock(registryMutex);
    // The port setting is read only together with the identifier, so both stay as first taken.
    if (!indexServerName && ident) {
      indexServerName = vdz::copyText(ident);
      const char* port = setting("FERRYD_GRPC_PORT");
      if (port) envGRPCport = atoi(port);
    }
    // Copied under the lock because another thread may free the shared text. The returned pointer
    // refers to this copy and holds until the next call on this descriptor.
    identifier = indexServerName ? indexServerName : "";
    if (!indexServerName) {
      if (!useV2) setRetrieveProtocolV1();
      return nullptr;
    }
  }
  if (!useV2) setRetrieveProtocolV1();
  return identifier.c_str();
}

// The server argument affects only *copy, which falls back to the identifier when server is null
// or empty; the result comes from the settings. A port of 0 selects the port taken from the
// environment, itself 0 when none was read.
const char* CretrieveDescriptor::takeGrpcServer(const char* server, int port, char** copy) {
  const char* ident = takeGrpcServerEnv();
  if (copy)
    *copy = server && *server ? vdz::copyText(server) : ident ? vdz::copyText(ident) : nullptr;
  grpcPort = port != 0 ? port : envGRPCport.load();
  return ident;
}

// Splits at the first slash: "host/ABC" gives host "host" and site "abc", while "host" and "host/"
// both give site "tkv". Null leaves no host and the default site. The old texts are freed first,
// so ident must not point into them.
void CretrieveDescriptor::setIdentifierParts(const char* ident) {
  delete[] serverHost;
  delete[] siteName;
  serverHost = nullptr;
  siteName = nullptr;
  if (!ident) {
    siteName = vdz::copyText("tkv");
    return;
  }
  const char* slash = strchr(ident, '/');
  if (!slash) {
    serverHost = vdz::copyText(ident);
    siteName = vdz::copyText("tkv");
    return;
  }
  std::string host(ident, size_t(slash - ident));
  serverHost = vdz::copyText(host.c_str());
  std::string site(slash + 1);
  if (site.empty()) site = "tkv";
  for (char& c : site) c = char(tolower(static_cast<unsigned char>(c)));
  siteName = vdz::copyText(site.c_str());
}

int CretrieveDescriptor::Set(const char* diag, const char* server, unsigned shotNumber,
                             unsigned short sub, short lastSub, int wait, int rangeType,
                             const char* rangeText, int poolCount, int* pool) {
  poolChannelCount = poolCount;
  if (pool)
    for (int i = 0; i < poolCount; ++i) poolChannels.push_back(pool[i]);
  const char* ident = takeGrpcServer(server, 0, nullptr);
  // Ends the set-up before the diagnostic, shot and range are stored; the pool list has been taken
  // by then.
  if (!ident) return set_error(-101, 1001);
  setIdentifierParts(ident);
  vdz::replaceText(diagName, diag ? diag : "");
  shot = shotNumber;
  subShot = sub;
  firstSubShot = sub;
  waitSeconds = wait;
  lastSubShot = lastSub;
  return SetTimeRange(rangeType, rangeText);
}

int CretrieveDescriptor::SetTimeRange(int rangeType, const char* rangeText) {
  return applyTimeRange(rangeType, rangeText);
}

// Needs no location lookup: host, path and port become the single location record. Port 0 takes
// FERRYD_GRPC_PORT and V2, or 9825 and V1 when that is not set; 443 means V2; other ports leave
// useV2 as it was.
int CretrieveDescriptor::SetDirect(const char* diag, const char* host, const char* path,
                                   unsigned shotNumber, unsigned short sub, int port, int wait) {
  if (port == 0) {
    const char* p = setting("FERRYD_GRPC_PORT");
    if (p) {
      port = atoi(p);
      useV2 = true;
    } else {
      port = 9825;
      useV2 = false;
    }
  } else if (port == 443) {
    useV2 = true;
  }
  // A value that is no positive count would turn every reply wait into an instant time-out.
  const int timeout = vdz::parsePositiveInt(setting("RetrieveTimeout"));
  // A static member, so the new time-out applies to the whole process and not just to this
  // request.
  if (timeout > 0) Calias_arc_shot_data::defaultRetrieveTimeout = timeout;
  vdz::replaceText(diagName, diag ? diag : "");
  shot = shotNumber;
  subShot = firstSubShot = sub;
  lastSubShot = short(sub);
  Calias_arc_shot_data* record = new (std::nothrow) Calias_arc_shot_data[1];
  if (!record) return set_error(-10, 1003);
  record[0].set(sub, shotNumber, sub, host ? host : "", nullptr, path ? path : "", 1);
  record[0].port = port;
  // The former locations are dropped only once the new record is filled in, so a failed allocation
  // leaves them untouched.
  locations.clear();
  locations.setRef(record, 1);
  waitSeconds = wait;
  if (useV2)
    setRetrieveProtocolV2(nullptr);
  else
    setRetrieveProtocolV1();
  return 0;
}

const char* CretrieveDescriptor::retakeServerEnv() {
  const char* index = setting("INDEXSERVERNAME");
  grpcPort = 0;
  setIdentifierParts(index);
  return serverHost;
}

// The locations are dropped even when the result is false, because they belong to the protocol
// that was tried. From V1 it goes to V2; from V2 it closes and goes to V1, but only if
// INDEXSERVERNAME is set. Nothing here counts the switches, so the caller has to limit them.
bool CretrieveDescriptor::Switching() {
  locations.clear();
  if (!cannotConnect) return false;
  if (!useV2) {
    grpcPort = 0;
    useV2 = true;
    setRetrieveProtocolV2(nullptr);
    return true;
  }
  Close();
  retakeServerEnv();
  if (!setting("INDEXSERVERNAME")) return false;
  useV2 = false;
  setRetrieveProtocolV1();
  return true;
}

// The next takeGrpcServerEnv then takes the identifier, and with it the port setting, afresh.
void CretrieveDescriptor::ResetIndexServerName() {
  SetEnv();
  std::lock_guard<std::mutex> lock(registryMutex);
  delete[] indexServerName;
  indexServerName = nullptr;
}

bool CretrieveDescriptor::replaceIndexServerName(const char* text) {
  SetEnv();
  // Copied before the lock is taken and before the old text is freed, so running out of memory
  // leaves the old identifier in place.
  char* copy = vdz::copyText(text);
  if (!copy) return false;
  std::lock_guard<std::mutex> lock(registryMutex);
  delete[] indexServerName;
  indexServerName = copy;
  return true;
}

const char* CretrieveDescriptor::ChangedSiteName(const char* site) {
  SetEnv();
  std::lock_guard<std::mutex> lock(registryMutex);
  // Only the latest override is compared, without regard to case, so repeating "ABC" as "abc" does
  // not lengthen the list.
  bool same =
      !changedSiteNames.empty() && site && strcasecmp(site, changedSiteNames.back().c_str()) == 0;
  if (site && !same) {
    std::string lower(site);
    for (char& c : lower) c = char(tolower(static_cast<unsigned char>(c)));
    // A list does not move its elements when it grows, which keeps the character pointers returned
    // earlier valid.
    changedSiteNames.push_back(lower);
  }
  return changedSiteNames.empty() ? nullptr : changedSiteNames.back().c_str();
}

std::string CretrieveDescriptor::changedSiteNameCopy() {
  std::lock_guard<std::mutex> lock(registryMutex);
  return changedSiteNames.empty() ? std::string() : changedSiteNames.back();
}

// ---------------------------------------------------------------- errors and retries

int CretrieveDescriptor::set_error(int code, int step) {
  errorCode = code;
  errorStep = step;
  return code;
}

int CretrieveDescriptor::set_error_ng_message(const char* body, int step) {
  return errors().refusal(body, step);
}

// Both ends are included. The refusal that ends a segment walk, -20008, lies outside this range.
bool CretrieveDescriptor::isErrorCode_NotFound() const {
  return errorCode >= -20005 && errorCode <= -20001;
}

// Count times interval equals the wait, with finer steps for short waits: 2 s gives 10 tries 200
// ms apart, 4 s gives 8 at 500 ms, 10 s gives 10 at 1000 ms. Zero or a negative wait gives no
// retries.
void CretrieveDescriptor::setUserTimeout() {
  int w = waitSeconds;
  if (w <= 0) {
    retryCount = 0;
    retryIntervalMs = 200;
  } else if (w <= 2) {
    retryCount = 5 * w;
    retryIntervalMs = 200;
  } else if (w <= 4) {
    retryCount = 2 * w;
    retryIntervalMs = 500;
  } else {
    retryCount = w;
    retryIntervalMs = 1000;
  }
}

int CretrieveDescriptor::cnvDataType(const char* text) { return CarcChInfo::cnvDataType(text); }

void CretrieveDescriptor::ConsoleOn() { CquorixClient::ConsoleOn(); }

const char* CretrieveDescriptor::OpenSSLversion() { return CquorixClient::OpenSSLversion(); }

void CretrieveDescriptor::monoQuorixDataClientRelease() {
  CmonoQuorixDataClient::releaseInstance();
}
