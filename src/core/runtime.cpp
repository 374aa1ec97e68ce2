/*
 * Implements the process-wide Runtime as two thread pools. spawn queues onto a fixed WorkerPool
 * whose detached threads wait forever for jobs. spawn_blocking queues onto a BlockingPool that
 * starts a thread only when queued jobs outnumber idle threads and the cap allows, and a thread
 * ends after ten idle seconds. Each pool guards its own queue with a mutex and a condition
 * variable, and the detached threads keep `this`, so the single instance is never destroyed.
 */
#include "core/runtime.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quillow {
namespace {

using Job = std::function<void()>;

// Fixed workers for command tasks.
class WorkerPool {
 public:
  // The threads capture `this` and never return, so the pool must outlive the process. It is only
  // ever built inside the runtime that is never deleted.
  explicit WorkerPool(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) std::thread([this] { run(); }).detach();
  }
  void push(Job job) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(job));
    }
    cv_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mu_);
        // The predicate makes a spurious wakeup go back to waiting.
        cv_.wait(lock, [this] { return !queue_.empty(); });
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      // The job runs without the lock held, so the other workers can keep taking jobs.
      job();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> queue_;
};

// Threads made on demand up to a cap; an idle thread ends after a while. Jobs beyond the cap
// wait in the queue for the next free thread.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t cap) : cap_(cap) {}
  void push(Job job) {
    bool start_thread = false;
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(job));
      // For example, with 2 idle threads and 3 queued jobs, a third thread starts. With 1 queued
      // job, notify_one wakes an idle thread instead. At the cap, jobs wait in the queue.
      if (queue_.size() > idle_ && threads_ < cap_) {
        ++threads_;
        start_thread = true;
      }
    }
    if (start_thread)
      std::thread([this] { run(); }).detach();
    else
      cv_.notify_one();
  }
  std::size_t threads() const {
    std::lock_guard lock(mu_);
    return threads_;
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        ++idle_;
        // The wait lasts at most 10 seconds. If the queue is still empty after that, the thread
        // ends, and threads_ is reduced under the lock so that push sees the true count.
        const bool woke = cv_.wait_for(lock, std::chrono::seconds(10), [this] { return !queue_.empty(); });
        --idle_;
        if (!woke) {
          --threads_;
          return;
        }
      }
      Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // release captures before taking the lock again
      lock.lock();
    }
  }
  const std::size_t cap_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
};

class ThreadRuntime final : public Runtime {
 public:
  // hardware_concurrency may return 0, so at least one worker is kept. workers_count_ is declared
  // before workers_, so it is set before the pool uses it.
  ThreadRuntime()
      : workers_count_(std::max(1u, std::thread::hardware_concurrency())),
        workers_(workers_count_),
        blocking_(kMaxBlockingThreads) {}
  void spawn(Job task) override { workers_.push(std::move(task)); }
  void spawn_blocking(Job job) override { blocking_.push(std::move(job)); }
  std::size_t worker_count() const override { return workers_count_; }
  std::size_t blocking_threads() const override { return blocking_.threads(); }

 private:
  std::size_t workers_count_;
  WorkerPool workers_;
  BlockingPool blocking_;
};

// This is set inside the static's initializer, so exists() becomes true from the first instance()
// call onward.
std::atomic<bool> g_created{false};

}  // namespace

Runtime& Runtime::instance() {
  // Never destroyed: detached tasks may still run while the process exits.
  static ThreadRuntime* runtime = [] {
    g_created.store(true);
    return new ThreadRuntime();
  }();
  return *runtime;
}

bool Runtime::exists() { return g_created.load(); }

}  // namespace quillow
