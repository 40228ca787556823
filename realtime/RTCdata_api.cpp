// The exported RTC data calls: find the descriptor, call its method.
#include <climits>
#include <memory>
#include <utility>

#include "CRTCdescriptor.h"
#include "RTCguard.h"
#include "RTFerryClient.h"

namespace {

constexpr int kUnknownId = int(0x80000100u);
constexpr int kFailed = int(0xf0000000u);

constexpr int kNoControl = int(0x8fff0003u);

// Runs `f` on the descriptor of `id`; `closed` when it is closed, kUnknownId when there is
// none.
template <typename F, typename C>
int onDescriptor(int id, F&& f, C&& closed) {
  // The guard encloses the lookup as well as the call, so an exception from either one becomes
  // kFailed and does not cross the C interface.
  return rtcGuarded<int>(kFailed, [&] {
    return CRTCdescriptor::dispatch(id, kUnknownId, std::forward<F>(f), std::forward<C>(closed));
  });
}

// A closed descriptor has no control connection: its parameter calls fail at the port.
int noControl(CRTCdescriptor::Closed&) { return kNoControl; }
// Zero is an ordinary answer here, so a closed descriptor looks like one without channels and not
// like a failure.
int noChannels(CRTCdescriptor::Closed&) { return 0; }

// A parameter query of the descriptor of `id` that fills values[0 .. N): where it answers
// (0 or more), each value goes to the place of outs the caller gave (null: not wanted).
template <int N, typename Q>
int paramsOut(int id, Q&& query, int* const (&outs)[N]) {
  return onDescriptor(
      id,
      [&](CRTCdescriptor& d) {
        // The array starts uninitialised, so a query that answers 0 or more must have filled all N
        // values. After a negative answer nothing is read from it and the caller's variables stay
        // unchanged.
        int v[N];
        int rc = query(d, v);
        if (rc >= 0)
          for (int i = 0; i < N; ++i)
            if (outs[i]) *outs[i] = v[i];
        return rc;
      },
      noControl);
}

// The two member pointers name the same text in its two homes: the getter reads it from a live
// descriptor, the member from the record of a closed one. This keeps the name available after
// RTCclose.
const char* closedText(int id, std::unique_ptr<char[]> CRTCdescriptor::Closed::*member,
                       const char* (CRTCdescriptor::*getter)() const) {
  return rtcGuarded<const char*>("", [&] {
    const char* s = CRTCdescriptor::dispatch<const char*>(
        id, nullptr, [&](CRTCdescriptor& d) { return (d.*getter)(); },
        [&](CRTCdescriptor::Closed& c) { return (c.*member).get(); });
    // An unknown id yields null from dispatch, and a name may be null too; both become "", so
    // callers can pass the result to strlen.
    return s ? s : "";
  });
}

// Leaves channel, data and length null; each data call adds those it has, and a null output is
// skipped when the block is delivered.
RTCBlockOut headerOut(int* status, int* shot, int* subshot, int* block, int64_t* first,
                      int64_t* second) {
  RTCBlockOut out;
  out.status = status;
  out.shot = shot;
  out.subshot = subshot;
  out.block = block;
  out.first = first;
  out.second = second;
  return out;
}

}  // namespace

