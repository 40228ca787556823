// Request layer: every request to the current data location, in a line-protocol form
// (comm) and a gRPC form (dataClient), chosen by the protocol of the location.
#include "CretrieveDescriptor.h"

#include <cstring>
#include <new>

#include "CFerrydComm.h"
#include "CParamSet.h"
#include "CSleep.h"
#include "CarcChInfo.h"
#include "Calias_arc_shot_data.h"
#include "CretrieveRange.h"
#include "CquorixDataClient.h"
#include "TextCopy.h"

namespace {

char* copyText(const char* text) { return vdz::copyText(text); }

const char* orEmpty(const char* text) { return text ? text : ""; }

}  // namespace

// These four lookups only forward to CFerrydComm, so the descriptor's own code and the connection
// read an acknowledgement body by the same parsing rules.
unsigned CretrieveDescriptor::getAckParameterUInt(const char* key, const char* ack) {
  return CFerrydComm::getAckParameterUInt(key, ack);
}

// The value is read as 64 bits and then narrowed to int, so use this only for keys whose values
// fit an int; a length belongs in getAckParameterInt64.
int CretrieveDescriptor::getAckParameterInt(const char* key, const char* ack) {
  return int(CFerrydComm::getAckParameterInt64(key, ack));
}

long CretrieveDescriptor::getAckParameterInt64(const char* key, const char* ack) {
  return CFerrydComm::getAckParameterInt64(key, ack);
}

char* CretrieveDescriptor::getAckParameterString(const char* key, const char* ack) {
  return CFerrydComm::getAckParameterString(key, ack);
}

// Gathers the descriptor's error members for the request functions. The callers here look at
// errorCode after such a call rather than at a copy, so what the request records has to reach
// these members.
vdz_ferryd::ErrorState CretrieveDescriptor::errors() {
  return vdz_ferryd::ErrorState{errorCode, errorStep, ngMessage};
}

// Takes a snapshot of the connections and of the cursor's present position. Any move to another
// shot or sub-shot must therefore come before this call, and a target kept across a move would
// still name the old place.
vdz_ferryd::Target CretrieveDescriptor::requestTarget() {
  return vdz_ferryd::Target{comm,
                            dataClient,
                            usesV1(),
                            locations.hasCurrent(),
                            locations.getPathName(),
                            diagName,
                            locations.getRealShot(),
                            locations.getRealSub()};
}

bool CretrieveDescriptor::failedReceive(const V1Steps& steps) {
  vdz_ferryd::ErrorState err = errors();
  return vdz_ferryd::failedReceive(*comm, steps, err);
}

// Unlike paramsRequest, this takes the shot and sub-shot from the caller instead of the cursor,
// speaks only the line protocol and makes a single attempt. A null result leaves the reason in the
// error state.
CParamSet* CretrieveDescriptor::requestParamsV1(const char* path, unsigned realShot,
                                                unsigned realSub, int kind, int ch,
                                                const char* signal, int* chOut,
                                                const V1Steps& steps) {
  if (!comm) {
    set_error(-111, steps.noConnection);
    return nullptr;
  }
  vdz_ferryd::ErrorState err = errors();
  return vdz_ferryd::paramsV1(*comm, path, diagName, realShot, realSub, kind, ch, signal, chOut,
                              steps, err);
}

int CretrieveDescriptor::reconnectIfClosed() {
  // A line connection closed after a failed exchange (a time-out, a refused announcement,
  // bytes no request asked for) is made again at the current location, so that one broken
  // exchange does not end the reads of the descriptor.
  if (!usesV1() || !comm || comm->isSetup() || !locations.hasCurrent()) return 0;
  return ferrydOpenV1(locations.getServerName(), locations.getFerrydPort(),
                      locations.getRetrieveTimeout());
}

// Shared by the shot, channel and signal lookups. It repeats the request while the server answers
// "not found" and retries remain; any other failure returns null at once with the error state
// kept. With retryCount at 2, up to three requests are sent with two pauses between them.
CParamSet* CretrieveDescriptor::paramsRequest(int kind, int ch, const char* signal, int* chOut,
                                              const V1Steps& v1, int v2NoClient, int v2Result) {
  for (;;) {
    vdz_ferryd::ErrorState err = errors();
    // The target is built again on each turn, so a retry uses the connection and location as they
    // stand after the pause.
    CParamSet* set =
        vdz_ferryd::params(requestTarget(), kind, ch, signal, chOut, v1, v2NoClient, v2Result, err);
    if (set) return set;
    if (retryCount > 0 && isErrorCode_NotFound()) {
      // The count is the descriptor's member, not a local one, so retries spent here are no longer
      // there for a later request unless the count is set again.
      --retryCount;
      CSleep::sleep_ms(unsigned(retryIntervalMs));
      continue;
    }
    return nullptr;
  }
}

