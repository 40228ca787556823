// The data calls of a descriptor: blocks out of the queues, channel and camera parameters,
// parameter texts and camera blocks as RGB.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "CRTCdescriptor.h"
#include "RTBlock.h"
#include "RTFerryImage.h"

namespace {
constexpr uint32_t kNotReady = 0x80000800u;
constexpr uint32_t kBadChannel = 0x80000b00u;
constexpr uint32_t kBadQueueMode = 0x80000c00u;
// A block with more data than its channel's announced block size: a caller's buffer sized
// as promised would be overrun, so the block is dropped and counted as lost instead.
constexpr uint32_t kBlockTooLong = 0x800fff02u;
}  // namespace

void rtcdata::deliver(const char* block, const RTCBlockOut& out) {
  rtblock::Header h = rtblock::parseHeader(block);
  if (out.channel) *out.channel = h.channel;
  if (out.status) *out.status = h.status;
  if (out.shot) *out.shot = h.shot;
  if (out.subshot) *out.subshot = h.subShot;
  if (out.block) *out.block = h.block;
  if (out.first) *out.first = h.value1;
  if (out.second) *out.second = h.value2;
  // The ports hand out blocks of exactly 44 + data_len bytes with data_len >= 0.
  if (out.data && h.dataLen > 0)
    std::memcpy(out.data, block + rtblock::kHeaderSize, size_t(h.dataLen));
  if (out.length) *out.length = h.dataLen;
}

class CRTCdescriptor::ReaderTurn {
 public:
  explicit ReaderTurn(CRTCdescriptor& d) : d_(d), held_(d.enterReader()) {}
  ~ReaderTurn() {
    if (held_) d_.leaveReader();
  }
  ReaderTurn(const ReaderTurn&) = delete;
  ReaderTurn& operator=(const ReaderTurn&) = delete;
  bool held() const { return held_; }

 private:
  CRTCdescriptor& d_;
  bool held_;
};

namespace {

// Gives a block back to its task when the call is done with it.
struct BlockReturn {
  CRTCdata* task;
  void operator()(char* block) const { task->releaseBlock(block); }
};

// Takes one block of the set-up task (per-channel queue); the block is the caller's. The
// wait ends as stopped when the thread has ended or the descriptor is `closing`.
int takeFromTask(CRTCdata& task, int milliseconds, const std::atomic<bool>& closing, char** block) {
  return rtcdata::takeSliced(
      milliseconds,
      [&](int ms) -> char* {
        char* b = nullptr;
        return task.readQueue(&b, ms) == 1 ? b : nullptr;
      },
      [&] { return !task.receiving() || closing; }, block);
}

}  // namespace

int CRTCdescriptor::takeChannelBlock(int channel, int milliseconds, const RTCBlockOut& out) {
  ReaderTurn turn(*this);
  if (!turn.held()) return rtcdata::kStopped;
  if (queueMode != 0) return int(kBadQueueMode);
  CRTCdata* found = setupTask(channel);
  if (!found) return int(kBadChannel);
  char* block = nullptr;
  CRTCdata& task = *found;
  int rc = takeFromTask(task, milliseconds, closing, &block);
  if (rc != rtcdata::kTaken) return rc;
  const bool fits = task.withinBlockSize(block);
  if (fits)
    rtcdata::deliver(block, out);
  else
    task.countLost();
  task.releaseBlock(block);
  return fits ? 0 : int(kBlockTooLong);
}

int CRTCdescriptor::takeCommonBlock(int milliseconds, const RTCBlockOut& out) {
  ReaderTurn turn(*this);
  if (!turn.held()) return rtcdata::kStopped;
  CRTCqueue* q = commonQueue.get();
  if (queueMode != 1 || !q) return int(kBadQueueMode);
  char* block = nullptr;
  CRTCdata* from = nullptr;
  int rc = rtcdata::takeSliced(
      milliseconds,
      [&](int ms) -> char* {
        char* b = nullptr;
        return q->read(&b, ms, &from) == 1 ? b : nullptr;
      },
      [this] { return closing.load(); }, &block);
  if (rc != rtcdata::kTaken) return rc;
  // The task that received the block outlives it: the close waits for this call.
  const bool fits = !from || from->withinBlockSize(block);
  if (fits)
    rtcdata::deliver(block, out);
  else
    from->countLost();
  q->releaseBlock(block);
  return fits ? 0 : int(kBlockTooLong);
}

