// IDL and PV-WAVE bindings of the RTC functions, over the shared argument adapter.
#include <algorithm>
#include <cstring>
#include <vector>

#include "RTFerryClient.h"
#include "RTbind.h"

namespace {

using rtbind::Args;
// Both codes have texts in the table of RTCerrorMessage, so a caller can look up a wrong argument
// count like any other failure.
constexpr int32_t kWrongCount = int32_t(0x8fff000fu);
constexpr int32_t kFailed = int32_t(0xf0000000u);

int32_t start(const Args&) { return RTCStart(); }
int32_t end(const Args&) { return RTCEnd(); }

int32_t errorVerbose(const Args& a) { return RTCerrorVerbose(a.i16(0)); }

// The argument count picks the function: 7 cells go to RTCopen, which supplies pickup 1, and an
// eighth cell is the pickup itself.
int32_t open(const Args& a) {
  if (a.count() == 7)
    return RTCopen(a.text(0), a.text(1), a.text(2), a.i32(3), a.i32(4), a.i32(5), a.i16(6));
  return RTCopen2(a.text(0), a.text(1), a.text(2), a.i32(3), a.i32(4), a.i32(5), a.i16(6),
                  a.i16(7));
}

// Here too the optional last cell is the pickup; with 5 cells RTCchannel supplies 1.
int32_t channel(const Args& a) {
  if (a.count() == 5) return RTCchannel(a.i32(0), a.text(1), a.i32(2), a.i32(3), a.i16(4));
  return RTCchannel2(a.i32(0), a.text(1), a.i32(2), a.i32(3), a.i16(4), a.i16(5));
}

int32_t transfer(const Args& a) { return RTCtransfer(a.i32(0), a.i16(1)); }
int32_t close(const Args& a) { return RTCclose(a.i32(0)); }

// The number goes out through cell 1, while the function result is 0 even for an unknown id, whose
// number is 0.
int32_t numChannels(const Args& a) {
  a.outInt(1, RTCnumChannels(a.i32(0)));
  return 0;
}

int32_t channelNumbers(const Args& a) {
  const int id = a.i32(0), count = a.i32(2);
  // Returns before cell 3 is written, so a count of 0 does not report the number of channels.
  if (count <= 0) return 0;
  // Scratch only as large as what can be copied, whatever count the caller claims.
  std::vector<int> scratch(size_t(std::max(0, std::min(count, RTCnumChannels(id)))));
  // The result is the number of set-up channels, not the number copied. With count 2 and 5
  // channels, scratch holds 2, n is 5, two cells are written and cell 3 receives 5.
  int n = RTCgetChannelNumbers(id, scratch.data(), int(scratch.size()));
  if (n < 0) return n;
  for (size_t k = 0; k < scratch.size() && k < size_t(n); ++k)
    a.outIntAt(1, int64_t(k), scratch[k]);
  a.outInt(3, n);
  return 0;
}

int32_t serverName(const Args& a) {
  const char* name = RTCserverName(a.i32(0));
  const int size = a.i16(2);
  char* out = a.raw<char>(1);
  // The terminator is copied when it fits: the name "abc" with size 10 copies 4 bytes, with size 2
  // it copies "ab" and no terminator.
  if (out && size > 0) std::memcpy(out, name, std::min(size_t(size), std::strlen(name) + 1));
  return 0;
}

// Status, shot, sub-shot and block number (cells 3..6), the two 64-bit values (7, 8).
struct HeaderOut {
  int status = 0, shot = 0, subshot = 0, block = 0;
  int64_t first = 0, second = 0;
  void write(const Args& a) const {
    a.outInt(3, status);
    a.outInt(4, shot);
    a.outInt(5, subshot);
    a.outInt(6, block);
    a.out64(7, first);
    a.out64(8, second);
  }
};

int32_t channelData(const Args& a) {
  // The header values are gathered in locals and reach the caller's cells on result 0 alone, so a
  // timeout (1) or a stop (2) leaves those cells untouched. The data are different: they go
  // straight into the buffer of cell 9.
  HeaderOut h;
  int length = 0;
  int rc = RTCgetChannelData(a.i32(0), a.i32(1), a.i32(2), &h.status, &h.shot, &h.subshot, &h.block,
                             &h.first, &h.second, a.raw<char>(9), &length);
  if (rc == 0) {
    h.write(a);
    a.outInt(10, length);
  }
  return rc;
}

int32_t camYuvToRgb(const Args& a) {
  HeaderOut h;
  int rgbLength = a.i32(10);  // stays as it was when the block is dropped
  int rc = RTCgetYUVdata2RGB(a.i32(0), a.i32(1), a.i32(2), &h.status, &h.shot, &h.subshot, &h.block,
                             &h.first, &h.second, a.raw<char>(9), &rgbLength, a.i16(11));
  if (rc == 0) {
    h.write(a);
    a.outInt(10, rgbLength);
  }
  return rc;
}

int32_t channelParam(const Args& a) {
  RTC_CH_PARAM p{};
  int rc = RTCgetChannelParam(a.i32(0), a.i32(1), &p);
  // Success is any result from 0 up, because the call returns the channel's ready state; failure
  // codes with the high bit set are negative as int32_t. On failure no cell is written.
  if (rc >= 0) {
    a.outInt(2, p.value2);
    a.out16(3, p.value3);
    a.outInt(4, p.blockSize);
  }
  return rc;
}

int32_t camParam(const Args& a) {
  RTC_CAM_PARAM p{};
  int rc = RTCgetCamParam(a.i32(0), a.i32(1), &p);
  if (rc >= 0) {
    // In the camera form value3 comes before value2, the reverse of channelParam above; swapping
    // these two lines would change the argument layout callers rely on.
    a.out16(2, p.value3);
    a.out16(3, p.value2);
    a.out16(4, p.width);
    a.out16(5, p.height);
    a.outInt(6, p.blockSize);
  }
  return rc;
}

int32_t keyParam(const Args& a) {
  return RTCgetChannelKeyParam(a.i32(0), a.i32(1), a.text(2), a.raw<char>(3), a.i32(4));
}

// This binding returns text instead of a code, so it checks the argument count and guards against
// exceptions by itself, answering "" in both cases.
const char* message(rtbind::Conv conv, int argc, void** argv) {
  if (argc != 1 || !argv) return "";
  return rtcGuarded<const char*>("",
                                 [&] { return RTCerrorMessage(Args(conv, argc, argv).i32(0)); });
}

}  // namespace

