#include "LargeBuffers.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "ThreadPool.h"

namespace vdz {

namespace {

constexpr std::size_t kSplitFrom = std::size_t(8) << 20;
constexpr std::size_t kPart = std::size_t(4) << 20;

// Set once the helpers are gone (the library is being unloaded): work is done in place.
std::atomic<bool> helpersGone{false};

std::size_t helperCount() {
  const unsigned hw = std::thread::hardware_concurrency();
  return std::max<std::size_t>(1, std::min<std::size_t>(hw, 8) - 1);
}

struct Helpers {
  std::unique_ptr<ThreadPool> pool;
  Helpers() {
    try {
      pool.reset(new ThreadPool(helperCount()));
    } catch (...) {
      pool.reset();  // no threads to be had: everything is done in place
    }
  }
  ~Helpers() {
    pool.reset();  // runs what is still queued
    helpersGone = true;
  }
};

ThreadPool* helpers() {
  if (helpersGone) return nullptr;
  static Helpers h;
  return h.pool.get();
}

}  // namespace

std::size_t copyParts(std::size_t n) {
  if (n < kSplitFrom) return 1;
  return std::min(helperCount() + 1, (n + kPart - 1) / kPart);
}

void copyLarge(char* to, const char* from, std::size_t n) {
  const std::size_t parts = copyParts(n);
  ThreadPool* pool = parts > 1 ? helpers() : nullptr;
  if (pool == nullptr) {
    if (n > 0) std::memcpy(to, from, n);
    return;
  }
  const std::size_t each = (n + parts - 1) / parts;
  std::vector<std::future<void>> done;
  std::size_t at = 0;
  try {
    done.reserve(parts - 1);
    for (; at + each < n; at += each)
      done.push_back(
          pool->enqueue([to, from, at, each] { std::memcpy(to + at, from + at, each); }));
  } catch (...) {
    // No more helpers: the caller copies the rest.
  }
  std::memcpy(to + at, from + at, n - at);
  for (auto& f : done) f.wait();
}

void releaseLarge(char* p, std::size_t n) {
  if (p == nullptr) return;
  ThreadPool* pool = n >= kLargeBuffer ? helpers() : nullptr;
  if (pool != nullptr) {
    try {
      pool->enqueue([p] { delete[] p; });
      return;
    } catch (...) {
      // Freed here instead.
    }
  }
  delete[] p;
}

}  // namespace vdz