CParamSet* CretrieveDescriptor::getShotParams() {
  static const V1Steps steps = {3001, 3001, 3002, 3002, 3003, 3004};
  return paramsRequest(SHOT_PARAMS, 0, nullptr, nullptr, steps, 3003, 3003);
}

CParamSet* CretrieveDescriptor::getChParams(int ch) {
  static const V1Steps steps = {4001, 4002, 4003, 4003, 4000, 4004};
  return paramsRequest(CH_PARAMS, ch, nullptr, nullptr, steps, 4001, 4003);
}

// Looks a channel up by its signal name. The number found is written to ch only on success, so on
// a null result the caller's variable keeps its old value.
CParamSet* CretrieveDescriptor::getChParams(const char* signal, int* ch) {
  static const V1Steps steps = {4011, 4012, 4013, 4013, 4010, 6004};
  int channel = 0;
  CParamSet* set = paramsRequest(SIGNAL_PARAMS, 0, signal, &channel, steps, 4001, 4010);
  if (set && ch) *ch = channel;
  return set;
}

// Common path of getChData and getSegData, with the same "not found" retry as paramsRequest. It
// returns 0 on success, otherwise errorCode as the last attempt left it.
int CretrieveDescriptor::dataRequest(bool segment, int ch, int seg, long* dataLength,
                                     long* compLength, char** method, char** data, long* dataBytes,
                                     vdz_ferryd::Landing* landing) {
  // Every read of a channel piece or segment, on either road, refuses one announced beyond
  // the channel before its bytes are received, as the pooled prefetch refuses it. (Not by
  // the caller's buffer: the prefetch cannot know it, and both must read alike.)
  vdz_ferryd::Landing bounded;
  // The local landing stands in when the caller gives none, so the bound below has somewhere to
  // live. It is declared outside the loop because every retry uses it again.
  if (landing == nullptr) landing = &bounded;
  // A negative maxData means no limit has been set yet; a limit the caller already chose is left
  // as it is.
  if (landing->maxData < 0) boundChannelPiece(ch, landing);
  for (;;) {
    vdz_ferryd::ErrorState err = errors();
    int rc = vdz_ferryd::data(requestTarget(), segment, ch, seg, dataLength, compLength, method,
                              data, dataBytes, err, landing);
    if (rc == 0) return 0;
    if (retryCount > 0 && isErrorCode_NotFound()) {
      --retryCount;
      CSleep::sleep_ms(unsigned(retryIntervalMs));
      continue;
    }
    return errorCode;
  }
}

int CretrieveDescriptor::getChData(int ch, long* dataLength, long* compLength, char** method,
                                   char** data, long* dataBytes, vdz_ferryd::Landing* landing) {
  return dataRequest(false, ch, 0, dataLength, compLength, method, data, dataBytes, landing);
}

int CretrieveDescriptor::getSegData(int ch, int seg, long* dataLength, long* compLength,
                                    char** method, char** data, long* dataBytes,
                                    vdz_ferryd::Landing* landing) {
  return dataRequest(true, ch, seg, dataLength, compLength, method, data, dataBytes, landing);
}

// Replaces the attributes remembered for the last cached frame. The old texts are freed before the
// new ones are copied, so method and imageType must not point at frameMethod or frameImageType
// themselves.
void CretrieveDescriptor::storeFrameCache(int ch, int frame, long dataLength, long compLength,
                                          const char* method, const char* imageType, int width,
                                          int height) {
  delete[] frameMethod;
  delete[] frameImageType;
  frameMethod = copyText(method);
  frameImageType = copyText(imageType);
  frameDataLength = dataLength;
  frameCompLength = compLength;
  frameX = width;
  frameY = height;
  // The key is the channel with the frame number as the caller asked for it, not the number within
  // the sub-shot, so a later lookup must compare with the requested number.
  frameKey[0] = ch;
  frameKey[1] = frame;
}

// Moves the cursor to the sub-shot holding the frame and gives the frame's number inside it. When
// frameTarget finds no sub-shot this still returns 0: the cursor stays put and the frame number
// goes through unchanged.
int CretrieveDescriptor::mapFrame(int ch, int frame, int* frameInSub) {
  unsigned sub = 0;
  if (!frameTarget(ch, frame, &sub, frameInSub)) return 0;
  if (resetWithSubShot(sub, true) != 0) return -105;
  return 0;
}

