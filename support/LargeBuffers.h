// Work on large buffers that should not fall on the caller's thread alone: a copy of many
// megabytes is spread over helper threads, and a large array is freed on a helper thread
// (returning its pages takes milliseconds). Large arrays handed back are kept a few
// seconds for the next one of about their size, whose pages then need no fault each.
// Internal.
#ifndef VDZ_LARGE_BUFFERS_H
#define VDZ_LARGE_BUFFERS_H

#include <cstddef>

namespace vdz {

// From this size on an array counts as large.
constexpr std::size_t kLargeBuffer = std::size_t(2) << 20;

// Into how many parts copyLarge splits a copy of n bytes: 1 below 8 MiB, else one per
// 4 MiB, at most one per helper thread and the caller.
std::size_t copyParts(std::size_t n);

// memcpy(to, from, n), the parts (above) on the helper threads and the caller. Where no
// helper can be had, the caller copies alone.
void copyLarge(char* to, const char* from, std::size_t n);

// new (std::nothrow) char[n], or for n >= kLargeBuffer a kept array of at least n bytes
// (and at most a quarter more); null when none can be had. Freed with delete[] or
// releaseLarge like any other.
char* newLarge(std::size_t n);

// delete[] p (an array of new char[] holding at least n bytes): a large one is kept for
// newLarge when keep says so (up to kKeepBytes in all, each for up to kKeepSeconds; the
// next call after that frees it), or else freed on a helper thread; anything else (or when
// no helper can be had) is freed at once.
void releaseLarge(char* p, std::size_t n, bool keep = false);

constexpr std::size_t kKeepBytes = std::size_t(256) << 20;
constexpr int kKeepSeconds = 5;

// The bytes kept now. keepSeconds replaces kKeepSeconds (for tests, so that nothing they
// keep runs out while they look).
std::size_t keptBytes();
void keepSeconds(int seconds);

}  // namespace vdz

#endif
