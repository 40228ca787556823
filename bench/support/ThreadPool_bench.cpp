// Dispatch cost of ThreadPool on the data path: 4 workers, 20,000 CRC-32 tasks of 16 KiB,
// each result collected through its future; the reference is a plain queue of
// std::function under one mutex and condition variable, with results in a vector.
#include <zlib.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "ThreadPool.h"
#include "bench_ratio.h"

namespace {

const int kWorkers = 4;
const int kTasks = 20000;
const size_t kBlock = 16 * 1024;
const size_t kBlocks = 64;

// Built once, by whichever thread calls first; the language makes other callers wait for the
// static to be ready. After that it is only read, so workers share it without a lock.
const std::vector<unsigned char>& data() {
  static std::vector<unsigned char> d = [] {
    std::vector<unsigned char> v(kBlock * kBlocks);
    uint32_t x = 12345;
    for (auto& b : v) {
      x = x * 1103515245u + 12345u;
      b = static_cast<unsigned char>(x >> 24);
    }
    return v;
  }();
  return d;
}

uint32_t crcOf(int i) {
  // Tasks cycle through the 64 blocks: task 65 reads block 1, at offset 16,384.
  const unsigned char* p = data().data() + (static_cast<size_t>(i) % kBlocks) * kBlock;
  return static_cast<uint32_t>(crc32(0L, p, static_cast<uInt>(kBlock)));
}

void BM_pool(benchmark::State& state) {
  ThreadPool pool(kWorkers);
  std::vector<std::future<uint32_t>> results;
  results.reserve(kTasks);
  for (auto _ : state) {
    results.clear();
    for (int i = 0; i < kTasks; ++i) results.push_back(pool.enqueue(crcOf, i));
    uint32_t sum = 0;
    // get() blocks until that task has finished, so an iteration ends with no task outstanding.
    // XOR folds the results into one value that keeps them in use.
    for (auto& f : results) sum ^= f.get();
    benchmark::DoNotOptimize(sum);
  }
}

// The reference: the same FIFO and workers, no futures.
class PlainQueue {
 public:
  // Threads start in the constructor body, when the queue, mutex and stop flag declared after
  // workers_ already exist.
  explicit PlainQueue(int n) {
    for (int k = 0; k < n; ++k)
      workers_.emplace_back([this] {
        for (;;) {
          std::function<void()> task;
          {
            std::unique_lock<std::mutex> lock(m_);
            cv_.wait(lock, [this] { return stop_ || !q_.empty(); });
            // Stopping alone does not end a worker: tasks still queued are run first.
            if (stop_ && q_.empty()) return;
            task = std::move(q_.front());
            q_.pop();
          }
          // Run after the lock's scope has closed; otherwise the workers would execute one task at
          // a time.
          task();
        }
      });
  }
  ~PlainQueue() {
    {
      // Setting the flag under the mutex keeps a worker from missing it between testing the
      // condition and going to sleep.
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& w : workers_) w.join();
  }
  void push(std::function<void()> f) {
    {
      std::lock_guard<std::mutex> lock(m_);
      q_.push(std::move(f));
    }
    cv_.notify_one();
  }

 private:
  std::vector<std::thread> workers_;
  std::queue<std::function<void()>> q_;
  std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
};

void BM_ref(benchmark::State& state) {
  PlainQueue queue(kWorkers);
  std::vector<uint32_t> results(kTasks);
  for (auto _ : state) {
    std::mutex doneMutex;
    std::condition_variable doneCv;
    int done = 0;
    for (int i = 0; i < kTasks; ++i)
      queue.push([&, i] {
        // Each task writes its own element, so the write needs no lock; taking doneMutex
        // afterwards makes it visible to the waiting thread.
        results[static_cast<size_t>(i)] = crcOf(i);
        std::lock_guard<std::mutex> lock(doneMutex);
        if (++done == kTasks) doneCv.notify_one();
      });
    std::unique_lock<std::mutex> lock(doneMutex);
    // The tasks refer to this iteration's locals, so the iteration must not end before all of them
    // have counted themselves.
    doneCv.wait(lock, [&] { return done == kTasks; });
    uint32_t sum = 0;
    for (uint32_t r : results) sum ^= r;
    benchmark::DoNotOptimize(sum);
  }
}

}  // namespace

// Wall-clock time is used because the work runs on other threads, which the calling thread's CPU
// time would leave out.
BENCHMARK(BM_pool)->Name("crc_pool/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ref)->Name("crc_pool/ref")->UseRealTime()->Unit(benchmark::kMillisecond);
VDZ_RATIO_LIMIT("crc_pool", 1.10);
VDZ_BENCH_MAIN()