// Finds the sub-shot and inner number of a frame without moving the cursor to it. Three sources
// are tried in order: the channel's retrieve range, the channel's frames per sub-shot, then the
// sub-shot given by unnumberedFrameSub. On false, frameInSub equals frame and sub is not to be
// used.
bool CretrieveDescriptor::frameTarget(int ch, int frame, unsigned* sub, int* frameInSub) {
  *frameInSub = frame;
  if (frame <= 0) return false;
  const bool oneSub =
      static_cast<unsigned short>(subShot) == static_cast<unsigned short>(lastSubShot);
  // The frames per sub-shot of this channel (its retrieve range's, or its own); another
  // channel's or an unknown count cannot number the frames. A code an earlier call left
  // behind must not keep the channel's range from being made.
  if ((timeRangeValid() || !oneSub) && !(chInfo && currentChannel == ch)) {
    // The result of setChInfos is not tested here; whether the lookup worked is judged just below
    // by chInfo and currentChannel.
    set_error(0, 0);
    setChInfos(ch);
  }
  const bool current = chInfo && currentChannel == ch;
  int inSub = frame;
  bool mapped =
      current && chRange && chRange->channel == ch && chRange->toRetrieveFrame(frame, sub, &inSub);
  if (!mapped && !oneSub && current && chInfo->subShotLength > 0) {
    // Frames and sub-shots both count from 1. With 4 frames per sub-shot, frame 8 gives sub-shot
    // (8 - 1) / 4 + 1 = 2 and remainder 0, which stands for the last frame, 4; frame 9 gives
    // sub-shot 3, frame 1.
    const int64_t c = chInfo->subShotLength;
    const int64_t rest = frame % c;
    *sub = unsigned((frame - 1) / c + 1);
    inSub = int(rest == 0 ? c : rest);
    mapped = true;
  }
  if (!mapped) {
    // In this last case the frame number is kept as it is and only the sub-shot is chosen.
    const int own = unnumberedFrameSub();
    mapped = own >= 0;
    if (mapped) *sub = unsigned(own);
  }
  if (mapped) *frameInSub = inSub;
  return mapped;
}

int CretrieveDescriptor::unnumberedFrameSub() const {
  // A frame nothing numbers is the frame of the request's own sub-shot (of a request over
  // one), else of the sub-shot the open stood on: never of wherever an earlier read of
  // another channel left the cursor.
  const bool oneSub =
      static_cast<unsigned short>(subShot) == static_cast<unsigned short>(lastSubShot);
  // Sub-shots are compared by their low 16 bits, here and in the oneSub tests, so the value is cut
  // to that width before it is matched with the records.
  const unsigned own = oneSub ? unsigned(static_cast<unsigned short>(subShot))
                              : unsigned(locations.getLastAliasSub());
  const Calias_arc_shot_data* r = locations.getRecords();
  for (int i = 0; i < locations.getCount(); ++i)
    if (r[i].alias_subshot == own) return int(own);
  // No record carries that sub-shot, so frameTarget reports no target and the cursor is not moved.
  return -1;
}

// Asks for one frame at the cursor's present location, so the caller moves the cursor first. With
// toCache the attributes go to the descriptor's cache and the attribute pointers are ignored,
// which is why such callers pass null; otherwise they go to those pointers. A failed request
// leaves the cache as it was.
int CretrieveDescriptor::frameRequest(bool withData, bool toCache, int ch, int frameInSub,
                                      int requestedFrame, char** data, long* dataBytes,
                                      long* dataLength, long* compLength, char** imageType,
                                      int* width, int* height, char** method) {
  vdz_ferryd::FrameReply reply;
  vdz_ferryd::ErrorState err = errors();
  if (vdz_ferryd::frame(requestTarget(), withData, ch, frameInSub, reply, err) != 0)
    return errorCode;
  if (toCache)
    storeFrameCache(ch, requestedFrame, reply.dataLength, reply.compLength, reply.method.c_str(),
                    reply.imageType.c_str(), reply.width, reply.height);
  else
    reply.deliverAttributes(dataLength, compLength, imageType, width, height, method);
  if (withData) reply.deliverData(data, dataBytes);
  return 0;
}

int CretrieveDescriptor::getFrameAttr(int ch, int frame) {
  int inSub = frame;
  if (mapFrame(ch, frame, &inSub) != 0) return set_error(-105, 11021);
  return frameRequest(false, true, ch, inSub, frame, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr, nullptr);
}

int CretrieveDescriptor::getFrameData(int ch, int frame, char** data, long* dataBytes) {
  int inSub = frame;
  if (mapFrame(ch, frame, &inSub) != 0) return set_error(-105, 10021);
  return frameRequest(true, true, ch, inSub, frame, data, dataBytes, nullptr, nullptr, nullptr,
                      nullptr, nullptr, nullptr);
}

