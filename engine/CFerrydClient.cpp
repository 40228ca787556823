/*
 * Connects to one of the servers that hold a shot and sends parameter and data requests over that
 * connection. The cursor walks location records owned by someone else; connectCurrent() turns the
 * current record into a line-protocol connection (comm) or a gRPC one (dataClient), and
 * requestTarget() hands that connection and the record's path and shot numbers to the shared
 * vdz_ferryd functions. Attributes and records have to be set before Open() or resetWithSubShot(),
 * and requests follow those. Failures are kept as a code and a step in the client, while the site
 * override is shared by the whole process under a mutex.
 */
#include "CFerrydClient.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "CClientEnvironment.h"
#include "CFerrydComm.h"
#include "CParamSet.h"
#include "Calias_arc_shot_data.h"
#include "CarcShotInfo.h"
#include "CquorixDataClient.h"
#include "CretrieveDescriptor.h"
#include "TextCopy.h"

namespace {

const char* orEmpty(const char* text) { return text ? text : ""; }

// A function-local static is built on first use, so the mutex is ready even for a call made while
// other static objects are still being initialised.
std::mutex& siteMutex() {
  static std::mutex m;
  return m;
}
char* changedSiteName = nullptr;

// Copies under the lock, so the caller can go on using the text after another thread has replaced
// the override. No override gives an empty string.
std::string changedSiteCopy() {
  std::lock_guard<std::mutex> lock(siteMutex());
  return changedSiteName ? changedSiteName : "";
}

}  // namespace

// ---- cursor over borrowed records ----

CShotIndexCtl::CShotIndexCtl() : index(-1) {}

// The body runs before the member ctrl is destroyed, so ctrl no longer refers to the lender's
// records by then.
CShotIndexCtl::~CShotIndexCtl() { ctrl.setRef(nullptr, 0); }

void CShotIndexCtl::setRef(Calias_arc_shot_data* records, int count) {
  ctrl.setRef(records, count);
  index = -1;
}

// Moves the cursor to another array and looks there for a record equal to the current one; the
// first match becomes current. Returns 0 only when there was a current record and no equal was
// found. The old array must still exist during the call, because its record is read for the
// comparison.
int CShotIndexCtl::resetRef(Calias_arc_shot_data* records, int count) {
  // The records belong to somebody else: the old array is only let go, never freed.
  Calias_arc_shot_data* old = currentRecord();
  int found = -1;
  for (int i = 0; old && records && i < count && found < 0; ++i)
    if (records[i].equal(old)) found = i;
  ctrl.setRef(records, count);
  index = -1;
  if (found >= 0) setCurrent(found);
  return old == nullptr || found >= 0 ? 1 : 0;
}

Calias_arc_shot_data* CShotIndexCtl::currentRecord() const {
  int i = ctrl.getCurrentIndex();
  return i < 0 ? nullptr : const_cast<Calias_arc_shot_data*>(ctrl.getRecords()) + i;
}

bool CShotIndexCtl::initialSet(unsigned sub) {
  index = -1;
  return ctrl.initialSet(sub);
}

bool CShotIndexCtl::initialTailSet() {
  index = -1;
  return ctrl.initialTailSet();
}

// After the last record index becomes the record count, which tells a finished walk from one not
// yet started (-1).
bool CShotIndexCtl::nextSet() {
  bool ok = ctrl.nextSet();
  index = ok ? ctrl.getCurrentIndex() : ctrl.getCount();
  return ok;
}

void CShotIndexCtl::setCurrent(int i) {
  ctrl.selectIndex(i);
  index = i;
}

bool CShotIndexCtl::findSameService(unsigned sub) { return ctrl.findSameService(sub); }

bool CShotIndexCtl::isThanLimitSubShot(unsigned sub) const { return ctrl.isThanLimitSubShot(sub); }

// ---- client ----

CFerrydClient::CFerrydClient()
    : diagName(nullptr),
      shot(0),
      subShot(0),
      lastSubShot(0),
      ownsConnection(false),
      comm(nullptr),
      borrowed(false),
      useV2(false),
      cannotConnect(false),
      tlsMode(-1),
      locationIsV1(false),
      siteName(nullptr),
      dataClient(nullptr),
      retryCount(0),
      retryIntervalMs(0),
      shotInfo(nullptr),
      errorCode(0),
      errorStep(0),
      ngMessage(nullptr),
      busy(0) {}

// ownsConnection is set only by connectCurrent(), so a connection opened directly through
// ferrydOpen() is caught by !borrowed. A borrowed connection that was not taken back is left
// alone.
CFerrydClient::~CFerrydClient() {
  if (ownsConnection || !borrowed) Close();
  delete shotInfo;
  delete[] diagName;
  delete[] siteName;
  delete[] ngMessage;
}

