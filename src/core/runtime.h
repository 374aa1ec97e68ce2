#pragma once
// The process-wide task runtime: a worker pool (one thread per logical processor) for command
// tasks and a blocking pool (at most 512 threads, made on demand) for long jobs.
#include <cstddef>
#include <functional>

namespace quillow {

class Runtime {
 public:
  static constexpr std::size_t kMaxBlockingThreads = 512;

  // The runtime, created on first use; it lives until the process ends.
  static Runtime& instance();
  // Whether `instance()` has been called yet.
  static bool exists();

  // Starts a detached task on a worker thread.
  virtual void spawn(std::function<void()> task) = 0;
  // Hands a blocking job to the pool. The caller does not wait: a task that hands over its job
  // returns and frees its worker; the job answers for itself.
  virtual void spawn_blocking(std::function<void()> job) = 0;

  virtual std::size_t worker_count() const = 0;
  // Threads of the blocking pool alive right now (idle ones end after a while).
  virtual std::size_t blocking_threads() const = 0;

 protected:
  Runtime() = default;
  virtual ~Runtime() = default;
};

}  // namespace quillow
