#pragma once
// The program's running children, so that its end can stop them. A child is on the register
// from its start until right before it is reaped, so its process ID cannot have gone to another
// process while it is there.
#include <sys/types.h>

#include <chrono>
#include <functional>

#include "core/result.h"

namespace quillow {

// Runs `start`, which forks the child and gives its ID, and puts the child on the register, both
// under the register's lock: the program's end either sees the child or keeps it from starting.
// Once the end has begun nothing starts (ECANCELED's text).
Result<pid_t> start_registered_child(const std::function<Result<pid_t>()>& start);
// Takes a child off the register; its owner reaps it next.
void unregister_child(pid_t pid) noexcept;

// Sends `signal` to the process group of every registered child (each child leads one), then
// runs `then`; no child starts from the first signal until `then` has returned, so none escapes
// what `then` does to the program.
void signal_registered_children(int signal, const std::function<void()>& then = {}) noexcept;

// Kills the process group of every registered child (each child leads one) and waits up to
// `bound` until each child has exited; the exited children are left for their owners to reap.
// From then on no child starts.
void end_registered_children(std::chrono::milliseconds bound) noexcept;

}  // namespace quillow
