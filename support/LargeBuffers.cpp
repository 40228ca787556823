#include "LargeBuffers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <new>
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

// delete[] p on a helper thread, or here when there is none.
void freeAside(char* p) {
  if (ThreadPool* pool = helpers()) {
    try {
      pool->enqueue([p] { delete[] p; });
      return;
    } catch (...) {
      // Freed here instead.
    }
  }
  delete[] p;
}

std::atomic<bool> keptGone{false};
std::atomic<int> keepFor{kKeepSeconds};

// Large arrays handed back, each with the bytes it is known to hold and when it came.
struct Kept {
  using Clock = std::chrono::steady_clock;
  struct Entry {
    char* p;
    std::size_t bytes;
    Clock::time_point since;
  };
  std::mutex mutex;
  std::vector<Entry> entries;
  std::size_t total = 0;

  ~Kept() {
    for (const Entry& e : entries) delete[] e.p;
    keptGone = true;
  }

  // Takes out the entries kept too long (under the mutex); the caller frees them.
  void expire(Clock::time_point now, std::vector<char*>* old) {
    for (std::size_t i = 0; i < entries.size();) {
      if (now - entries[i].since >= std::chrono::seconds(keepFor.load())) {
        old->push_back(entries[i].p);
        total -= entries[i].bytes;
        entries[i] = entries.back();
        entries.pop_back();
      } else {
        ++i;
      }
    }
  }
};

Kept* kept() {
  if (keptGone) return nullptr;
  static Kept k;
  return &k;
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

std::size_t keptBytes() {
  Kept* k = kept();
  if (k == nullptr) return 0;
  std::lock_guard<std::mutex> lock(k->mutex);
  return k->total;
}

void keepSeconds(int seconds) { keepFor = seconds; }

char* newLarge(std::size_t n) {
  Kept* k = n >= kLargeBuffer ? kept() : nullptr;
  if (k != nullptr) {
    char* found = nullptr;
    std::vector<char*> old;
    {
      std::lock_guard<std::mutex> lock(k->mutex);
      k->expire(Kept::Clock::now(), &old);
      std::size_t best = 0;
      for (std::size_t i = 0; i < k->entries.size(); ++i) {
        const std::size_t b = k->entries[i].bytes;
        if (b >= n && b - n <= n / 4 && (found == nullptr || b < k->entries[best].bytes)) {
          found = k->entries[i].p;
          best = i;
        }
      }
      if (found != nullptr) {
        k->total -= k->entries[best].bytes;
        k->entries[best] = k->entries.back();
        k->entries.pop_back();
      }
    }
    for (char* p : old) freeAside(p);
    if (found != nullptr) return found;
  }
  return new (std::nothrow) char[n > 0 ? n : 1];
}

void releaseLarge(char* p, std::size_t n, bool keepIt) {
  if (p == nullptr) return;
  if (n < kLargeBuffer) {
    delete[] p;
    return;
  }
  std::vector<char*> old;
  if (Kept* k = keepIt ? kept() : nullptr) {
    bool keep = false;
    try {
      std::lock_guard<std::mutex> lock(k->mutex);
      const Kept::Clock::time_point now = Kept::Clock::now();
      k->expire(now, &old);
      if (k->total + n <= kKeepBytes) {
        k->entries.push_back({p, n, now});
        k->total += n;
        keep = true;
      }
    } catch (...) {
      keep = false;  // no room to note it: freed below
    }
    for (char* o : old) freeAside(o);
    if (keep) return;
  }
  freeAside(p);
}

}  // namespace vdz
