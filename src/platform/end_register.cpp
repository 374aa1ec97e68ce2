#include "platform/end_register.h"

#include <system_error>

namespace quillow {

int EndRegister::add(const std::filesystem::path& path) noexcept {
  std::lock_guard lock(mu_);
  if (held_) return -1;
  try {
    entries_.emplace(next_entry_, path);
  } catch (...) {
    return -1;
  }
  return next_entry_++;
}

void EndRegister::drop(int entry) noexcept {
  std::lock_guard lock(mu_);
  if (!held_) entries_.erase(entry);
}

void EndRegister::hold() noexcept {
  std::lock_guard lock(mu_);
  held_ = true;
}

void EndRegister::remove_all() noexcept {
  std::lock_guard lock(mu_);
  held_ = true;
  for (const auto& [entry, path] : entries_) {
    std::error_code ec;
    if (removal_ == Removal::Tree)
      std::filesystem::remove_all(path, ec);
    else
      std::filesystem::remove(path, ec);
  }
  entries_.clear();
}

// Never destroyed: job threads may still use them while the process exits.
EndRegister& staged_outputs() {
  static EndRegister* files = new EndRegister(EndRegister::Removal::File);
  return *files;
}

EndRegister& work_folders() {
  static EndRegister* folders = new EndRegister(EndRegister::Removal::Tree);
  return *folders;
}

}  // namespace quillow
