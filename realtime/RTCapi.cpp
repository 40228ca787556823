// The exported RTC functions of this part: open, channels, transfer, close.
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <sched.h>

#include "CRTCdescriptor.h"
#include "RTCguard.h"
#include "RTFerryClient.h"
#include "RTSched.h"

namespace {

// Codes with the high bit set turn into negative ints, which lets a caller tell them from a
// positive id: 0x80000100 becomes -2147483392.
constexpr int kNoDescriptor = int(0x8fff0001u);
constexpr int kUnknownId = int(0x80000100u);
constexpr int kFailed = int(0xf0000000u);
constexpr int kNotOpen = int(0x80000300u);

// A whole decimal number (no trailing text, no overflow).
bool decimal(const char* s, long& out) {
  if (!s || !*s) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it, so an ERANGE left by an earlier call
  // would reject a good number.
  errno = 0;
  long v = std::strtol(s, &end, 10);
  // Text such as "12k" leaves `end` at the k and is refused; `out` then keeps its old value.
  if (errno == ERANGE || end == s || *end != '\0') return false;
  out = v;
  return true;
}

template <typename F>
int guarded(int failure, F&& f) {
  return rtcGuarded<int>(failure, std::forward<F>(f));
}

}  // namespace

// Corrects the three thinning arguments in place and loads the environment settings into
// process-wide statics, so each open can change what later descriptors see. A variable that is
// unset or out of range leaves its static as it was. The result is false only when
// RT_TCP_RECV_BLOCKING is "on", in any letter case.
bool rtcApplyOpenSettings(int& thinning, int& thinType, int& pickup) {
  const char* blocking = std::getenv("RT_TCP_RECV_BLOCKING");
  bool nonBlocking = !(blocking && strcasecmp(blocking, "on") == 0);
  if (thinning > 1) {
    thinType = thinType == 1 ? 1 : 0;
    if (pickup < 0) pickup = 1;
    // Brings the starting block into one thinning period: thinning 4 with pickup 6 gives 2, while
    // a negative pickup has already become 1.
    if (pickup >= thinning) pickup %= thinning;
  } else {
    thinning = 1;
  }
  long v = 0;
  // The upper bound keeps the cast to int exact; 4096 itself is still refused.
  if (decimal(std::getenv("RT_DATA_SOCK_RCVBUF_SIZE"), v) && v > 4096 && v <= INT_MAX)
    CRTFerryDataPort::SockRCVBUFsize = int(v);
  if (decimal(std::getenv("RT_DATA_QUEUE_SIZE"), v) && v > 0) CRTCdata::QueueMaxBytes = size_t(v);
  if (const char* range = std::getenv("RT_FREE_PORT_RANGE")) {
    // Accepts "5000-5100" as well as "5000:5100". Both ends are checked before either is stored,
    // so a bad range cannot leave a new start beside an old end.
    const char* sep = std::strpbrk(range, "-:");
    long a = 0, b = 0;
    if (sep && decimal(std::string(range, size_t(sep - range)).c_str(), a) && decimal(sep + 1, b) &&
        a >= 1024 && a <= 65535 && b >= 1024 && b <= 65535 && b >= a) {
      CRTFerryDataPort::FreePortStart = int(a);
      CRTFerryDataPort::FreePortEnd = int(b);
    }
  }
  RTScheduler& s = rtScheduler();
  if (s.processPolicy() == SCHED_OTHER) s.setNice(-5);
  // A name other than these three keeps the policy set before.
  if (const char* pol = std::getenv("RT_RECV_SCHED_POLICY")) {
    if (strcasecmp(pol, "SCHED_RR") == 0)
      CRTCdata::RecvSchedPolicy = 2;
    else if (strcasecmp(pol, "SCHED_FIFO") == 0)
      CRTCdata::RecvSchedPolicy = 1;
    else if (strcasecmp(pol, "SCHED_OTHER") == 0)
      CRTCdata::RecvSchedPolicy = 0;
  }
  if (decimal(std::getenv("RT_RECV_SCHED_PRIORITY"), v) && v >= 1 && v <= 99)
    CRTCdata::RecvSchedPriority = int(v);
  return nonBlocking;
}

extern "C" {

// The settings come first because they rewrite thinning, thinType and pickup, which the lambda
// holds by reference and hands on to openServer. Any exception on the way comes back as
// kNoDescriptor, the same code as when no descriptor could be made.
RTC_EXPORT int RTCopen3(const char* diag, const char* server, const char* channelList, int ctrlPort,
                        int packetSize, int thinning, int thinType, int pickup, int queueMode) {
  return guarded(kNoDescriptor, [&] {
    bool nonBlocking = rtcApplyOpenSettings(thinning, thinType, pickup);
    int id = 0;
    std::shared_ptr<CRTCdescriptor> d = CRTCdescriptor::newDescriptor(&id);
    if (!d) return kNoDescriptor;
    d->setNonBlocking(nonBlocking);
    int rc = d->openServer(diag, server, ctrlPort, channelList, packetSize, thinning, thinType,
                           pickup, queueMode);
    if (rc == 0) return id;
    CRTCdescriptor::retire(id);  // a failed open left nothing open
    return rc;
  });
}

RTC_EXPORT int RTCopen2(const char* diag, const char* server, const char* channelList, int ctrlPort,
                        int packetSize, int thinning, int thinType, int pickup) {
  return RTCopen3(diag, server, channelList, ctrlPort, packetSize, thinning, thinType, pickup, 0);
}

RTC_EXPORT int RTCopen(const char* diag, const char* server, const char* channelList, int ctrlPort,
                       int packetSize, int thinning, int thinType) {
  return RTCopen2(diag, server, channelList, ctrlPort, packetSize, thinning, thinType, 1);
}

RTC_EXPORT int RTCchannel2(int id, const char* channelList, int packetSize, int thinning,
                           int thinType, int pickup) {
  // Three failures stay distinct here: kFailed for an exception, kUnknownId for an id that was
  // never known, kNotOpen for a closed descriptor.
  return guarded(kFailed, [&] {
    return CRTCdescriptor::dispatch(
        id, kUnknownId,
        [&](CRTCdescriptor& d) {
          return d.addChannels(channelList, packetSize, thinning, thinType, pickup);
        },
        [](CRTCdescriptor::Closed&) { return kNotOpen; });
  });
}

RTC_EXPORT int RTCchannel(int id, const char* channelList, int packetSize, int thinning,
                          int thinType) {
  return RTCchannel2(id, channelList, packetSize, thinning, thinType, 1);
}

RTC_EXPORT int RTCtransfer(int id, int start) {
  return guarded(kFailed, [&] {
    return CRTCdescriptor::dispatch(
        id, kUnknownId,
        [&](CRTCdescriptor& d) { return start == 1 ? d.startTransfer() : d.pauseTransfer(); },
        [&](CRTCdescriptor::Closed& c) { return c.transfer(start == 1); });
  });
}

RTC_EXPORT int RTCclose(int id) {
  return guarded(kFailed, [&] {
    return CRTCdescriptor::dispatch(
        id, kUnknownId,
        [&](CRTCdescriptor& d) {
          // The server is closed while the descriptor is still registered, and its result is kept
          // so that retiring the id cannot change what the caller gets.
          int rc = d.closeServer();
          CRTCdescriptor::retire(id);
          return rc;
        },
        [](CRTCdescriptor::Closed& c) {
          // Closing an id a second time is not an error: it clears the started mark and returns 0.
          c.started = false;
          return 0;
        });
  });
}

}  // extern "C"