extern "C" {

RTC_EXPORT int RTCStart(void) { return 0; }
RTC_EXPORT int RTCEnd(void) { return 0; }

RTC_EXPORT int RTCerrorVerbose(int on) {
  // Only 1 switches the messages on; any other value, 2 included, switches them off.
  CRTCdescriptor::errorVerbose = on == 1;
  return 0;
}

RTC_EXPORT int RTCrecvMeasurement(int on) {
  // The relaxed store makes the switch itself atomic but orders no other memory, so no other data
  // may be published through it.
  CRTCdata::swMEASUREMENT_202506.store(on == 1, std::memory_order_relaxed);
  return 0;
}

RTC_EXPORT int RTCgetChannelData(int id, int channel, int milliseconds, int* status, int* shot,
                                 int* subshot, int* block, int64_t* first, int64_t* second,
                                 char* data, int* length) {
  RTCBlockOut out = headerOut(status, shot, subshot, block, first, second);
  out.data = data;
  out.length = length;
  return onDescriptor(
      id, [&](CRTCdescriptor& d) { return d.takeChannelBlock(channel, milliseconds, out); },
      [](CRTCdescriptor::Closed& c) { return c.blockCall(true); });
}

RTC_EXPORT int RTCgetChannelData2(int id, int milliseconds, int* channel, int* status, int* shot,
                                  int* subshot, int* block, int64_t* first, int64_t* second,
                                  char* data, int* length) {
  RTCBlockOut out = headerOut(status, shot, subshot, block, first, second);
  out.channel = channel;
  out.data = data;
  out.length = length;
  return onDescriptor(
      id, [&](CRTCdescriptor& d) { return d.takeCommonBlock(milliseconds, out); },
      [](CRTCdescriptor::Closed& c) { return c.blockCall(false); });
}

RTC_EXPORT int RTCnumChannels(int id) {
  int n = onDescriptor(
      id, [](CRTCdescriptor& d) { return d.getSetupChannels(); }, noChannels);
  // Both failure codes are folded into 0, which lets callers use the result directly as a size, as
  // the channelNumbers binding does for its scratch buffer.
  return n == kUnknownId || n == kFailed ? 0 : n;
}

RTC_EXPORT int RTCgetChannelNumbers(int id, int* channels, int count) {
  return onDescriptor(
      id,
      [&](CRTCdescriptor& d) {
        int n = d.getSetupChannels();
        const auto& list = d.getChannels();
        // Copying stops at the smallest of count, n and the list size, and a null `channels` skips
        // it. The full number is returned either way, so a caller can ask with null first and then
        // allocate.
        for (int i = 0; channels && i < count && i < n && size_t(i) < list.size(); ++i)
          channels[i] = list[size_t(i)];
        return n;
      },
      noChannels);
}

RTC_EXPORT const char* RTCserverName(int id) {
  return closedText(id, &CRTCdescriptor::Closed::serverName, &CRTCdescriptor::getServerName);
}

RTC_EXPORT const char* RTCdiagName(int id) {
  return closedText(id, &CRTCdescriptor::Closed::diagName, &CRTCdescriptor::getDiagName);
}

RTC_EXPORT int RTCgetChannelParam2(int id, int channel, int* value2, int* value3, int* blockSize) {
  // The order must be the one in which channelParam fills its values, since paramsOut pairs them
  // by index.
  int* const outs[3] = {value2, value3, blockSize};
  return paramsOut(
      id, [&](CRTCdescriptor& d, int* v) { return d.channelParam(channel, v); }, outs);
}

RTC_EXPORT int RTCgetChannelParam(int id, int channel, RTC_CH_PARAM* param) {
  // A null record turns into three null outputs; the query still runs and its state is still
  // returned.
  int* none = nullptr;
  return RTCgetChannelParam2(id, channel, param ? &param->value2 : none,
                             param ? &param->value3 : none, param ? &param->blockSize : none);
}

RTC_EXPORT int RTCgetCamParam2(int id, int channel, int* value3, int* value2, int* width,
                               int* height, int* blockSize) {
  // The slots follow the order of the camera query, not that of the parameter list: slot 0 is
  // value2 although value3 comes first in the signature, and blockSize precedes width and height.
  int* const outs[5] = {value2, value3, blockSize, width, height};
  return paramsOut(
      id, [&](CRTCdescriptor& d, int* v) { return d.camParam(channel, v); }, outs);
}

RTC_EXPORT int RTCgetCamParam(int id, int channel, RTC_CAM_PARAM* p) {
  if (!p) return RTCgetCamParam2(id, channel, nullptr, nullptr, nullptr, nullptr, nullptr);
  return RTCgetCamParam2(id, channel, &p->value3, &p->value2, &p->width, &p->height, &p->blockSize);
}

RTC_EXPORT int RTCgetChannelKeyParam(int id, int channel, const char* key, char* value, int size) {
  return onDescriptor(
      id, [&](CRTCdescriptor& d) { return d.channelKeyParam(channel, key, value, size); },
      noControl);
}

RTC_EXPORT int RTCgetYUVdata2RGB(int id, int channel, int milliseconds, int* status, int* shot,
                                 int* subshot, int* block, int64_t* first, int64_t* second,
                                 char* rgb, int* rgbLength, int mode) {
  // `data` and `length` stay null in this set, because the picture and its size leave through rgb
  // and rgbLength, which are passed on separately.
  RTCBlockOut out = headerOut(status, shot, subshot, block, first, second);
  return onDescriptor(
      id,
      [&](CRTCdescriptor& d) {
        return d.yuvBlockToRgb(channel, milliseconds, out, rgb, rgbLength, mode);
      },
      [](CRTCdescriptor::Closed& c) { return c.blockCall(true); });
}

}  // extern "C"
