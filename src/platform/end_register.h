#pragma once
// What the program's end removes (platform/program_end.h): exports in flight, written beside
// the user's output to take its place once complete, so that no hidden half-written copy of
// an export stays in the user's folder; the work folders of running jobs, with everything in
// them; and the temporary files of the program's other work (preview images, the GPU probe's
// images, model files on their way). Each path is removed only while its owner has it on the
// register: a failed job's folder, kept for inspection, is off it once the job is over.
//
// What the program itself makes at or under a registered path it makes through make() or
// make_and_add(): under the register's lock, and not at all once the end has begun. So the end's
// removal finds everything that was made, and nothing is made after it. What a tool makes is
// kept from coming later by the register of children (platform/child_registry.h), whose tools
// are ended before anything is removed.
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace quillow {

class EndRegister {
 public:
  enum class Removal { File, Tree };
  explicit EndRegister(Removal removal) : removal_(removal) {}

  // Puts `path` on the register and returns its entry, for drop(); -1 once the end has begun
  // (the owner is then to remove what it made itself).
  int add(const std::filesystem::path& path) noexcept;
  // Runs `make` under the register's lock and returns true, or, once the end has begun, returns
  // false without running it. `make` must not use the register itself.
  bool make(const std::function<void()>& make);
  // Runs `make` under the register's lock and, when it reports that it made `path`, puts the
  // path on the register: its entry, or -1 when `make` made nothing or the end has begun (then
  // `make` does not run).
  int make_and_add(const std::filesystem::path& path, const std::function<bool()>& make);
  // Takes the entry off the register, once its path has been removed or kept for good. An entry
  // the end has held stays: its owner gives it up as soon as the end kills its tool, too early
  // to keep it from the removal. -1 is ignored.
  void drop(int entry) noexcept;
  // From now on nothing is added to the register, nothing comes off it and nothing is made.
  void hold() noexcept;
  // Holds the register and removes every path on it. A tree goes even while its owner removes
  // or renames in it at the same time.
  void remove_all() noexcept;

 private:
  const Removal removal_;
  std::mutex mu_;
  std::map<int, std::filesystem::path> entries_;
  int next_entry_ = 0;
  bool held_ = false;
};

EndRegister& staged_outputs();
EndRegister& work_folders();
EndRegister& temporary_files();

// An entry on a register for as long as this object lives.
class RegisteredPath {
 public:
  RegisteredPath(EndRegister& reg, const std::filesystem::path& path) : RegisteredPath(reg, reg.add(path)) {}
  // Takes over an entry that make_and_add() gave.
  RegisteredPath(EndRegister& reg, int entry) : reg_(&reg), entry_(entry) {}
  RegisteredPath(RegisteredPath&& other) noexcept : reg_(other.reg_), entry_(std::exchange(other.entry_, -1)) {}
  RegisteredPath& operator=(RegisteredPath&&) = delete;
  ~RegisteredPath() { reg_->drop(entry_); }

 private:
  EndRegister* reg_;
  int entry_;
};

// A job's work folder on the register for as long as this object lives.
class RunningWorkFolder : public RegisteredPath {
 public:
  explicit RunningWorkFolder(const std::filesystem::path& folder) : RegisteredPath(work_folders(), folder) {}
};

}  // namespace quillow
