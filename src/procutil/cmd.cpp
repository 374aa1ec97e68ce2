#include "procutil/cmd.h"

#include <atomic>
#include <mutex>

namespace quillow {
namespace {

// Written once under the lock, then published; readers never lock and see it unset or whole.
std::mutex g_set_mu;
std::string g_value;
std::atomic<bool> g_ready{false};

}  // namespace

namespace EXTRA_DRIVER_FILES {

bool set(std::string joined) {
  if (joined.empty()) return false;
  std::lock_guard lock(g_set_mu);
  if (g_ready.load(std::memory_order_acquire)) return false;
  g_value = std::move(joined);
  g_ready.store(true, std::memory_order_release);
  return true;
}

std::optional<std::string> get() {
  if (!g_ready.load(std::memory_order_acquire)) return std::nullopt;
  return g_value;
}

}  // namespace EXTRA_DRIVER_FILES

Command& silent(Command& command) { return command.creation_flags(CREATE_NO_WINDOW); }

Command cmd(const std::filesystem::path& program) {
  Command command(program);
  if (auto files = EXTRA_DRIVER_FILES::get()) command.env(kVkAddDriverFiles, *files);
  silent(command);
  return command;
}

}  // namespace quillow
