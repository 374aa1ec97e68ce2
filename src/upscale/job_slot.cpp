#include "upscale/job_slot.h"

#include <atomic>

namespace quillow {
namespace {

// A flag rather than a mutex: the slot is taken on a worker thread and given back on the
// blocking-pool thread that ran the job.
std::atomic<bool> g_taken{false};

}  // namespace

std::unique_ptr<JobSlot> JobSlot::try_acquire() {
  bool expected = false;
  if (!g_taken.compare_exchange_strong(expected, true, std::memory_order_acquire)) return nullptr;
  return std::unique_ptr<JobSlot>(new JobSlot());
}

JobSlot::~JobSlot() { g_taken.store(false, std::memory_order_release); }

}  // namespace quillow
