#pragma once
// The job's two engines run in the background while the job watches their output folders.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/process.h"

namespace quillow {

inline constexpr std::chrono::milliseconds kEnginePollInterval{400};

// Where an engine's standard output and error go: the log file (error through a second handle
// on it, or left alone when that cannot be made), or `fallback` when there is no log.
struct EngineLog {
  std::optional<FileHandle> file;  // none when the log could not be created
  static EngineLog create(const std::filesystem::path& path);
  void attach(Command& command, const Stdio& fallback) const;
};

struct EngineEnd {
  enum class Kind { Success, Failed, CheckFailed };
  Kind kind = Kind::Success;
  std::string check_error;  // the OS text when the exit check itself failed
};

// Polls `child` until it exits: a non-blocking exit check, then, while it runs, `on_poll` with
// the PNG count of `out_dir` and a pause of `interval` that ends early when the child exits.
// No poll follows the exit. A failed check leaves the child running.
EngineEnd poll_engine(Child& child, const std::filesystem::path& out_dir,
                      const std::function<void(std::uint64_t done)>& on_poll,
                      std::chrono::milliseconds interval = kEnginePollInterval);

}  // namespace quillow
