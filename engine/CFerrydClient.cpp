#include "CFerrydClient.h"

#include <cerrno>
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

std::mutex& siteMutex() {
  static std::mutex m;
  return m;
}
char* changedSiteName = nullptr;

std::string changedSiteCopy() {
  std::lock_guard<std::mutex> lock(siteMutex());
  return changedSiteName ? changedSiteName : "";
}

}  // namespace

// ---- cursor over borrowed records ----

CShotIndexCtl::CShotIndexCtl() : index(-1) {}

CShotIndexCtl::~CShotIndexCtl() { ctrl.setRef(nullptr, 0); }

void CShotIndexCtl::setRef(Calias_arc_shot_data* records, int count) {
  ctrl.setRef(records, count);
  index = -1;
}

int CShotIndexCtl::resetRef(Calias_arc_shot_data* records, int count) {
  bool kept = ctrl.resetRef(records, count);
  index = -1;
  if (ctrl.hasCurrent()) {
    for (int i = 0; i < ctrl.getCount(); ++i)
      if (records[i].alias_subshot == ctrl.getAliasSub() &&
          records[i].regist_no == ctrl.getRegistNo() &&
          std::strcmp(orEmpty(records[i].host), orEmpty(ctrl.getServerName())) == 0 &&
          std::strcmp(orEmpty(records[i].note), orEmpty(ctrl.getPathName())) == 0) {
        index = i;
        break;
      }
  }
  return kept ? 1 : 0;
}

bool CShotIndexCtl::initialSet(unsigned sub) {
  index = -1;
  return ctrl.initialSet(sub);
}

bool CShotIndexCtl::initialTailSet() {
  index = -1;
  return ctrl.initialTailSet();
}

bool CShotIndexCtl::nextSet() {
  // Walk our own index alongside: the next record of the selected sub-shot.
  const Calias_arc_shot_data* r = ctrl.getRecords();
  bool ok = ctrl.nextSet();
  if (!ok) {
    index = ctrl.getCount();
    return false;
  }
  unsigned sub = ctrl.getAliasSub();
  for (int i = index + 1; i < ctrl.getCount(); ++i)
    if (r[i].alias_subshot == sub) {
      index = i;
      break;
    }
  return true;
}

void CShotIndexCtl::setCurrent(int i) {
  const Calias_arc_shot_data* r = ctrl.getRecords();
  if (i < 0 || i >= ctrl.getCount() || r == nullptr) {
    ctrl.initialSet(unsigned(-1));
    index = i;
    return;
  }
  // Select the sub-shot, then step to the record: the cursor walks that sub-shot's records
  // in array order.
  unsigned sub = r[i].alias_subshot;
  ctrl.initialSet(sub);
  index = -1;
  while (index < i && nextSet()) {
  }
}

bool CShotIndexCtl::findSameService(unsigned sub) { return ctrl.findSameService(sub); }

bool CShotIndexCtl::isThanLimitSubShot(unsigned sub) const {
  return ctrl.isThanLimitSubShot(sub);
}

// ---- client ----

CFerrydClient::CFerrydClient()
    : diagName(nullptr), shot(0), subShot(0), lastSubShot(0), ownsConnection(false),
      comm(nullptr), useV2(false), cannotConnect(false), tlsMode(-1), locationIsV1(false),
      siteName(nullptr), dataClient(nullptr), retryCount(0), retryIntervalMs(0),
      shotInfo(nullptr), errorCode(0), errorStep(0), ngMessage(nullptr), busy(0) {}

