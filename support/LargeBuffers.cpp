#include "LargeBuffers.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <iterator>
#include <list>
#include <map>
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

// delete[] p (n bytes), a large one's pages given back first.
void freeNow(char* p, std::size_t n) {
  if (n >= kLargeBuffer) giveBack(p, n);
  delete[] p;
}

// freeNow on a helper thread, or here when there is none.
void freeAside(char* p, std::size_t n) {
  if (ThreadPool* pool = helpers()) {
    try {
      pool->enqueue([p, n] { freeNow(p, n); });
      return;
    } catch (...) {
      // Freed here instead.
    }
  }
  freeNow(p, n);
}

std::atomic<bool> keptGone{false};
std::atomic<int> keepFor{kKeepSeconds};

// Arrays handed back, oldest first, and by the bytes each is known to hold.
struct Kept {
  using Clock = std::chrono::steady_clock;
  struct Entry {
    char* p;
    std::size_t bytes;
    Clock::time_point since;
  };
  using Order = std::list<Entry>;
  std::mutex mutex;
  Order order;
  std::multimap<std::size_t, Order::iterator> bySize;
  std::size_t total = 0;

  ~Kept() {
    for (const Entry& e : order) delete[] e.p;
    keptGone = true;
  }

  // Takes out the oldest entry into *out (under the mutex); the caller frees it.
  void dropOldest(std::vector<Entry>* out) {
    const Order::iterator e = order.begin();
    out->push_back(*e);
    auto range = bySize.equal_range(e->bytes);
    for (auto i = range.first; i != range.second; ++i)
      if (i->second == e) {
        bySize.erase(i);
        break;
      }
    total -= e->bytes;
    order.erase(e);
  }

  // Takes out the entries kept too long.
  void expire(Clock::time_point now, std::vector<Entry>* old) {
    const auto limit = std::chrono::seconds(keepFor.load());
    while (!order.empty() && now - order.front().since >= limit) dropOldest(old);
  }

  // The smallest entry of n to n + n / 4 bytes, taken out; null when none.
  char* take(std::size_t n) {
    auto i = bySize.lower_bound(n);
    if (i == bySize.end() || i->first - n > n / 4) return nullptr;
    char* p = i->second->p;
    total -= i->first;
    order.erase(i->second);
    bySize.erase(i);
    return p;
  }

  // Keeps p, making room by taking out the oldest entries (the newest arrays are the
  // likeliest to be asked for again); false when it cannot be kept.
  bool keep(char* p, std::size_t n, Clock::time_point now, std::vector<Entry>* old) {
    if (n > kKeepBytes) return false;
    while (total + n > kKeepBytes) dropOldest(old);
    order.push_back(Entry{p, n, now});
    try {
      bySize.emplace(n, std::prev(order.end()));
    } catch (...) {
      order.pop_back();
      throw;
    }
    total += n;
    return true;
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

void giveBack(char* p, std::size_t n) {
  static const long pageSize = sysconf(_SC_PAGESIZE);
  const std::uintptr_t page = pageSize > 0 ? std::uintptr_t(pageSize) : 4096;
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t begin = (at + page - 1) & ~(page - 1);
  const std::uintptr_t end = (at + n) & ~(page - 1);
  // Where the kernel refuses, the pages stay as they are: the array is freed all the same.
  if (p != nullptr && end > begin)
    (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

char* newLarge(std::size_t n) {
  if (Kept* k = n >= kKeepFrom ? kept() : nullptr) {
    char* found = nullptr;
    std::vector<Kept::Entry> old;
    try {
      std::lock_guard<std::mutex> lock(k->mutex);
      k->expire(Kept::Clock::now(), &old);
      found = k->take(n);
    } catch (...) {
      // No room to list the old ones: they stay for a later call.
    }
    for (const Kept::Entry& e : old) freeAside(e.p, e.bytes);
    if (found != nullptr) return found;
  }
  return new (std::nothrow) char[n > 0 ? n : 1];
}

void releaseLarge(char* p, std::size_t n, bool keepIt) {
  if (p == nullptr) return;
  if (Kept* k = keepIt && n >= kKeepFrom ? kept() : nullptr) {
    bool keep = false;
    std::vector<Kept::Entry> old;
    try {
      std::lock_guard<std::mutex> lock(k->mutex);
      const Kept::Clock::time_point now = Kept::Clock::now();
      k->expire(now, &old);
      keep = k->keep(p, n, now, &old);
    } catch (...) {
      keep = false;  // no room to note it: freed below
    }
    for (const Kept::Entry& e : old) freeAside(e.p, e.bytes);
    if (keep) return;
  }
  if (n < kLargeBuffer) {
    delete[] p;
    return;
  }
  freeAside(p, n);
}

char* newReceived(std::size_t n) { return n < SIZE_MAX ? newLarge(n + 1) : nullptr; }

void releaseReceived(char* p, std::size_t n) {
  if (n == SIZE_MAX) return releaseLarge(p, n);
  releaseLarge(p, n + 1, n + 1 < kKeepReceivedBelow);
}

}  // namespace vdz
