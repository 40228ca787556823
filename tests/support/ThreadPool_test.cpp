/*
 * Takes a pool of worker threads through queueing, starting, failing and destruction, and watches
 * it through futures, counters and a log of steps. Where timing matters, a promise serves as a
 * gate that holds a worker until the queue is in the wanted state. Many tests put the pool in an
 * inner block, so that its destructor has finished with the workers before the results are read.
 * The tests that use the global steps string clear it before they queue their first task.
 */
#include "ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Tasks queued on a pool whose workers never take them: none runs, and each future reports
// a broken promise once the pool is gone.
void expectDroppedTasks(size_t workers, const ThreadPool::Options& options) {
  std::atomic<int> ran{0};
  std::vector<std::future<int>> futures;
  {
    ThreadPool pool(workers, options);
    for (int i = 0; i < 3; ++i) futures.push_back(pool.enqueue([&ran] { return ++ran; }));
  }
  EXPECT_EQ(ran.load(), 0);
  for (auto& f : futures) {
    try {
      // The promise behind this future was destroyed without a value, so get() throws instead of
      // waiting forever.
      f.get();
      ADD_FAILURE() << "a dropped task delivered a value";
    } catch (const std::future_error& e) {
      EXPECT_EQ(e.code(), std::future_errc::broken_promise);
    }
  }
}

TEST(ThreadPool, ZeroWorkersNeverRunTasksAndLeaveBrokenPromises) {
  expectDroppedTasks(0, ThreadPool::Options());
}

TEST(ThreadPool, DestructionRunsEveryQueuedTask) {
  std::atomic<int> ran{0};
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  {
    ThreadPool pool(2);
    for (int i = 0; i < 50; ++i)
      pool.enqueue([&ran, open] {
        open.wait();
        ++ran;
      });
    // Two workers can hold at most two tasks at the gate, so at least 48 are still queued when it
    // opens. It must open before the block ends: the destructor waits for the workers, and they
    // wait for the gate.
    gate.set_value();
  }
  EXPECT_EQ(ran.load(), 50);
}

