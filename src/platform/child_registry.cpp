#include "platform/child_registry.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/os_error.h"

namespace quillow {
namespace {

std::mutex g_mu;
std::vector<pid_t> g_children;
bool g_ending = false;

bool has_exited(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT: the child stays to be reaped by its owner, who still waits on it.
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno != EINTR;
  return info.si_pid != 0;
}

}  // namespace

Result<pid_t> start_registered_child(const std::function<Result<pid_t>()>& start) {
  std::lock_guard lock(g_mu);
  if (g_ending) return fail(os_error_text(ECANCELED));
  auto pid = start();
  if (pid) g_children.push_back(*pid);
  return pid;
}

void unregister_child(pid_t pid) noexcept {
  std::lock_guard lock(g_mu);
  std::erase(g_children, pid);
}

void signal_registered_children(int signal, const std::function<void()>& then) noexcept {
  std::lock_guard lock(g_mu);
  for (pid_t pid : g_children) {
    ::kill(-pid, signal);
    // Also when the child has left its group.
    ::kill(pid, signal);
  }
  if (then) then();
}

void end_registered_children(std::chrono::milliseconds bound) noexcept {
  // The lock is held to the end, so that no child is reaped (and its ID reused) while it is
  // being killed and waited for.
  std::lock_guard lock(g_mu);
  g_ending = true;
  for (pid_t pid : g_children) {
    ::kill(-pid, SIGKILL);
    // Also when the child has left its group.
    ::kill(pid, SIGKILL);
  }
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (pid_t pid : g_children)
    while (!has_exited(pid) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace quillow
