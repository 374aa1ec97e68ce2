#include "upscale/job_engine.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "upscale/frame_tools.h"

namespace quillow {
namespace fs = std::filesystem;
namespace {

// Pauses for up to `interval`, waking as soon as the child exits, so that the job does not
// sit out the rest of a poll interval after an engine has finished. Falls back to a plain
// sleep where the system offers no process descriptor.
class ExitWaiter {
 public:
  explicit ExitWaiter(pid_t pid) : fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  ~ExitWaiter() {
    if (fd_ >= 0) ::close(fd_);
  }
  ExitWaiter(const ExitWaiter&) = delete;
  ExitWaiter& operator=(const ExitWaiter&) = delete;

  void pause(std::chrono::milliseconds interval) const {
    if (fd_ < 0) {
      std::this_thread::sleep_for(interval);
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + interval;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      pollfd p{fd_, POLLIN, 0};
      const int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) std::this_thread::sleep_until(deadline);
      return;
    }
  }

 private:
  int fd_;
};

}  // namespace

EngineLog EngineLog::create(const fs::path& path) {
  EngineLog log;
  if (auto f = FileHandle::create(path)) log.file = std::move(*f);
  return log;
}

void EngineLog::attach(Command& command, const Stdio& fallback) const {
  if (!file) {
    command.stdout_(fallback).stderr_(fallback);
    return;
  }
  command.stdout_(Stdio::file(*file));
  if (auto second = file->try_clone()) command.stderr_(Stdio::file(std::move(*second)));
}

EngineEnd poll_engine(Child& child, const fs::path& out_dir, const std::function<void(std::uint64_t)>& on_poll,
                      std::chrono::milliseconds interval) {
  const ExitWaiter waiter(child.id());
  for (;;) {
    auto state = child.try_wait();
    if (!state) return {EngineEnd::Kind::CheckFailed, state.error()};
    if (*state) return {(*state)->success() ? EngineEnd::Kind::Success : EngineEnd::Kind::Failed, {}};
    on_poll(count_pngs(out_dir));
    waiter.pause(interval);
  }
}

}  // namespace quillow