void CFerrydClient::setChangedSiteName(const char* site) {
  if (!site) return;
  std::lock_guard<std::mutex> lock(siteMutex());
  vdz::replaceText(changedSiteName, site);
}

void CFerrydClient::setAttrFromMain(const char* diag, unsigned shotNo, unsigned sub, short lastSub,
                                    bool v2, bool noConnect, int tls, bool v1Location,
                                    const char* site) {
  vdz::replaceText(diagName, diag);
  shot = shotNo;
  subShot = sub;
  lastSubShot = lastSub;
  useV2 = v2;
  cannotConnect = noConnect;
  tlsMode = tls;
  locationIsV1 = v1Location;
  vdz::replaceText(siteName, site);
}

void CFerrydClient::setFerrydComm(CFerrydComm* c, CquorixDataClient* d) {
  if (c) comm = c;
  if (d) dataClient = d;
  // Lent nothing, the client owns what it opens.
  borrowed = c != nullptr || d != nullptr;
  ownsConnection = false;
}

// The lender must replace its own pointer with this result: Close() deletes a borrowed connection
// too, so after a reconnect the lent object is gone. Null can also mean that no connection was
// left. Clearing comm hands it over for good.
CFerrydComm* CFerrydClient::returnFerrydComm() {
  if (ownsConnection) return nullptr;
  CFerrydComm* c = comm;
  comm = nullptr;
  return c;
}

CquorixDataClient* CFerrydClient::returnDataClient() {
  if (ownsConnection) return nullptr;
  CquorixDataClient* d = dataClient;
  dataClient = nullptr;
  return d;
}

void CFerrydClient::setShotIndex(Calias_arc_shot_data* records, int count) {
  cursor.setRef(records, count);
}

int CFerrydClient::set_error(int code, int step) {
  errorCode = code;
  errorStep = step;
  return code;
}

int CFerrydClient::set_error_ng_message(const char* body, int step) {
  return errors().refusal(body, step);
}

bool CFerrydClient::isErrorCode_NotFound() const {
  return errorCode >= -20005 && errorCode <= -20001;
}

unsigned CFerrydClient::getAckParameterUInt(const char* key, const char* ack) {
  return CFerrydComm::getAckParameterUInt(key, ack);
}
int CFerrydClient::getAckParameterInt(const char* key, const char* ack) {
  return int(CFerrydComm::getAckParameterInt64(key, ack));
}
long CFerrydClient::getAckParameterInt64(const char* key, const char* ack) {
  return CFerrydComm::getAckParameterInt64(key, ack);
}
char* CFerrydClient::getAckParameterString(const char* key, const char* ack) {
  return CFerrydComm::getAckParameterString(key, ack);
}

// Picks the protocol by usesV1(). The gRPC client is made here already so that the time-out is set
// before it connects; if the allocation fails, ferrydOpenV2() tries once more and reports the
// error.
int CFerrydClient::ferrydOpen(const char* host, int port, int timeout) {
  if (usesV1()) return ferrydOpenV1(host, port, timeout);
  // The location's reply time-out bounds the gRPC calls as it bounds the line protocol's.
  if (!dataClient) dataClient = new (std::nothrow) CquorixDataClient;
  if (dataClient) dataClient->setReplyTimeout(timeout);
  return ferrydOpenV2(host, port);
}

int CFerrydClient::ferrydOpenV1(const char* host, int port, int timeout) {
  vdz_ferryd::ErrorState err = errors();
  return vdz_ferryd::openV1(comm, host, port, timeout, err);
}

int CFerrydClient::ferrydOpenV2(const char* host, int port) {
  if (!dataClient) dataClient = new (std::nothrow) CquorixDataClient;
  if (!dataClient) return set_error(-596, 2001);
  dataClient->tls = tlsMode == 1;
  dataClient->tlsAuto = false;
  // These settings are static, so they are not tied to this connection; they are renewed from the
  // environment before connect().
  CquorixClient::setExtraUserName(CClientEnvironment::getEnv("RETRIEVE_USER"));
  CquorixClient::setExtraKeyFile(CClientEnvironment::getEnv("RETRIEVE_USER_KEY_FILE"));
  CquorixClient::setExtraPassPhrase(CClientEnvironment::getEnv("RETRIEVE_USER_KEY_PASSPHRASE"));
  int rc = dataClient->connect(host, port);
  if (rc == 0) {
    // The process-wide override wins over the client's own siteName, which is used only when no
    // override is set.
    std::string site = changedSiteCopy();
    if (site.empty() && siteName) site = siteName;
    rc = dataClient->openSite(site.c_str(), 0);
  }
  // Only a negative rc is a failure: -5 is stored and returned as it is, while 3 becomes 0.
  return set_error(rc < 0 ? rc : 0, 2000);
}

