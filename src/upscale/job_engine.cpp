/*
 * Gives an engine run its log file and watches the run until it ends: create opens the log (or
 * leaves none), attach points the command's output and error at it or at the fallback, and
 * poll_engine alternates a non-blocking exit check with a progress report of the PNGs written so
 * far.
 */
#include "upscale/job_engine.h"

#include "upscale/frame_tools.h"

namespace quillow {
namespace fs = std::filesystem;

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
  for (;;) {
    auto state = child.try_wait();
    if (!state) return {EngineEnd::Kind::CheckFailed, state.error()};
    if (*state) return {(*state)->success() ? EngineEnd::Kind::Success : EngineEnd::Kind::Failed, {}};
    on_poll(count_pngs(out_dir));
    child.pause_while_running(interval);
  }
}

}  // namespace quillow