#define RTC_BIND(name, lo, hi, body) RT_BIND_PAIR(name, lo, hi, kWrongCount, kFailed, body)

// The two numbers are the least and greatest argument count. They must match the cells the body
// reads: channelData reads cells 0 to 10, hence 11.
RTC_BIND(RTCStart, 0, 0, start)
RTC_BIND(RTCEnd, 0, 0, end)
RTC_BIND(RTCerrorVerbose, 1, 1, errorVerbose)
RTC_BIND(RTCopen, 7, 8, open)
RTC_BIND(RTCchannel, 5, 6, channel)
RTC_BIND(RTCtransfer, 2, 2, transfer)
RTC_BIND(RTCclose, 1, 1, close)
RTC_BIND(RTCnumChannels, 2, 2, numChannels)
RTC_BIND(RTCgetChannelNumbers, 4, 4, channelNumbers)
RTC_BIND(RTCserverName, 3, 3, serverName)
RTC_BIND(RTCgetChannelData, 11, 11, channelData)
RTC_BIND(RTCcamYUVdata2RGB, 12, 12, camYuvToRgb)
RTC_BIND(RTCgetChannelParam, 5, 5, channelParam)
RTC_BIND(RTCgetCamParam, 7, 7, camParam)
RTC_BIND(RTCgetChannelKeyParam, 5, 5, keyParam)

extern "C" RTC_EXPORT const char* IdlRTCerrorMessage(int argc, void* argv[]) {
  return message(rtbind::Conv::Idl, argc, argv);
}
extern "C" RTC_EXPORT const char* PvwRTCerrorMessage(int argc, void* argv[]) {
  return message(rtbind::Conv::Pvw, argc, argv);
}