bool CFerrydClient::connected() const { return usesV1() ? comm != nullptr : dataClient != nullptr; }

// A comm object can outlive its socket, since CFerrydComm closes the socket itself when unexpected
// bytes are waiting before a request. The pointer alone therefore does not show that the line
// connection still works.
bool CFerrydClient::usable() const {
  return usesV1() ? comm != nullptr && comm->isSetup() : dataClient != nullptr;
}

int CFerrydClient::connectCurrent() {
  // Like the descriptor: the record tells which protocol serves it.
  locationIsV1 = cursor.getRegistNo() == -1;
  // What a client borrowed stays its lender's, also when it is reconnected here.
  if (!borrowed) ownsConnection = true;
  // locationIsV1 must be set by now, because ferrydOpen() chooses the protocol from it.
  return ferrydOpen(cursor.getServerName(), cursor.getFerrydPort(), cursor.getRetrieveTimeout());
}

// With index >= 0 only that record is tried; a negative index walks the records from the tail set
// on until one works. A location counts as working when it connects and getShotInfo() succeeds,
// though shot information already held is not asked for again.
int CFerrydClient::Open(int index) {
  if (index >= 0) {
    cursor.setCurrent(index);
    if (cursor.hasCurrent()) {
      locationIsV1 = cursor.getRegistNo() == -1;
      if (usable()) return 0;
      if (connectCurrent() == 0 && getShotInfo() == 0) return set_error(0, 2010);
      Close();
    } else {
      set_error(-105, 2011);
    }
  } else {
    if (!cursor.initialTailSet()) return set_error(-105, 2011);
    // Set in advance, so that a walk which skips every record for its port of -1 still returns an
    // error. Real connection attempts overwrite it.
    set_error(-105, 2011);
    while (cursor.nextSet()) {
      if (cursor.getFerrydPort() == -1) continue;
      if (connectCurrent() == 0 && getShotInfo() == 0) return set_error(0, 2010);
      Close();
    }
  }
  // After Close() both pointers are already null. This matters when index named no record: a
  // connection held from before is then dropped here.
  delete comm;
  comm = nullptr;
  delete dataClient;
  dataClient = nullptr;
  return errorCode != 0 ? errorCode : set_error(-105, 2011);
}

// Moves to a record of subshot sub: 0 on success, otherwise non-zero. With reconnect false only
// the cursor moves and the connection stays as it is. A sub beyond the limit returns 1 before
// anything is changed.
int CFerrydClient::resetWithSubShot(unsigned sub, bool reconnect) {
  if (cursor.isThanLimitSubShot(sub)) return 1;
  // Already on this subshot with its service found again: the open connection is kept.
  if (cursor.hasCurrent() && sub == cursor.getAliasSub() && cursor.findSameService(sub)) return 0;
  // The target must have a reachable record before the connection is given up.
  bool target = false;
  const Calias_arc_shot_data* r = cursor.getRecords();
  for (int i = 0; i < cursor.getCount() && !target; ++i)
    target = r[i].alias_subshot == sub && r[i].port != -1;
  if (!target) {
    set_error(-105, 2031);
    return 1;
  }
  if (reconnect) {
    // Has to run before Close(), since the hook may hold the move back while the old connection is
    // still open.
    if (beforeReconnect) beforeReconnect();
    Close();
  }
  set_error(-105, 2031);
  if (!cursor.initialSet(sub)) return 1;
  while (cursor.nextSet()) {
    if (cursor.getFerrydPort() == -1) continue;
    if (!reconnect) return 0;
    if (connectCurrent() == 0) return set_error(0, 2030);
  }
  delete comm;
  comm = nullptr;
  return errorCode;
}

// Asks the server once and keeps the answer for the client's lifetime; Close() does not drop it,
// so later calls return 0 without a request as long as a connection exists. The parameter set is
// freed here, the shot information by the destructor.
int CFerrydClient::getShotInfo() {
  if (!connected()) return set_error(-111, 3011);
  if (shotInfo) return 0;
  CParamSet* set = getShotParams();
  if (!set) return errorCode;
  CarcShotInfo* info = new (std::nothrow) CarcShotInfo;
  if (!info) {
    delete set;
    return set_error(-10, 3011);
  }
  CretrieveDescriptor::fillShotInfo(info, set, cursor.getServerName());
  delete set;
  shotInfo = info;
  return 0;
}

