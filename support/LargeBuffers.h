// Work on large buffers that should not fall on the caller's thread alone: a copy of many
// megabytes is spread over helper threads, and a large array is freed on a helper thread
// (returning its pages takes milliseconds). Large arrays handed back are kept a few
// seconds for the next one of about their size, whose pages then need no fault each.
// Internal.
#ifndef VDZ_LARGE_BUFFERS_H
#define VDZ_LARGE_BUFFERS_H

#include <cstddef>

namespace vdz {

// From this size on an array counts as large: freed on a helper thread.
constexpr std::size_t kLargeBuffer = std::size_t(2) << 20;

// From this size on an array handed back may be kept for the next one of about its size.
// Arrays made on one thread and freed on another (a block decoded on a pool worker, read
// on the caller's) would otherwise go back to the allocator of the first, which hands
// their pages back to the kernel when it shrinks: the next array faults them in again.
constexpr std::size_t kKeepFrom = std::size_t(32) << 10;

// Into how many parts copyLarge splits a copy of n bytes: 1 below 8 MiB, else one per
// 4 MiB, at most one per helper thread and the caller.
std::size_t copyParts(std::size_t n);

// memcpy(to, from, n), the parts (above) on the helper threads and the caller. Where no
// helper can be had, the caller copies alone.
void copyLarge(char* to, const char* from, std::size_t n);

// new (std::nothrow) char[n], or for n >= kKeepFrom a kept array of at least n bytes (and
// at most a quarter more); null when none can be had. Freed with delete[] or releaseLarge
// like any other. A new one of kLargeBuffer bytes or more asks for 2 MiB pages
// (adviseHugePages).
char* newLarge(std::size_t n);

// Asks the kernel for 2 MiB pages on the whole 2 MiB pages inside p[0, n): a fresh array of
// tens of megabytes otherwise takes a 4 KiB page fault, microseconds each, thousands of
// times as it is first written (a receive, a decode).
void adviseHugePages(char* p, std::size_t n);

// delete[] p (an array of new char[] holding at least n bytes): one of kKeepFrom bytes or
// more is kept for newLarge when keep says so (up to kKeepBytes in all, the oldest making
// room for the newest, each for up to kKeepSeconds; the next call after that frees it);
// else a large one is freed on a helper thread, anything else (or when no helper can be
// had) at once.
void releaseLarge(char* p, std::size_t n, bool keep = false);

// An array for n bytes as received and the NUL a receive puts behind them (n + 1 bytes),
// as newLarge(n + 1): one handed back by releaseReceived for the same n serves it.
char* newReceived(std::size_t n);

// releaseLarge for an array of n received bytes made with n + 1 (newReceived, or array new
// of n + 1), kept below kKeepReceivedBelow: handed back as n bytes, it would never serve the
// next receive of the same length, which asks for n + 1. Kept, larger ones would push out
// the decoded blocks.
void releaseReceived(char* p, std::size_t n);

// Room for the decoded array of one channel of 512 MiB: a pooled read of it otherwise
// decodes into fresh pages every time, which costs it more than the direct read, which
// decodes into the caller's buffer.
constexpr std::size_t kKeepBytes = std::size_t(512) << 20;
constexpr int kKeepSeconds = 5;
constexpr std::size_t kKeepReceivedBelow = std::size_t(64) << 20;

// The bytes kept now. keepSeconds replaces kKeepSeconds (for tests, so that nothing they
// keep runs out while they look).
std::size_t keptBytes();
void keepSeconds(int seconds);

}  // namespace vdz

#endif
