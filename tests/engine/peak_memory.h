// Resident memory of the test process, for tests that bound what a hostile peer can make
// the library hold.
#ifndef PEAK_MEMORY_H
#define PEAK_MEMORY_H

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PEAK_MEMORY_SHADOWED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PEAK_MEMORY_SHADOWED 1
#endif

namespace peak_memory {

// Under a sanitizer the shadow of a large array becomes resident however little of the
// array is touched: peak figures of such arrays tell nothing about the library there.
#ifdef PEAK_MEMORY_SHADOWED
constexpr bool kShadowed = true;
#else
constexpr bool kShadowed = false;
#endif

// A value of /proc/self/status ("VmRSS:", "VmHWM:") in bytes; -1 when it cannot be read.
inline long statusBytes(const char* key) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  const std::size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, key, n) == 0) kib = std::atol(line + n);
  std::fclose(f);
  return kib < 0 ? -1 : kib * 1024;
}

// Resets the peak (VmHWM) to the resident memory of now; false where the kernel refuses.
inline bool resetPeak() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

}  // namespace peak_memory

#endif
