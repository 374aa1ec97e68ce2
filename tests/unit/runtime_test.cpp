/*
 * Checks that the shared runtime keeps plain tasks running while more blocking jobs than it has
 * workers sit parked on a condition variable, and that every parked job finishes once released.
 */
#include "core/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quillow {
namespace {

TEST(Runtime, BlockingJobsDoNotHoldWorkers) {
  Runtime& rt = Runtime::instance();
  ASSERT_TRUE(Runtime::exists());
  // With hardware_concurrency reporting 0 the count is 1, so parked below is 1 * 2 + 2 = 4 jobs.
  EXPECT_EQ(rt.worker_count(), std::max(1u, std::thread::hardware_concurrency()));

  // More parked blocking jobs than workers: plain tasks must still run, and every parked job
  // gets a thread of its own.
  const std::size_t parked = rt.worker_count() * 2 + 2;
  // Parked jobs wait on `release` under `mu`; setting it under the same lock before notify_all
  // means no job can miss the wake-up.
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<std::size_t> started{0}, finished{0};
  for (std::size_t i = 0; i < parked; ++i) {
    rt.spawn([&] {
      rt.spawn_blocking([&] {
        ++started;
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return release; });
        ++finished;
      });
    });
  }
  std::atomic<bool> task_ran{false};
  rt.spawn([&] { task_ran = true; });
  // Polls for at most 500 × 10 ms, about five seconds, and stops early once every job has started
  // and the plain task has run.
  for (int i = 0; i < 500 && (started < parked || !task_ran); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(task_ran);
  EXPECT_EQ(started.load(), parked);
  EXPECT_LE(rt.blocking_threads(), Runtime::kMaxBlockingThreads);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  for (int i = 0; i < 500 && finished < parked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(finished.load(), parked);
}

}  // namespace
}  // namespace quillow