int CRTCdescriptor::channelParam(int channel, int values[3]) {
  getch_params p{};
  if (!ctrl.ctrlGetCh(channel, &p)) return fromCtrl();
  if (p.v[0] == 0) return int(errorCode = kNotReady);
  for (int i = 0; i < 3; ++i) values[i] = p.v[i + 1];
  if (CRTCdata* task = setupTask(channel)) task->setBlockSize(p.v[3]);
  return p.v[0];
}

int CRTCdescriptor::camParam(int channel, int values[5]) {
  getimage_params p{};
  if (!ctrl.ctrlGetCh(channel, &p)) return fromCtrl();
  if (p.v[0] == 0) return int(errorCode = kNotReady);
  const int take[5] = {1, 2, 3, 5, 6};
  for (int i = 0; i < 5; ++i) values[i] = p.v[take[i]];
  // Under the table lock: a camera block call on another thread reads the image size as
  // one pair, never the width of one reply with the height of the next.
  std::lock_guard<std::mutex> l(tableMtx);
  if (CRTCdata* found = setupTaskLocked(channel)) {
    CRTCdata& task = *found;
    task.camera[0] = p.v[1];
    task.camera[1] = p.v[5];
    task.camera[2] = p.v[6];
    task.setBlockSize(p.v[3]);
  }
  return p.v[0];
}

int CRTCdescriptor::channelKeyParam(int channel, const char* key, char* value, int size) {
  char* raw = nullptr;
  if (!ctrl.ctrlGetParam(channel, key, &raw)) return fromCtrl();
  std::unique_ptr<char[]> text(raw);
  size_t n = std::strlen(raw) + 1;
  if (value && size > 0) std::memcpy(value, raw, std::min(size_t(size), n));
  if (errorVerbose)
    std::printf("getChannelKeyParam: ch:%d key:%s [%s]\n", channel, key ? key : "", raw);
  return 0;
}

int CRTCdescriptor::yuvBlockToRgb(int channel, int milliseconds, const RTCBlockOut& out, char* rgb,
                                  int* rgbLength, int mode) {
  ReaderTurn turn(*this);
  if (!turn.held()) return rtcdata::kStopped;
  if (queueMode != 0) return int(kBadQueueMode);
  CRTCdata* found = nullptr;
  short width = 0, height = 0;
  {
    std::lock_guard<std::mutex> l(tableMtx);
    found = setupTaskLocked(channel);
    if (!found) return int(kBadChannel);
    width = short(found->camera[1]);
    height = short(found->camera[2]);
  }
  CRTCdata& task = *found;
  const long long yuvBytes = (long long)width * height * 2;
  char* block = nullptr;
  int rc = takeFromTask(task, milliseconds, closing, &block);
  if (rc != rtcdata::kTaken) return rc;
  std::unique_ptr<char, BlockReturn> own(block, BlockReturn{&task});
  // Only the header goes to the outputs: the data are converted, never copied out whole,
  // so a block larger than the image cannot overrun anything.
  RTCBlockOut header = out;
  header.data = nullptr;
  header.length = nullptr;
  rtcdata::deliver(block, header);
  const int len = rtblock::parseHeader(block).dataLen;
  const long long rgbBytes = yuvBytes / 2 * 3;
  if (len == yuvBytes && rgbBytes <= INT_MAX && rgb) {
    qxConvertYUVtoRGB(block + rtblock::kHeaderSize, rgb, width, height, mode);
    if (rgbLength) *rgbLength = int(rgbBytes);
  }
  return 0;
}
