// The block-taking rule of the RTC data calls, apart from queues and sockets: the outputs a
// taken block fills, and the wait cut into slices with the stopped check between them.
#ifndef VDZ_RTC_DATA_CALLS_H
#define VDZ_RTC_DATA_CALLS_H

#include <algorithm>
#include <cstdint>

struct RTCBlockOut {
  int* channel = nullptr;  // only the common-queue form has it
  int* status = nullptr;
  int* shot = nullptr;
  int* subshot = nullptr;
  int* block = nullptr;
  int64_t* first = nullptr;
  int64_t* second = nullptr;
  char* data = nullptr;  // receives data_len bytes; null: the data are not copied
  int* length = nullptr;
};

namespace rtcdata {

constexpr int kTaken = 0;
constexpr int kTimeout = 1;
constexpr int kStopped = 2;
constexpr int kSliceMs = 10;

// Fills the outputs given (non-null) from the block's header and data.
void deliver(const char* block, const RTCBlockOut& out);

// Takes a block within `milliseconds`, cut into slices of 10 ms (the last one shortened); with
// milliseconds <= 0 one immediate try. `take(ms)` returns a block or null; `ended()` tells,
// after an empty slice, that no more blocks can come (a last immediate try follows, since the
// final block may have landed just before the end). kTaken and *block, kStopped or kTimeout.
template <class Take, class Ended>
int takeSliced(int milliseconds, Take&& take, Ended&& ended, char** block) {
  int left = milliseconds;
  for (;;) {
    int slice = left <= 0 ? 0 : std::min(left, kSliceMs);
    if ((*block = take(slice)) != nullptr) return kTaken;
    if (ended()) return (*block = take(0)) != nullptr ? kTaken : kStopped;
    left -= slice;
    if (left <= 0) return kTimeout;
  }
}

}  // namespace rtcdata

#endif
