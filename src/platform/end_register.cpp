/*
 * Keeps the paths that the program's end removes, guarded by one mutex per register. Once held_ is
 * set, adds, makes and drops all stop, and remove_all sets it before deleting, so nothing is added
 * or made after removal starts.
 */
#include "platform/end_register.h"

#include <system_error>

#include "platform/remove_tree.h"

namespace quillow {

int EndRegister::add(const std::filesystem::path& path) noexcept {
  std::lock_guard lock(mu_);
  if (held_) return -1;
  try {
    entries_.emplace(next_entry_, path);
  } catch (...) {
    return -1;
  }
  // Entry numbers only grow, so an entry is never reused within a register.
  return next_entry_++;
}

bool EndRegister::make(const std::function<void()>& make) {
  std::lock_guard lock(mu_);
  if (held_) return false;
  make();
  return true;
}

int EndRegister::make_and_add(const std::filesystem::path& path, const std::function<bool()>& make) {
  std::lock_guard lock(mu_);
  if (held_) return -1;
  // The entry is made first: once the path is made, putting it on the register cannot fail.
  const int entry = next_entry_;
  try {
    entries_.emplace(entry, path);
  } catch (...) {
    return -1;
  }
  bool made = false;
  try {
    made = make();
  } catch (...) {
    entries_.erase(entry);
    // The entry comes off before the exception goes on, so no unmade path is removed later.
    throw;
  }
  if (!made) {
    entries_.erase(entry);
    return -1;
  }
  return next_entry_++;
}

void EndRegister::drop(int entry) noexcept {
  std::lock_guard lock(mu_);
  // -1 erases nothing, since entries start at 0.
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
    if (removal_ == Removal::Tree) {
      remove_tree(path);
    } else {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  }
  entries_.clear();
}

// Never destroyed: job threads may still use them while the process exits.
EndRegister& staged_outputs() {
  // Allocated and never freed.
  static EndRegister* files = new EndRegister(EndRegister::Removal::File);
  return *files;
}

EndRegister& work_folders() {
  static EndRegister* folders = new EndRegister(EndRegister::Removal::Tree);
  return *folders;
}

EndRegister& temporary_files() {
  static EndRegister* files = new EndRegister(EndRegister::Removal::File);
  return *files;
}

}  // namespace quillow
