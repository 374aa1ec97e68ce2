#pragma once
// What the program's end removes (platform/program_end.h): exports in flight, written beside
// the user's output to take its place once complete, so that no hidden half-written copy of
// an export stays in the user's folder; and the work folders of running jobs, with everything
// in them. Each path is removed only while its owner has it on the register: a failed job's
// folder, kept for inspection, is off it once the job is over.
#include <filesystem>
#include <map>
#include <mutex>

namespace quillow {

class EndRegister {
 public:
  enum class Removal { File, Tree };
  explicit EndRegister(Removal removal) : removal_(removal) {}

  // Puts `path` on the register and returns its entry, for drop(); -1 once the end has begun
  // (the owner is then to remove what it made itself).
  int add(const std::filesystem::path& path) noexcept;
  // Takes the entry off the register, once its path has been removed or kept for good. An entry
  // the end has held stays: its owner gives it up as soon as the end kills its tool, too early
  // to keep it from the removal. -1 is ignored.
  void drop(int entry) noexcept;
  // From now on nothing is added to the register and nothing comes off it.
  void hold() noexcept;
  // Holds the register and removes every path on it.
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

// A job's work folder on the register for as long as this object lives.
class RunningWorkFolder {
 public:
  explicit RunningWorkFolder(const std::filesystem::path& folder) : entry_(work_folders().add(folder)) {}
  ~RunningWorkFolder() { work_folders().drop(entry_); }
  RunningWorkFolder(const RunningWorkFolder&) = delete;
  RunningWorkFolder& operator=(const RunningWorkFolder&) = delete;

 private:
  int entry_;
};

}  // namespace quillow