// The result of sendCLOSE() is ignored: the socket is closed whether or not the server could be
// told. Calling it again is harmless, as both pointers are null by then.
int CFerrydClient::Close() {
  if (comm) {
    comm->sendCLOSE();
    comm->closeClient();
    delete comm;
    comm = nullptr;
  }
  delete dataClient;
  dataClient = nullptr;
  return 0;
}

vdz_ferryd::ErrorState CFerrydClient::errors() {
  return vdz_ferryd::ErrorState{errorCode, errorStep, ngMessage};
}

// Built anew for each request, because a reconnect replaces comm and dataClient and moves the
// cursor. The shot numbers come from the current record, not from the client's shot and subShot
// fields.
vdz_ferryd::Target CFerrydClient::requestTarget() {
  return vdz_ferryd::Target{comm,
                            dataClient,
                            usesV1(),
                            cursor.hasCurrent(),
                            cursor.getPathName(),
                            orEmpty(diagName),
                            cursor.getRealShot(),
                            cursor.getRealSub()};
}

CParamSet* CFerrydClient::getShotParams() {
  static const vdz_ferryd::Steps steps = {3001, 3001, 3002, 3002, 3003, 3004};
  vdz_ferryd::ErrorState err = errors();
  return vdz_ferryd::params(requestTarget(), vdz_ferryd::SHOT_PARAMS, 0, nullptr, nullptr, steps,
                            3003, 3003, err);
}

CParamSet* CFerrydClient::getChParams(int ch) {
  static const vdz_ferryd::Steps steps = {4001, 4002, 4003, 4003, 4000, 4004};
  vdz_ferryd::ErrorState err = errors();
  return vdz_ferryd::params(requestTarget(), vdz_ferryd::CH_PARAMS, ch, nullptr, nullptr, steps,
                            4001, 4003, err);
}

int CFerrydClient::getChData(int ch, long* dataLength, long* compLength, char** method, char** data,
                             long* recvLength, vdz_ferryd::Landing* landing) {
  vdz_ferryd::ErrorState err = errors();
  return vdz_ferryd::data(requestTarget(), false, ch, 0, dataLength, compLength, method, data,
                          recvLength, err, landing);
}

int CFerrydClient::getSegData(int ch, int seg, long* dataLength, long* compLength, char** method,
                              char** data, long* recvLength, vdz_ferryd::Landing* landing) {
  vdz_ferryd::ErrorState err = errors();
  return vdz_ferryd::data(requestTarget(), true, ch, seg, dataLength, compLength, method, data,
                          recvLength, err, landing);
}

// Fetches a frame numbered from 1 across the whole shot, moving to the subshot that holds it
// first. With 100 frames per subshot, frame 250 is frame 50 of subshot 3, and frame 200 is frame
// 100 of subshot 2. When no mapping applies, frame is sent unchanged and outSub gets 0.
int CFerrydClient::getFrameDataAtPool(int ch, int frame, int framesPerSub, char** data,
                                      long* recvLength, long* dataLength, long* compLength,
                                      char** imageType, int* frameX, int* frameY, char** method,
                                      int* outCh, int* outFrame, unsigned* outSub) {
  int c = framesPerSub;
  // lastSubShot is a short, so 40000 is held there as -25536. Comparing both as 16-bit unsigned
  // values makes it equal to a subShot of 40000 again.
  bool spans = static_cast<unsigned short>(subShot) != static_cast<unsigned short>(lastSubShot);
  int inSub = frame;
  unsigned sub = 0;
  // The lower bounds keep the division from meeting a zero c and frames below 1 from being mapped.
  if ((spans || frame > c) && frame >= 1 && c >= 1) {
    sub = unsigned((frame - 1) / c + 1);
    if (resetWithSubShot(sub, true) != 0) return set_error(-105, 10021);
    // A remainder of 0 means the last frame of a subshot, not frame 0.
    inSub = frame % c == 0 ? c : frame % c;
  }
  vdz_ferryd::FrameReply reply;
  vdz_ferryd::ErrorState err = errors();
  int rc = vdz_ferryd::frame(requestTarget(), true, ch, inSub, reply, err);
  if (rc == 0) {
    reply.deliverAttributes(dataLength, compLength, imageType, frameX, frameY, method);
    reply.deliverData(data, recvLength);
  }
  // Set after a failed request too, so the caller can tell which frame it was; a failed move to
  // the subshot returns earlier and leaves it untouched.
  if (outFrame) *outFrame = frame;
  if (rc == 0) {
    if (outCh) *outCh = ch;
    if (outSub) *outSub = sub;
  }
  return rc;
}
