// A fixed set of worker threads serving one first-in-first-out task queue; results (or
// the exception a task raised) come back through futures. Internal to the library.
//
// Tasks start in queue order and run in parallel outside the lock. Destruction stops
// intake, lets the workers drain the queue and joins them; a pool of 0 workers (or whose
// workers were never started) drops its queued tasks, whose futures then report
// std::future_errc::broken_promise.
#ifndef VDZ_THREADPOOL_H
#define VDZ_THREADPOOL_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <queue>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

class ThreadPool {
 public:
  struct Options {
    // Called by a worker that has finished a task when another one is queued, before it
    // takes that one (none: it takes it at once).
    void (*betweenTasks)() = nullptr;
    // The workers start at start(), not in the constructor: tasks can be queued first.
    bool deferStart = false;
  };

  // Short CPU-bound tasks beside threads that wait on the network or on each other: a
  // worker steps aside after each task, so that a thread woken for its core (a transfer
  // whose answer has come) runs now instead of after the worker has emptied the queue.
  static Options yieldingBetweenTasks() {
    Options o;
    o.betweenTasks = [] { std::this_thread::yield(); };
    return o;
  }

  // Starts n workers. When a worker cannot be started, the ones already running are
  // stopped and joined and the thread library's std::system_error is thrown.
  explicit ThreadPool(size_t n) : ThreadPool(n, nullptr) {}
  ThreadPool(size_t n, const Options& options) : ThreadPool(n, nullptr, options) {}

  // As above; beforeStart(k) runs before worker k is started and may throw (a seam for
  // tests of the failure path).
  ThreadPool(size_t n, const std::function<void(size_t)>& beforeStart)
      : ThreadPool(n, beforeStart, Options()) {}
  ThreadPool(size_t n, const std::function<void(size_t)>& beforeStart, const Options& options)
      : betweenTasks_(options.betweenTasks), size_(n), beforeStart_(beforeStart) {
    if (!options.deferStart) start();
  }

  // Starts the workers of a pool made with deferStart (the first call only); each takes
  // queued tasks as soon as it runs. When a worker cannot be started, the pool stops as
  // at destruction (the started workers finish the queue and are joined) and the error is
  // thrown; it then takes no more tasks.
  void start() {
    if (started_) return;
    started_ = true;
    workers_.reserve(size_);
    try {
      for (size_t k = 0; k < size_; ++k) {
        if (beforeStart_) beforeStart_(k);
        workers_.emplace_back([this] { work(); });
      }
    } catch (...) {
      shutdown();
      throw;
    }
  }

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // How many times a queued task has asked for a sleeping worker to be woken (whether or
  // not one was sleeping).
  size_t wakeUps() const { return wakeUps_.load(std::memory_order_relaxed); }

  // True once the pool takes no more tasks (its workers could not all be started, or
  // destruction has begun).
  bool stopped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
  }

  // Queues f(args...) (for a member function, the object pointer comes first). Throws
  // std::runtime_error("enqueue on stopped ThreadPool") once destruction has begun.
  template <class F, class... Args>
  auto enqueue(F&& f, Args&&... args) -> std::future<std::invoke_result_t<F, Args...>> {
    return submit(false, std::forward<F>(f), std::forward<Args>(args)...);
  }

  // As enqueue, for a task that takes little time: while at least as many workers run such
  // tasks as tasks wait, no sleeping worker is woken for it; one of those running takes it
  // when done. A queue of short tasks is served by as few workers as keep up with it, not
  // by a wake-up per task.
  template <class F, class... Args>
  auto enqueueShort(F&& f, Args&&... args) -> std::future<std::invoke_result_t<F, Args...>> {
    return submit(true, std::forward<F>(f), std::forward<Args>(args)...);
  }

  ~ThreadPool() { shutdown(); }

 private:
  // One queued call: the packaged task (shared with nobody else once queued) and the
  // function that runs it. Cheaper to queue than a std::function, which would allocate a
  // wrapper for every task. The worker lets go of it after the result is set, so it may
  // drop the last reference to the future's state (and to an exception stored there) after
  // the caller's get() has returned or thrown; the standard library counts those references.
  struct Task {
    void (*run)(void*) = nullptr;
    std::shared_ptr<void> call;
    bool isShort = false;
    void operator()() const { run(call.get()); }
  };

  template <class F, class... Args>
  auto submit(bool isShort, F&& f, Args&&... args)
      -> std::future<std::invoke_result_t<F, Args...>> {
    using R = std::invoke_result_t<F, Args...>;
    auto task = std::make_shared<std::packaged_task<R()>>(
        std::bind(std::forward<F>(f), std::forward<Args>(args)...));
    std::future<R> result = task->get_future();
    bool wake = true;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (stop_) throw std::runtime_error("enqueue on stopped ThreadPool");
      tasks_.push(Task{&runPackaged<R>, std::move(task), isShort});
      wake = !isShort || tasks_.size() > runningShort_;
    }
    if (wake) {
      wakeUps_.fetch_add(1, std::memory_order_relaxed);
      condition_.notify_one();
    }
    return result;
  }

  template <class R>
  static void runPackaged(void* call) {
    (*static_cast<std::packaged_task<R()>*>(call))();
  }

  void work() {
    bool ran = false, ranShort = false;
    for (;;) {
      Task task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (ranShort) --runningShort_;
        if (ran && betweenTasks_ && !tasks_.empty()) {
          lock.unlock();
          betweenTasks_();
          lock.lock();
        }
        condition_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
        if (stop_ && tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop();
        ranShort = task.isShort;
        if (ranShort) ++runningShort_;
      }
      task();
      ran = true;
    }
  }

  void shutdown() {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      stop_ = true;
    }
    condition_.notify_all();
    for (std::thread& w : workers_)
      if (w.joinable()) w.join();
  }

  void (*const betweenTasks_)() = nullptr;
  const size_t size_;
  const std::function<void(size_t)> beforeStart_;
  bool started_ = false;
  std::vector<std::thread> workers_;
  std::queue<Task> tasks_;
  std::mutex mutex_;
  std::condition_variable condition_;
  bool stop_ = false;
  size_t runningShort_ = 0;  // workers running a task queued by enqueueShort
  std::atomic<size_t> wakeUps_{0};
};

#endif
