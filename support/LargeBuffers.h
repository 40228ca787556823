// Work on large buffers that should not fall on the caller's thread alone: a copy of many
// megabytes is spread over helper threads, and a large array is freed on a helper thread
// (returning its pages takes milliseconds). Internal.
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

// delete[] p (an array of new char[], n of its bytes in use); a large one is freed on a
// helper thread, anything else (or when no helper can be had) at once.
void releaseLarge(char* p, std::size_t n);

}  // namespace vdz

#endif