// Uses the caller's framesPerSub instead of the channel's own information and leaves the frame
// cache alone, handing the attributes straight to the caller.
int CretrieveDescriptor::getFrameDataAtPool(int ch, int frame, int framesPerSub, char** data,
                                            long* dataBytes, long* dataLength, long* compLength,
                                            char** imageType, int* width, int* height,
                                            char** method, int* chOut, int* frameOut,
                                            unsigned* subOut) {
  int c = framesPerSub;
  bool oneSub = static_cast<unsigned short>(subShot) == static_cast<unsigned short>(lastSubShot);
  int inSub = frame;
  unsigned sub = 0;
  // The cursor stays where it is when a one-sub-shot request already covers the frame, or when
  // either number is below 1, which also keeps zero out of the division. Otherwise, with 4 frames
  // per sub-shot, frame 6 goes to sub-shot 2, frame 2.
  if (!((oneSub && c >= frame) || frame < 1 || c < 1)) {
    sub = unsigned((frame - 1) / c + 1);
    if (resetWithSubShot(sub, true) != 0) return set_error(-105, 10021);
    inSub = frame % c == 0 ? c : frame % c;
  }
  int rc = frameRequest(true, false, ch, inSub, frame, data, dataBytes, dataLength, compLength,
                        imageType, width, height, method);
  if (rc == 0) {
    if (chOut) *chOut = ch;
    if (frameOut) *frameOut = frame;
    // A value of 0 tells the caller that no move was made and the frame was read at the cursor's
    // own location.
    if (subOut) *subOut = sub;
  }
  return rc;
}

// The outcome is not reported: the method returns 0 even if the exchange fails, and on the line
// protocol it also clears the error state.
int CretrieveDescriptor::configToServer(int n) {
  if (!usesV1()) return 0;
  if (comm) {
    // A failed exchange leaves the socket closed, so that no later request reads the
    // reply that may still arrive.
    if (!comm->sendCONFIG(n)) {
      comm->closeClient();
    } else {
      char* status = nullptr;
      char* body = nullptr;
      long length = 0;
      // The reply is read although its content is unused, since left on the socket it would be
      // taken for the answer to the next request.
      if (!comm->recvAck(&status, &body, &length, 0)) comm->closeClient();
      delete[] status;
      delete[] body;
    }
  }
  set_error(0, 13000);
  return 0;
}

// Exists only on the line protocol. The outputs are written only when the server answers OK; for
// any other status its body becomes the error message.
int CretrieveDescriptor::getFileInfo(long* length, char** commonPath) {
  if (!usesV1()) return set_error(-514, 3041);
  if (!comm || !locations.hasCurrent()) return set_error(-111, 3041);
  if (!comm->sendGET_FILE(orEmpty(locations.getPathName()), diagName, locations.getRealShot(),
                          locations.getRealSub())) {
    comm->closeClient();
    return set_error(-109, 3042);
  }
  char* status = nullptr;
  char* body = nullptr;
  long bodyLength = 0;
  if (!comm->recvAck(&status, &body, &bodyLength, 0)) {
    static const V1Steps steps = {3041, 3042, 3043, 3043, 3040, 3044};
    failedReceive(steps);
    return errorCode;
  }
  if (strcmp(status, "OK") == 0) {
    set_error(0, 3040);
    if (length) *length = getAckParameterInt64("Length", body);
    if (commonPath) {
      // When the reply has no such key an empty text is delivered, so after success commonPath is
      // not left null on that account.
      char* p = getAckParameterString("CommonPath", body);
      *commonPath = p ? p : copyText("");
    }
  } else {
    set_error_ng_message(body, 3044);
  }
  delete[] status;
  delete[] body;
  return errorCode;
}

// A non-null totalLength starts a transfer: the file is requested and its announced length is read
// first. Later calls pass null and only take further bytes from the same connection, so no other
// request may come between them.
int CretrieveDescriptor::FileRead(char* buffer, int size, int* received, long* totalLength) {
  static const V1Steps sfSteps = {3051, 3052, 3053, 3053, 3050, 3053};
  static const V1Steps dataSteps = {3051, 3052, 3054, 3054, 3050, 3054};
  if (!usesV1()) return set_error(-514, 3051);
  if (!comm) return set_error(-111, 3051);
  set_error(0, 3050);
  if (totalLength) {
    if (!comm->sendSEND_FILE()) {
      comm->closeClient();
      return set_error(-109, 3052);
    }
    char* status = nullptr;
    long bodyLength = 0;
    if (!comm->recvAckToSendFile(&status, &bodyLength)) {
      failedReceive(sfSteps);
      return errorCode;
    }
    delete[] status;
    *totalLength = bodyLength;
  }
  int got = 0;
  if (!comm->recvDataToSendFile(buffer, size, &got)) {
    failedReceive(dataSteps);
    if (received) *received = 0;
    return errorCode;
  }
  if (received) *received = got;
  return errorCode;
}
