/*
 * Sends single requests for parameters, channel or segment data and frames to one data location
 * and turns each outcome into a code and a step in the caller's error state. A target selects the
 * road: the line protocol over CFerrydComm, which openV1 must have opened, or the calls of
 * CquorixDataClient. On the line protocol a failed send or receive closes the connection, whereas
 * a refusal answered to one of these requests leaves it open. Whole-channel and segment replies
 * can also be bounded in size or received straight into memory of the caller, through callbacks
 * that run once the reply's header is known.
 */
#include "ferryd_requests.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "CFerrydComm.h"
#include "CFerrydCommData.h"
#include "CParamSet.h"
#include "Calias_arc_shot_data.h"
#include "ChannelPieces.h"
#include "CquorixDataClient.h"
#include "ResolverWords.h"
#include "TextCopy.h"

namespace vdz_ferryd {

namespace {

const char* orEmpty(const char* text) { return text ? text : ""; }

// CFerrydComm's step of resolving the server's name: its code is then the resolver's
// error number (h_errno), not errno.
constexpr int kResolveStep = 1001;

}  // namespace

// The step is tested first because a resolver number would otherwise be read as an errno value and
// worded wrongly.
std::string connectionWords(int code, int step) {
  if (step == kResolveStep) return vdz::unresolvedWords(code);
  if (code == CFerrydComm::ERR_TIMEOUT) return "no reply in time";
  if (code == CFerrydComm::ERR_CLOSED_IN_HEADER) return "the server closed the connection";
  if (code > 0) return std::strerror(code);
  return {};
}

int ErrorState::set(int newCode, int newStep) {
  code = newCode;
  step = newStep;
  return newCode;
}

// The sign in the body does not matter, as the code is stored negative: "NG,17,busy" and
// "NG,-17,busy" both give -17 with the message "busy". Without a second comma ngMessage keeps its
// former text. The bounds of INT_MAX on both sides make the negation and the cast to int fit.
int ErrorState::refusal(const char* body, int newStep) {
  const char* comma = body ? std::strchr(body, ',') : nullptr;
  if (!comma) return set(-112, newStep);
  errno = 0;
  char* end = nullptr;
  long number = std::strtol(comma + 1, &end, 10);
  // A code of 0, no number at all or one beyond int would turn the refusal into a
  // success or overflow: such a body is malformed.
  if (end == comma + 1 || errno == ERANGE || number == 0 || number > INT_MAX || number < -INT_MAX)
    return set(-112, newStep);
  const char* second = std::strchr(comma + 1, ',');
  if (second) vdz::replaceText(ngMessage, second + 1);
  return set(int(number < 0 ? number : -number), newStep);
}

// Looks only at the pointer of the chosen protocol. A line connection whose socket was closed
// after a failure still counts as connected here, because the object stays.
bool Target::connected() const { return v1 ? comm != nullptr : dataClient != nullptr; }

// An existing comm is used again, and a new one stays with the caller even when opening fails, so
// its error record can still be read. Opening takes three stages, each with its own code: connect
// (-107), send the open request (-108), read the acknowledgement (-121 or -110).
int openV1(CFerrydComm*& comm, const char* host, int port, int timeout, ErrorState& err) {
  if (!comm) comm = new (std::nothrow) CFerrydComm;
  if (!comm) return err.set(-10, 2001);
  // A location without a positive time-out waits as long as one with the default.
  if (timeout <= 0) timeout = Calias_arc_shot_data::defaultRetrieveTimeout;
  if (timeout <= 0) timeout = CquorixDataClient::DEFAULT_REPLY_SECONDS;
  comm->commandTimeout = timeout;
  comm->replyTimeout = timeout;
  if (!comm->Setup(port, orEmpty(host))) {
    err.set(-107, 2001);
  } else if (!comm->sendOPEN2(0)) {
    err.set(-108, 2002);
  } else {
    char* status = nullptr;
    char* body = nullptr;
    long length = 0;
    if (!comm->recvAck(&status, &body, &length, 0)) {
      if (comm->errorCode == CFerrydComm::ERR_TIMEOUT)
        err.set(-121, 2003);
      else
        err.set(-110, 2004);
    } else if (std::strcmp(status, "OK") == 0) {
      err.set(0, 2000);
    } else {
      err.refusal(body, 2005);
    }
    delete[] status;
    delete[] body;
  }
  // A refusal closes the socket here as well, since a server that did not accept the open request
  // cannot serve the requests that follow.
  if (err.code != 0) comm->closeClient();
  return err.code;
}

// ERR_TOO_LONG becomes -113 only together with kRefusedStep, which tells a data part turned down
// by landingRoom from other length errors; those are -110. The socket is closed because unread
// bytes of this reply could be taken for the start of the next one.
bool failedReceive(CFerrydComm& comm, const Steps& steps, ErrorState& err) {
  if (comm.errorCode == CFerrydComm::ERR_TIMEOUT)
    err.set(-121, steps.timeout);
  else if (comm.errorCode == CFerrydComm::ERR_TOO_LONG &&
           comm.errorStep == CFerrydCommData::kRefusedStep)
    err.set(-113, steps.receive);
  else
    err.set(-110, steps.receive);
  comm.closeClient();
  return false;
}

// The parameter text comes in the data part, while the channel number stands in the body. The
// returned set belongs to the caller; null means that err holds the reason, and chOut is then
// untouched.
CParamSet* paramsV1(CFerrydComm& comm, const char* path, const char* diag, unsigned realShot,
                    unsigned realSub, int kind, int ch, const char* signal, int* chOut,
                    const Steps& steps, ErrorState& err) {
  path = orEmpty(path);
  bool sent = kind == SHOT_PARAMS ? comm.sendGS_SHOT_PRM(path, diag, realShot, realSub)
              : kind == CH_PARAMS
                  ? comm.sendGS_CH_PRM(path, diag, realShot, realSub, ch)
                  : comm.sendGS_SN_PRM(path, diag, realShot, realSub, orEmpty(signal));
  if (!sent) {
    err.set(-109, steps.send);
    comm.closeClient();
    return nullptr;
  }
  char* status = nullptr;
  char* body = nullptr;
  char* data = nullptr;
  unsigned bodyLength = 0;
  long dataLength = 0;
  if (!comm.recvParamsAndData(&status, &body, &bodyLength, &data, &dataLength, 0)) {
    failedReceive(comm, steps, err);
    return nullptr;
  }
  CParamSet* set = nullptr;
  if (std::strcmp(status, "OK") == 0) {
    set = new (std::nothrow) CParamSet;
    if (!set) {
      err.set(-10, steps.ok);
    } else {
      err.set(0, steps.ok);
      set->PutString(orEmpty(data));
      if (chOut) *chOut = int(CFerrydComm::getAckParameterInt64("ChannelNumber", body));
    }
  } else {
    err.refusal(body, steps.refusal);
  }
  delete[] status;
  delete[] body;
  delete[] data;
  return set;
}

// Both roads give the same kind of result, but their steps differ: the line protocol takes them
// from v1, the other one reports v2NoClient or v2Result.
CParamSet* params(const Target& t, int kind, int ch, const char* signal, int* chOut,
                  const Steps& v1, int v2NoClient, int v2Result, ErrorState& err) {
  // Without a current location there is no path or shot to address.
  if (!t.connected() || !t.hasLocation) {
    err.set(-111, t.v1 ? v1.noConnection : v2NoClient);
    return nullptr;
  }
  if (t.v1)
    return paramsV1(*t.comm, t.path, t.diag, t.realShot, t.realSub, kind, ch, signal, chOut, v1,
                    err);
  std::string text;
  int count = 0, length = 0, channel = 0;
  const char* path = orEmpty(t.path);
  CquorixDataClient* dc = t.dataClient;
  int rc = kind == SHOT_PARAMS
               ? dc->getShotParams(t.diag, t.realShot, t.realSub, path, &text, &count)
           : kind == CH_PARAMS
               ? dc->getChParams(t.diag, t.realShot, t.realSub, ch, path, &text, &count, &length)
               : dc->getSignalParams(t.diag, t.realShot, t.realSub, orEmpty(signal), path, &channel,
                                     &text, &count, &length);
  err.set(rc, v2Result);
  if (rc != 0) return nullptr;
  CParamSet* set = new (std::nothrow) CParamSet;
  if (!set) {
    err.set(-10, v2Result);
  } else {
    set->PutString(text.c_str());
    // Only the signal request fills channel, so on this road a chOut passed with another kind
    // receives 0.
    if (chOut) *chOut = channel;
  }
  return set;
}

namespace {

// The landing's room for a data part of length bytes, or null.
char* landingRoom(void* context, const char* status, const char* body, long length) {
  Landing* landing = static_cast<Landing*>(context);
  if (std::strcmp(status, "OK") != 0) return nullptr;
  // Both lengths are checked because they are separate claims: DataLength is the decoded size in
  // the body, length the size of the part about to arrive.
  if (landing->maxData >= 0 &&
      (CFerrydComm::getAckParameterInt64("DataLength", body) > landing->maxData ||
       length > maxDataPart(landing->maxData)))
    return CFerrydCommData::refused();
  if (landing->room != nullptr) {
    // The method as the request hands it on: a missing one is the empty text.
    char* m = CFerrydComm::getAckParameterString("CompressionMethod", body);
    const bool lands = vdz_pieces::landsWhole(
        m ? m : "", CFerrydComm::getAckParameterInt64("DataLength", body), length, landing->size);
    delete[] m;
    if (lands) {
      landing->landed = true;
      return landing->room;
    }
  }
  return landing->arrival != nullptr ? landing->arrival->roomFor(body, length) : nullptr;
}

// Uses arrival without a test, so it may be passed to the receiver only when the landing has one,
// as data does.
void landingArrived(void* context, long count) {
  static_cast<Landing*>(context)->arrival->arrived(count);
}

}  // namespace

// A channel described with 1 MiB gets the floor of 64 MiB, since 16 MiB is less; one with 10 MiB
// gets 160 MiB. Dividing LONG_MAX before the multiplication keeps it from overflowing.
long channelPieceBound(long described) {
  constexpr long kFloor = 64L << 20;
  constexpr long kFactor = 16;
  if (described <= 0) return -1;
  const long scaled = described > LONG_MAX / kFactor ? LONG_MAX : described * kFactor;
  return scaled > kFloor ? scaled : kFloor;
}

// For 1000 raw bytes the limit is 2 * 1000 + 65536 = 67536. A negative raw stays -1, no bound, and
// the comparison is arranged so that the sum is computed only where it fits.
long maxDataPart(long raw) {
  if (raw < 0) return -1;
  constexpr long kSlack = 65536;
  return raw > (LONG_MAX - kSlack) / 2 ? LONG_MAX : 2 * raw + kSlack;
}

// The reply is gathered in local variables and handed out at the end, so that a failure on either
// road leaves the caller's outputs as they were. The arrays given through method and bytesOut must
// be freed by the caller with delete[].
int data(const Target& t, bool segment, int ch, int seg, long* dataLength, long* compLength,
         char** method, char** bytesOut, long* recvLength, ErrorState& err, Landing* landing) {
  static const Steps chSteps = {5001, 5002, 5003, 5003, 5003, 5004};
  static const Steps segSteps = {5011, 5012, 5013, 5013, 5010, 5014};
  const Steps& v1 = segment ? segSteps : chSteps;
  if (!t.connected() || !t.hasLocation)
    return err.set(-111, t.v1 ? v1.noConnection : (segment ? 5011 : 5001));
  const char* path = orEmpty(t.path);
  unsigned rs = t.realShot, rsub = t.realSub;
  long raw = 0, comp = 0, bytes = 0;
  char* m = nullptr;
  char* d = nullptr;
  if (t.v1) {
    CFerrydComm& comm = *t.comm;
    bool sent = segment ? comm.sendGS_SEGMENT_DAT(path, t.diag, rs, rsub, ch, seg)
                        : comm.sendGS_CH_DAT(path, t.diag, rs, rsub, ch);
    if (!sent) {
      comm.closeClient();
      return err.set(-109, v1.send);
    }
    char* status = nullptr;
    char* body = nullptr;
    unsigned bodyLength = 0;
    // Whole channels may take long to gather on the server: 120 s more for the reply.
    if (landing) landing->landed = false;
    // The landing is the context of both callbacks; without one, or without an arrival, a null
    // callback is passed.
    if (!CFerrydCommData::recvParamsAndData(
            comm, &status, &body, &bodyLength, &d, &bytes, segment ? 0 : 120,
            landing ? landingRoom : nullptr, landing,
            landing && landing->arrival ? landingArrived : nullptr)) {
      failedReceive(comm, v1, err);
      return err.code;
    }
    if (std::strcmp(status, "OK") == 0) {
      err.set(0, v1.ok);
      raw = CFerrydComm::getAckParameterInt64("DataLength", body);
      comp = CFerrydComm::getAckParameterInt64("CompLength", body);
      m = CFerrydComm::getAckParameterString("CompressionMethod", body);
      // A reply that names no method is handed out like one with an empty method, so the caller
      // needs no case of its own for it.
      if (!m) m = vdz::copyText("");
    } else {
      err.refusal(body, v1.refusal);
      delete[] d;
      d = nullptr;
    }
    delete[] status;
    delete[] body;
  } else {
    std::string methodText;
    const long most = landing ? landing->maxData : -1;
    // The limit is a setting of the client, not of the request, so it is taken back right after
    // the call whatever its result; otherwise it would also bind later requests on the same
    // client.
    t.dataClient->setDataLimit(most, maxDataPart(most));
    int rc =
        segment ? t.dataClient->getSegData(t.diag, rs, rsub, ch, seg, path, &raw, &comp,
                                           &methodText, &d)
                : t.dataClient->getChData(t.diag, rs, rsub, ch, path, &raw, &comp, &methodText, &d);
    t.dataClient->setDataLimit(-1, -1);
    err.set(rc, segment ? 5012 : 5003);
    if (rc == 0) {
      m = vdz::copyText(methodText.data(), methodText.size());
      // This road reports no separate count of received bytes, so the compressed length stands in
      // for it.
      bytes = comp;
    } else {
      delete[] d;
      d = nullptr;
    }
  }
  // Any data were already freed in the branches above, which leaves only the method text to
  // release.
  if (err.code != 0) {
    delete[] m;
    return err.code;
  }
  if (dataLength) *dataLength = raw;
  if (compLength) *compLength = comp;
  if (method)
    *method = m;
  else
    delete[] m;
  if (bytesOut)
    *bytesOut = d;
  else
    delete[] d;
  if (recvLength) *recvLength = bytes;
  return 0;
}

// The texts are copied into new arrays for the caller, while the reply keeps its own, so this may
// be called before or after deliverData.
void FrameReply::deliverAttributes(long* dataLengthOut, long* compLengthOut, char** imageTypeOut,
                                   int* widthOut, int* heightOut, char** methodOut) const {
  if (dataLengthOut) *dataLengthOut = dataLength;
  if (compLengthOut) *compLengthOut = compLength;
  if (imageTypeOut) *imageTypeOut = vdz::copyText(imageType.data(), imageType.size());
  if (methodOut) *methodOut = vdz::copyText(method.data(), method.size());
  if (widthOut) *widthOut = width;
  if (heightOut) *heightOut = height;
}

// Ownership moves with the pointer: the member is nulled so that the destructor does not free what
// the caller now holds, and a second call gives null. With a null dataOut the data stay in the
// reply until it is destroyed.
void FrameReply::deliverData(char** dataOut, long* bytesOut) {
  if (dataOut) {
    *dataOut = data;
    data = nullptr;
  }
  if (bytesOut) *bytesOut = bytes;
}

// Needs a fresh reply, since the receive writes over its data pointer without freeing an earlier
// array. On success the caller takes the results out with deliverAttributes and deliverData.
int frame(const Target& t, bool withData, int ch, int frameInSub, FrameReply& reply,
          ErrorState& err) {
  static const Steps attrSteps = {11021, 11022, 11023, 11023, 10014, 11024};
  static const Steps dataSteps = {10021, 11031, 11032, 11033, 10024, 11034};
  const Steps& v1 = withData ? dataSteps : attrSteps;
  int v2NoClient = withData ? 10031 : 11021;
  int v2Result = withData ? 11034 : 11024;
  if (!t.connected() || !t.hasLocation) return err.set(-111, t.v1 ? v1.noConnection : v2NoClient);
  const char* path = orEmpty(t.path);
  unsigned rs = t.realShot, rsub = t.realSub;
  FrameReply& r = reply;
  if (t.v1) {
    CFerrydComm& comm = *t.comm;
    bool sent = withData ? comm.sendGS_FRAME_DAT(path, t.diag, rs, rsub, ch, frameInSub)
                         : comm.sendGET_FRAME_DAT(path, t.diag, rs, rsub, ch, frameInSub);
    if (!sent) {
      comm.closeClient();
      return err.set(-109, v1.send);
    }
    char* status = nullptr;
    char* body = nullptr;
    bool ok;
    // Without data the answer is a plain acknowledgement, so it is read with recvAck and r.data
    // stays null.
    if (withData) {
      unsigned bodyLength = 0;
      ok = comm.recvParamsAndData(&status, &body, &bodyLength, &r.data, &r.bytes, 0);
    } else {
      long bodyLength = 0;
      ok = comm.recvAck(&status, &body, &bodyLength, 0);
    }
    if (!ok) {
      failedReceive(comm, v1, err);
      return err.code;
    }
    if (std::strcmp(status, "OK") == 0) {
      err.set(0, v1.ok);
      r.dataLength = CFerrydComm::getAckParameterInt64("DataLength", body);
      r.compLength = CFerrydComm::getAckParameterInt64("CompLength", body);
      char* type = CFerrydComm::getAckParameterString("ImageType", body);
      char* cm = CFerrydComm::getAckParameterString("CompressionMethod", body);
      // A missing entry has to become the empty text first, because assigning a null pointer to a
      // std::string is undefined.
      r.imageType = orEmpty(type);
      r.method = orEmpty(cm);
      delete[] type;
      delete[] cm;
      r.width = int(CFerrydComm::getAckParameterInt64("Frame_X", body));
      r.height = int(CFerrydComm::getAckParameterInt64("Frame_Y", body));
    } else {
      err.refusal(body, v1.refusal);
      delete[] r.data;
      r.data = nullptr;
    }
    delete[] status;
    delete[] body;
  } else {
    int rc = withData ? t.dataClient->getFrameData(t.diag, rs, rsub, ch, frameInSub, path,
                                                   &r.dataLength, &r.compLength, &r.method,
                                                   &r.imageType, &r.width, &r.height, &r.data)
                      : t.dataClient->getFrameAttr(t.diag, rs, rsub, ch, frameInSub, path,
                                                   &r.dataLength, &r.compLength, &r.method,
                                                   &r.imageType, &r.width, &r.height);
    err.set(rc, v2Result);
    if (rc != 0) {
      delete[] r.data;
      r.data = nullptr;
    }
    // Set for attribute requests too, where it tells the compressed size although no data came.
    r.bytes = r.compLength;
  }
  return err.code;
}

}  // namespace vdz_ferryd
