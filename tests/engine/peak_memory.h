// Resident memory of the test process, for tests that bound what a hostile peer can make
// the library hold.
#ifndef PEAK_MEMORY_H
#define PEAK_MEMORY_H

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace peak_memory {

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
