// IDL and PV-WAVE bindings of the QRT functions, over the shared argument adapter. Unlike the
// RTC bindings, outputs are written whatever the result.
#include <cstdio>

#include "QRTFerryClient.h"
#include "QRTinternal.h"
#include "RTbind.h"

namespace {

using rtbind::Args;
constexpr int32_t kWrongCount = 15;
constexpr int32_t kFailed = 9;

// The handle lives in the caller's own argument storage, so the same 88 bytes given to the open
// must come back in each later call.
RT_FerryClient_HANDLE* handle(const Args& a, int i) { return a.raw<RT_FerryClient_HANDLE>(i); }

int32_t start(const Args&) { return QRTStart(); }
int32_t end(const Args&) { return QRTEnd(); }
int32_t cameraStart(const Args&) { return QRTCameraStart(); }
int32_t cameraEnd(const Args&) { return QRTCameraEnd(); }

int32_t open(const Args& a) {
  // Cell 6 exists just in the seven-argument form. With six arguments the null server makes the
  // open look the host up in the index database.
  char* server = a.count() == 7 ? const_cast<char*>(a.text(6)) : nullptr;
  return QRTOpen2(const_cast<char*>(a.text(0)), a.i16(1), a.i32(2), handle(a, 3), a.i32(4),
                  a.i32(5), server);
}

int32_t cameraOpen(const Args& a) {
  // Extra trace for callers other than IDL; qrtSay still drops it while msgdsp is 0.
  if (!a.idl()) {
    qrtSay("thinning=[%d]\n", a.i32(2));
    qrtSay("udp port=[%d], packet size=[%d]\n", a.i32(4), a.i32(5));
  }
  char* server = a.count() == 7 ? const_cast<char*>(a.text(6)) : nullptr;
  return QRTCameraOpen2(const_cast<char*>(a.text(0)), a.i16(1), a.i32(2), handle(a, 3), a.i32(4),
                        a.i32(5), server);
}

int32_t close(const Args& a) { return QRTClose(handle(a, 0)); }
int32_t setInf(const Args& a) { return QRTSetInf(handle(a, 0), a.i32(1)); }

int32_t channelParam(const Args& a) {
  // The cells below are written whatever rc is, and a failing call stores nothing here, so the
  // caller then sees zeros.
  int first = 0;
  qrtparam p{};
  int rc = QRTGetChannelParam(handle(a, 0), &first, &p);
  a.outInt(1, first);
  a.outInt(2, p.value2);
  a.out16(3, p.value3);
  a.outInt(4, p.blockSize);
  a.outInt(5, p.packetSize);
  return rc;
}

int32_t cameraChannelParam(const Args& a) {
  int first = 0;
  qrtcameraparam p{};
  int rc = QRTCameraGetChannelParam(handle(a, 0), &first, &p);
  a.outInt(1, first);
  // Cells follow the struct, not the reply. Reply integers 10 to 16 reach cells 1 to 7 as 10, 12,
  // 11, 15, 16, 13, 14.
  const int vals[6] = {p.value3, p.value2, p.width, p.height, p.blockSize, p.packetSize};
  for (int i = 0; i < 6; ++i) a.outInt(2 + i, vals[i]);
  return rc;
}

int32_t chParam(const Args& a) { return QRTGetChParam(handle(a, 0), a.text(1), a.raw<char>(2)); }

// Status, shot, sub-shot, block (cells 1..4), the two 64-bit values (5, 6), the buffer (7) and
// the length (8) of both data bindings.
struct DataOut {
  int status = 0, shot = 0, subshot = 0, block = 0, length = 0;
  int64_t first = 0, second = 0;
  // Cell 7 is left out because the data call fills that buffer itself through the raw pointer.
  void write(const Args& a) const {
    a.outInt(1, status);
    a.outInt(2, shot);
    a.outInt(3, subshot);
    a.outInt(4, block);
    a.out64(5, first);
    a.out64(6, second);
    a.outInt(8, length);
  }
};

int32_t channelData(const Args& a) {
  DataOut o;
  int rc = QRTGetChannelData(handle(a, 0), &o.status, &o.shot, &o.subshot, &o.block, &o.first,
                             &o.second, a.raw<char>(7), &o.length);
  o.write(a);
  return rc;
}

int32_t yuvChannelData(const Args& a) {
  DataOut o;
  o.length = a.i32(8);  // the RGB length stays as it was when nothing is converted
  // The nine-argument form has no cell 9, so it converts with mode 0.
  int mode = a.count() == 10 ? a.i16(9) : 0;
  int rc = QRTYUVCameraGetChannelData(handle(a, 0), &o.status, &o.shot, &o.subshot, &o.block,
                                      &o.first, &o.second, a.raw(7), &o.length, mode);
  o.write(a);
  return rc;
}

}  // namespace

// lo and hi bound the argument count, and the bodies rely on them: open reads cells 0 to 5
// unconditionally and cell 6 when the count is 7, hence 6 and 7. A body that reads a further cell
// needs its range changed here too.
#define QRT_BIND(name, lo, hi, body) RT_BIND_PAIR(name, lo, hi, kWrongCount, kFailed, body)

// Camera close, thinning and block calls bind the ordinary bodies, as both kinds of channel use
// the same handle type.
QRT_BIND(QRTStart, 0, 0, start)
QRT_BIND(QRTEnd, 0, 0, end)
QRT_BIND(QRTCameraStart, 0, 0, cameraStart)
QRT_BIND(QRTCameraEnd, 0, 0, cameraEnd)
QRT_BIND(QRTOpen, 6, 7, open)
QRT_BIND(QRTCameraOpen, 6, 7, cameraOpen)
QRT_BIND(QRTClose, 1, 1, close)
QRT_BIND(QRTCameraClose, 1, 1, close)
QRT_BIND(QRTSetInf, 2, 2, setInf)
QRT_BIND(QRTCameraSetInf, 2, 2, setInf)
QRT_BIND(QRTGetChannelParam, 6, 6, channelParam)
QRT_BIND(QRTCameraGetChannelParam, 8, 8, cameraChannelParam)
QRT_BIND(QRTGetChParam, 3, 3, chParam)
QRT_BIND(QRTGetChannelData, 9, 9, channelData)
QRT_BIND(QRTCameraGetChannelData, 9, 9, channelData)
QRT_BIND(QRTYUVCameraGetChannelData, 9, 10, yuvChannelData)