TEST(ThreadPool, OneWorkerRunsTasksInQueueOrder) {
  std::vector<int> order;
  std::mutex m;
  {
    ThreadPool pool(1);
    for (int i = 0; i < 100; ++i)
      pool.enqueue([&, i] {
        std::lock_guard<std::mutex> lock(m);
        order.push_back(i);
      });
  }
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

// What the worker of a one-worker pool did, in order: the task's number for a task, "-"
// for a call of the pool's between-tasks hook.
std::mutex stepsMutex;
// Workers append under stepsMutex. The tests read and clear it without the lock, which holds only
// while no task that logs can be running.
std::string steps;
void step(const std::string& s) {
  std::lock_guard<std::mutex> lock(stepsMutex);
  steps += s;
}

TEST(ThreadPool, BetweenTasksRunsBeforeEachQueuedTaskAfterTheFirst) {
  ThreadPool::Options logged;
  // The hook belongs between two tasks, not around them: five tasks give four dashes, a single
  // task none.
  logged.betweenTasks = [] { step("-"); };
  struct Case {
    const char* what;
    ThreadPool::Options options;
    int tasks;
    const char* want;
  } cases[] = {
      {"one task", logged, 1, "0"},
      {"four queued behind the first", logged, 5, "0-1-2-3-4"},
      {"the yielding workers keep the queue order", ThreadPool::yieldingBetweenTasks(), 5, "01234"},
      {"no hook", ThreadPool::Options(), 3, "012"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    steps.clear();
    // A promise can be set only once, so every case needs a gate of its own.
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    {
      ThreadPool pool(1, c.options);
      // The first task holds the worker until every task is queued.
      for (int i = 0; i < c.tasks; ++i)
        pool.enqueue([i, open] {
          if (i == 0) open.wait();
          step(std::to_string(i));
        });
      gate.set_value();
    }
    EXPECT_EQ(c.want, steps);
  }
}

TEST(ThreadPool, DeferredWorkersTakeWhatWasQueuedBeforeTheyStarted) {
  ThreadPool::Options deferred;
  deferred.deferStart = true;
  steps.clear();
  {
    ThreadPool pool(1, deferred);
    std::vector<std::future<void>> fs;
    for (int i = 0; i < 3; ++i) fs.push_back(pool.enqueue([i] { step(std::to_string(i)); }));
    EXPECT_EQ("", steps);  // no worker yet
    pool.start();
    pool.start();  // once only
    // Waiting for the futures, not for the destructor, leaves the pool running for the checks that
    // follow.
    for (auto& f : fs) f.get();
    EXPECT_EQ("012", steps);
    EXPECT_FALSE(pool.stopped());
    EXPECT_EQ(7, pool.enqueue([] { return 7; }).get());
  }
}

TEST(ThreadPool, NeverStartedWorkersLeaveBrokenPromises) {
  ThreadPool::Options deferred;
  deferred.deferStart = true;
  expectDroppedTasks(2, deferred);
}

TEST(ThreadPool, DeferredStartFailureLetsTheStartedWorkersFinishTheQueueAndStops) {
  // The callback gets the index of the worker being started. Throwing at 1 leaves worker 0 started
  // and the start of the three workers incomplete.
  ThreadPool::Options deferred;
  deferred.deferStart = true;
  std::atomic<int> ran{0};
  ThreadPool pool(
      3,
      [](size_t k) {
        if (k == 1)
          throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      },
      deferred);
  std::vector<std::future<int>> futures;
  for (int i = 0; i < 5; ++i) futures.push_back(pool.enqueue([&ran] { return ++ran; }));
  EXPECT_THROW(pool.start(), std::system_error);
  EXPECT_EQ(5, ran.load());  // worker 0 ran the queue before it was joined
  for (auto& f : futures) EXPECT_GE(f.get(), 1);
  EXPECT_TRUE(pool.stopped());
  EXPECT_THROW(pool.enqueue([] { return 0; }), std::runtime_error);
}

TEST(ThreadPool, ShortTasksWakeAWorkerOnlyWhenMoreWaitThanRunShortTasks) {
  ThreadPool pool(1);
  std::promise<void> started, gate;
  std::shared_future<void> open = gate.get_future().share();
  steps.clear();
  std::vector<std::future<void>> fs;
  fs.push_back(pool.enqueueShort([&started, open] {
    started.set_value();
    open.wait();
    step("a");
  }));
  // Without this wait "b" could be queued while no short task runs yet. One waiting would then be
  // more than none running, and a worker would be woken.
  started.get_future().wait();  // the worker runs a short task from now on
  struct Step {
    bool isShort;
    const char* name;
    size_t wakeUps;  // after queueing it
  } queued[] = {
      {true, "b", 1},   // one waits, one short task runs: nobody is woken
      {true, "c", 2},   // two wait
      {false, "d", 3},  // any other task wakes a worker
  };
  // The first task was a short one too, but with one waiting and none running it had to wake the
  // worker.
  EXPECT_EQ(1u, pool.wakeUps());
  for (const Step& q : queued) {
    SCOPED_TRACE(q.name);
    std::string name = q.name;
    auto task = [name] { step(name); };
    fs.push_back(q.isShort ? pool.enqueueShort(task) : pool.enqueue(task));
    EXPECT_EQ(q.wakeUps, pool.wakeUps());
  }
  gate.set_value();
  for (auto& f : fs) f.get();
  EXPECT_EQ("abcd", steps);
}

TEST(ThreadPool, EveryShortTaskRunsOnAPoolOfSeveralWorkers) {
  std::atomic<int> ran{0};
  std::vector<std::future<int>> fs;
  {
    ThreadPool pool(3, ThreadPool::yieldingBetweenTasks());
    for (int i = 0; i < 200; ++i) fs.push_back(pool.enqueueShort([&ran] { return ++ran; }));
    // Collected while the pool is still alive: a short task that no worker was woken for would
    // block here, and not be run unnoticed by the destructor.
    for (auto& f : fs) EXPECT_GE(f.get(), 1);
  }
  EXPECT_EQ(200, ran.load());
}

TEST(ThreadPool, TaskExceptionArrivesThroughItsFutureAndTheWorkerGoesOn) {
  ThreadPool pool(1);
  // The exception is stored in the future and thrown again by get(). The pool has one worker, so
  // the second task can deliver 7 only if that worker survived the throw.
  auto bad = pool.enqueue([]() -> int { throw std::logic_error("task failed"); });
  auto good = pool.enqueue([] { return 7; });
  try {
    bad.get();
    ADD_FAILURE() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "task failed");
  }
  EXPECT_EQ(good.get(), 7);
}

struct Block {
  int run() { return value * 2; }
  int channel(int ch) { return value + ch; }
  int value = 20;
};

TEST(ThreadPool, MemberFunctionsTakeTheObjectFirst) {
  // Declared before the pool and so destroyed after it, since the tasks hold only its address.
  Block b;
  ThreadPool pool(2);
  auto f1 = pool.enqueue(&Block::run, &b);
  auto f2 = pool.enqueue(&Block::channel, &b, 3);
  EXPECT_EQ(f1.get(), 40);
  EXPECT_EQ(f2.get(), 23);
}

TEST(ThreadPool, WorkerStartFailureJoinsStartedWorkersAndThrows) {
  for (size_t k : {size_t{0}, size_t{1}, size_t{3}}) {
    SCOPED_TRACE(k);
    std::atomic<size_t> started{0};
    try {
      // For k = 3 the callback counts workers 0, 1 and 2 and throws for 3, so started ends at 3
      // and worker 4 is never reached. For k = 0 nothing is counted.
      ThreadPool pool(5, [&](size_t i) {
        if (i == k)
          throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        ++started;
      });
      ADD_FAILURE() << "constructor returned";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::errc::resource_unavailable_try_again);
    }
    EXPECT_EQ(started.load(), k);
  }
}