CFerrydClient::~CFerrydClient() {
  if (ownsConnection) Close();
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

void CFerrydClient::setAttrFromMain(const char* diag, unsigned shotNo, unsigned sub,
                                    short lastSub, bool v2, bool noConnect, int tls,
                                    bool v1Location, const char* site) {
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
  ownsConnection = false;
}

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
  const char* comma = body ? std::strchr(body, ',') : nullptr;
  if (!comma) return set_error(-112, step);
  errno = 0;
  char* end = nullptr;
  long number = std::strtol(comma + 1, &end, 10);
  // A code of 0, no number or one beyond int would turn the refusal into a success.
  if (end == comma + 1 || errno == ERANGE || number == 0 || number > INT_MAX ||
      number < -INT_MAX)
    return set_error(-112, step);
  const char* second = std::strchr(comma + 1, ',');
  if (second) vdz::replaceText(ngMessage, second + 1);
  return set_error(int(number < 0 ? number : -number), step);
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

int CFerrydClient::ferrydOpen(const char* host, int port, int timeout) {
  return usesV1() ? ferrydOpenV1(host, port, timeout) : ferrydOpenV2(host, port);
}

int CFerrydClient::ferrydOpenV1(const char* host, int port, int timeout) {
  if (!comm) comm = new (std::nothrow) CFerrydComm;
  if (!comm) return set_error(-10, 2001);
  comm->commandTimeout = timeout;
  comm->replyTimeout = timeout;
  if (!comm->Setup(port, orEmpty(host))) {
    set_error(-107, 2001);
  } else if (!comm->sendOPEN2(0)) {
    set_error(-108, 2002);
  } else {
    char* status = nullptr;
    char* body = nullptr;
    long length = 0;
    if (!comm->recvAck(&status, &body, &length, 0)) {
      if (comm->errorCode == CFerrydComm::ERR_TIMEOUT)
        set_error(-121, 2003);
      else
        set_error(-110, 2004);
    } else if (std::strcmp(status, "OK") == 0) {
      set_error(0, 2000);
    } else {
      set_error_ng_message(body, 2005);
    }
    delete[] status;
    delete[] body;
  }
  if (errorCode != 0) comm->closeClient();
  return errorCode;
}

int CFerrydClient::ferrydOpenV2(const char* host, int port) {
  if (!dataClient) dataClient = new (std::nothrow) CquorixDataClient;
  if (!dataClient) return set_error(-596, 2001);
  dataClient->tls = tlsMode == 1;
  dataClient->tlsAuto = false;
  CquorixClient::setExtraUserName(CClientEnvironment::getEnv("RETRIEVE_USER"));
  CquorixClient::setExtraKeyFile(CClientEnvironment::getEnv("RETRIEVE_USER_KEY_FILE"));
  CquorixClient::setExtraPassPhrase(CClientEnvironment::getEnv("RETRIEVE_USER_KEY_PASSPHRASE"));
  int rc = dataClient->connect(host, port);
  if (rc == 0) {
    std::string site = changedSiteCopy();
    if (site.empty() && siteName) site = siteName;
    rc = dataClient->openSite(site.c_str(), 0);
  }
  return set_error(rc < 0 ? rc : 0, 2000);
}

bool CFerrydClient::connected() const {
  return usesV1() ? comm != nullptr : dataClient != nullptr;
}

int CFerrydClient::Open(int index) {
  if (index >= 0) {
    cursor.setCurrent(index);
    if (comm || dataClient) return 0;
    if (cursor.hasCurrent()) {
      ownsConnection = true;
      if (ferrydOpen(cursor.getServerName(), cursor.getFerrydPort(),
                     cursor.getRetrieveTimeout()) == 0 &&
          getShotInfo() == 0)
        return set_error(0, 2010);
      Close();
    } else {
      set_error(-105, 2011);
    }
  } else {
    if (!cursor.initialTailSet()) return set_error(-105, 2011);
    set_error(-105, 2011);
    while (cursor.nextSet()) {
      if (cursor.getFerrydPort() == -1) continue;
      ownsConnection = true;
      if (ferrydOpen(cursor.getServerName(), cursor.getFerrydPort(),
                     cursor.getRetrieveTimeout()) == 0 &&
          getShotInfo() == 0)
        return set_error(0, 2010);
      Close();
    }
  }
  delete comm;
  comm = nullptr;
  delete dataClient;
  dataClient = nullptr;
  return errorCode != 0 ? errorCode : set_error(-105, 2011);
}

int CFerrydClient::resetWithSubShot(unsigned sub, bool reconnect) {
  if (cursor.isThanLimitSubShot(sub)) return 1;
  if (cursor.hasCurrent() && sub == cursor.getAliasSub() && cursor.findSameService(sub))
    return 0;
  // The target must have a reachable record before the connection is given up.
  bool target = false;
  const Calias_arc_shot_data* r = cursor.getRecords();
  for (int i = 0; i < cursor.getCount() && !target; ++i)
    target = r[i].alias_subshot == sub && r[i].port != -1;
  if (!target) {
    set_error(-105, 2031);
    return 1;
  }
  if (reconnect) Close();
  set_error(-105, 2031);
  if (!cursor.initialSet(sub)) return 1;
  while (cursor.nextSet()) {
    if (cursor.getFerrydPort() == -1) continue;
    if (!reconnect) return 0;
    if (ferrydOpen(cursor.getServerName(), cursor.getFerrydPort(),
                   cursor.getRetrieveTimeout()) == 0)
      return set_error(0, 2030);
  }
  delete comm;
  comm = nullptr;
  return errorCode;
}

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

bool CFerrydClient::receive(const Steps& steps, int extraSeconds, char** status, char** body,
                            char** data, long* bytes) {
  unsigned bodyLength = 0;
  if (comm->recvParamsAndData(status, body, &bodyLength, data, bytes, extraSeconds))
    return true;
  if (comm->errorCode == CFerrydComm::ERR_TIMEOUT)
    set_error(-121, steps.timeout);
  else
    set_error(-110, steps.receive);
  comm->closeClient();
  return false;
}

CParamSet* CFerrydClient::paramsRequest(bool shotParams, int ch, const Steps& v1,
                                        int v2NoClient, int v2Result) {
  if (!connected() || !cursor.hasCurrent()) {
    set_error(-111, usesV1() ? v1.noConnection : v2NoClient);
    return nullptr;
  }
  const char* path = orEmpty(cursor.getPathName());
  unsigned rs = cursor.getRealShot(), rsub = cursor.getRealSub();
  const char* diag = orEmpty(diagName);
  CParamSet* set = nullptr;
  if (usesV1()) {
    bool sent = shotParams ? comm->sendGS_SHOT_PRM(path, diag, rs, rsub)
                           : comm->sendGS_CH_PRM(path, diag, rs, rsub, ch);
    if (!sent) {
      set_error(-109, v1.send);
      comm->closeClient();
      return nullptr;
    }
    char *status = nullptr, *body = nullptr, *data = nullptr;
    long bytes = 0;
    if (!receive(v1, 0, &status, &body, &data, &bytes)) return nullptr;
    if (std::strcmp(status, "OK") == 0) {
      set = new (std::nothrow) CParamSet;
      if (!set) {
        set_error(-10, v1.ok);
      } else {
        set_error(0, v1.ok);
        set->PutString(orEmpty(data));
      }
    } else {
      set_error_ng_message(body, v1.refusal);
    }
    delete[] status;
    delete[] body;
    delete[] data;
    return set;
  }
  std::string text;
  int count = 0, length = 0;
  int rc = shotParams ? dataClient->getShotParams(diag, rs, rsub, path, &text, &count)
                      : dataClient->getChParams(diag, rs, rsub, ch, path, &text, &count, &length);
  set_error(rc, v2Result);
  if (rc == 0) {
    set = new (std::nothrow) CParamSet;
    if (!set)
      set_error(-10, v2Result);
    else
      set->PutString(text.c_str());
  }
  return set;
}

CParamSet* CFerrydClient::getShotParams() {
  static const Steps steps = {3001, 3001, 3002, 3002, 3003, 3004};
  return paramsRequest(true, 0, steps, 3003, 3003);
}

CParamSet* CFerrydClient::getChParams(int ch) {
  static const Steps steps = {4001, 4002, 4003, 4003, 4000, 4004};
  return paramsRequest(false, ch, steps, 4001, 4003);
}

int CFerrydClient::dataRequest(bool segment, int ch, int seg, long* dataLength,
                               long* compLength, char** method, char** data,
                               long* recvLength) {
  static const Steps chSteps = {5001, 5002, 5003, 5003, 5003, 5004};
  static const Steps segSteps = {5011, 5012, 5013, 5013, 5010, 5014};
  const Steps& v1 = segment ? segSteps : chSteps;
  if (!connected() || !cursor.hasCurrent())
    return set_error(-111, usesV1() ? v1.noConnection : (segment ? 5011 : 5001));
  const char* path = orEmpty(cursor.getPathName());
  unsigned rs = cursor.getRealShot(), rsub = cursor.getRealSub();
  const char* diag = orEmpty(diagName);
  long raw = 0, comp = 0, bytes = 0;
  char* m = nullptr;
  char* d = nullptr;
  if (usesV1()) {
    bool sent = segment ? comm->sendGS_SEGMENT_DAT(path, diag, rs, rsub, ch, seg)
                        : comm->sendGS_CH_DAT(path, diag, rs, rsub, ch);
    if (!sent) {
      comm->closeClient();
      return set_error(-109, v1.send);
    }
    char *status = nullptr, *body = nullptr;
    if (!receive(v1, segment ? 0 : 120, &status, &body, &d, &bytes)) return errorCode;
    if (std::strcmp(status, "OK") == 0) {
      set_error(0, v1.ok);
      raw = getAckParameterInt64("DataLength", body);
      comp = getAckParameterInt64("CompLength", body);
      m = getAckParameterString("CompressionMethod", body);
      if (!m) m = vdz::copyText("");
    } else {
      set_error_ng_message(body, v1.refusal);
      delete[] d;
      d = nullptr;
    }
    delete[] status;
    delete[] body;
  } else {
    std::string methodText;
    int rc = segment ? dataClient->getSegData(diag, rs, rsub, ch, seg, path, &raw, &comp,
                                              &methodText, &d)
                     : dataClient->getChData(diag, rs, rsub, ch, path, &raw, &comp,
                                             &methodText, &d);
    set_error(rc, segment ? 5012 : 5003);
    if (rc == 0) {
      m = vdz::copyText(methodText.c_str());
      bytes = comp;
    } else {
      delete[] d;
      d = nullptr;
    }
  }
  if (errorCode != 0) return errorCode;
  if (dataLength) *dataLength = raw;
  if (compLength) *compLength = comp;
  if (method) *method = m;
  else delete[] m;
  if (data) *data = d;
  else delete[] d;
  if (recvLength) *recvLength = bytes;
  return 0;
}

int CFerrydClient::getChData(int ch, long* dataLength, long* compLength, char** method,
                             char** data, long* recvLength) {
  return dataRequest(false, ch, 0, dataLength, compLength, method, data, recvLength);
}

int CFerrydClient::getSegData(int ch, int seg, long* dataLength, long* compLength,
                              char** method, char** data, long* recvLength) {
  return dataRequest(true, ch, seg, dataLength, compLength, method, data, recvLength);
}

int CFerrydClient::frameRequest(int ch, int frameInSub, char** data, long* recvLength,
                                long* dataLength, long* compLength, char** imageType,
                                int* frameX, int* frameY, char** method) {
  static const Steps v1 = {10021, 11031, 11032, 11033, 10024, 11034};
  if (!connected() || !cursor.hasCurrent())
    return set_error(-111, usesV1() ? v1.noConnection : 10031);
  const char* path = orEmpty(cursor.getPathName());
  unsigned rs = cursor.getRealShot(), rsub = cursor.getRealSub();
  const char* diag = orEmpty(diagName);
  long raw = 0, comp = 0, bytes = 0;
  int w = 0, h = 0;
  std::string m, type;
  char* d = nullptr;
  if (usesV1()) {
    if (!comm->sendGS_FRAME_DAT(path, diag, rs, rsub, ch, frameInSub)) {
      comm->closeClient();
      return set_error(-109, v1.send);
    }
    char *status = nullptr, *body = nullptr;
    if (!receive(v1, 0, &status, &body, &d, &bytes)) return errorCode;
    if (std::strcmp(status, "OK") == 0) {
      set_error(0, v1.ok);
      raw = getAckParameterInt64("DataLength", body);
      comp = getAckParameterInt64("CompLength", body);
      char* t = getAckParameterString("ImageType", body);
      char* cm = getAckParameterString("CompressionMethod", body);
      type = orEmpty(t);
      m = orEmpty(cm);
      delete[] t;
      delete[] cm;
      w = getAckParameterInt("Frame_X", body);
      h = getAckParameterInt("Frame_Y", body);
    } else {
      set_error_ng_message(body, v1.refusal);
      delete[] d;
      d = nullptr;
    }
    delete[] status;
    delete[] body;
  } else {
    int rc = dataClient->getFrameData(diag, rs, rsub, ch, frameInSub, path, &raw, &comp, &m,
                                      &type, &w, &h, &d);
    set_error(rc, 11034);
    if (rc != 0) {
      delete[] d;
      d = nullptr;
    }
    bytes = comp;
  }
  if (errorCode != 0) return errorCode;
  if (dataLength) *dataLength = raw;
  if (compLength) *compLength = comp;
  if (imageType) *imageType = vdz::copyText(type.c_str());
  if (method) *method = vdz::copyText(m.c_str());
  if (frameX) *frameX = w;
  if (frameY) *frameY = h;
  if (data) *data = d;
  else delete[] d;
  if (recvLength) *recvLength = bytes;
  return 0;
}

int CFerrydClient::getFrameDataAtPool(int ch, int frame, int framesPerSub, char** data,
                                      long* recvLength, long* dataLength, long* compLength,
                                      char** imageType, int* frameX, int* frameY,
                                      char** method, int* outCh, int* outFrame,
                                      unsigned* outSub) {
  int c = framesPerSub;
  bool spans = static_cast<unsigned short>(subShot) != static_cast<unsigned short>(lastSubShot);
  int inSub = frame;
  unsigned sub = 0;
  if ((spans || frame > c) && frame >= 1 && c >= 1) {
    sub = unsigned((frame - 1) / c + 1);
    if (resetWithSubShot(sub, true) != 0) return set_error(-105, 10021);
    inSub = frame % c == 0 ? c : frame % c;
  }
  int rc = frameRequest(ch, inSub, data, recvLength, dataLength, compLength, imageType, frameX,
                        frameY, method);
  if (outFrame) *outFrame = frame;
  if (rc == 0) {
    if (outCh) *outCh = ch;
    if (outSub) *outSub = sub;
  }
  return rc;
}
