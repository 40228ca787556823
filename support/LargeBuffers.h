// Work on large buffers that should not fall on the caller's thread alone: a copy of many
// megabytes is spread over helper threads, and a large array is freed on a helper thread
// (returning its pages takes milliseconds), its pages given back to the kernel. Large
// arrays handed back are kept a few seconds for the next one of about their size, whose
// pages then need no fault each. Internal.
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
// like any other. Its pages are the kernel's small ones: asked for 2 MiB pages, the kernel
// compacts memory to find them on the first write, which costs a process's first read
// more than the page faults they save.
char* newLarge(std::size_t n);

// delete[] p (an array of new char[] holding at least n bytes): one of kKeepFrom bytes or
// more is kept for newLarge when keep says so (up to kKeepBytes in all, the oldest making
// room for the newest, each for up to kKeepSeconds; the next call after that frees it);
// else a large one is freed on a helper thread, its pages given back first (giveBack),
// anything else (or when no helper can be had) at once.
void releaseLarge(char* p, std::size_t n, bool keep = false);

// Gives the whole pages inside p[0, n) back to the kernel (their bytes become zeros), the
// bytes of the pages it shares with what lies around it stay. The allocator keeps a freed
// array of up to tens of megabytes in its heaps once its large blocks have been freed a
// few times (it then maps fewer by themselves), where its pages stay resident after it is
// freed; given back first, they are resident no more, whatever the allocator does with the
// array. (The arrays stay array new, which callers may free with delete[], so they cannot
// be mapped apart here; the allocator's thresholds are the program's settings, not this
// library's to change.) Nothing for a null p.
void giveBack(char* p, std::size_t n);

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