TEST(ThreadPool, EnqueueDuringDestructionThrows) {
  std::atomic<bool> destroying{false};
  std::string message;
  std::promise<void> running;
  auto* pool = new ThreadPool(1);
  pool->enqueue([&] {
    running.set_value();
    while (!destroying.load()) std::this_thread::sleep_for(1ms);
    auto until = std::chrono::steady_clock::now() + 30s;  // a hang guard
    while (std::chrono::steady_clock::now() < until) {
      try {
        // destroying is set just before the delete, so the first calls may still be accepted. The
        // task tries again until the destructor has stopped the pool.
        pool->enqueue([] {});
      } catch (const std::runtime_error& e) {
        message = e.what();
        return;
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  running.get_future().wait();
  destroying = true;
  delete pool;
  // The destructor has waited for the worker, so message can be read without a lock. Had the guard
  // run out, it would be empty and fail here.
  EXPECT_EQ(message, "enqueue on stopped ThreadPool");
}

TEST(ThreadPool, TasksRunInParallel) {
  ThreadPool pool(4);
  std::atomic<int> inside{0};
  std::atomic<int> peak{0};
  std::vector<std::future<void>> fs;
  for (int i = 0; i < 4; ++i)
    fs.push_back(pool.enqueue([&] {
      int now = ++inside;
      int p = peak.load();
      // Raises peak to now unless another task has stored as much already. A failed exchange
      // reloads p, so the comparison is made again with the current peak.
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      auto until = std::chrono::steady_clock::now() + 30s;  // a hang guard
      // No task leaves before four have been inside together. With fewer running at once, peak
      // stays below 4 and the check at the end fails once the guard runs out.
      while (peak.load() < 4 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
      --inside;
    }));
  for (auto& f : fs) f.get();
  EXPECT_EQ(peak.load(), 4);
}

}  // namespace
