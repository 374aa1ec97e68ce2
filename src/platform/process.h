#pragma once
// Child processes: an argv vector (never a shell), an inherited environment with overrides,
// a working folder, and standard streams set to null, inherited, a file, or captured.
//
// Each child leads a process group of its own and is killed (SIGKILL) when the thread that
// started it ends, and so when the program dies, even by SIGKILL: start a tool only from a
// thread that outlives it (every caller here waits for its tools). While it runs it is on the
// program's register of children (platform/child_registry.h), so the program's end can stop it.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace quillow {

// An open file that a child's output can be sent to. Copies share the descriptor.
class FileHandle {
 public:
  // Creates the file for writing, or empties it when it exists.
  static Result<FileHandle> create(const std::filesystem::path& path);
  // A second handle on the same open file (its own descriptor, same file position).
  Result<FileHandle> try_clone() const;
  int fd() const;
  bool valid() const { return fd_ != nullptr; }

 private:
  struct Fd;
  std::shared_ptr<Fd> fd_;
};

class Stdio {
 public:
  enum class Kind { Inherit, Null, Piped, File };
  static Stdio inherit() { return Stdio(Kind::Inherit); }
  static Stdio null() { return Stdio(Kind::Null); }
  static Stdio piped() { return Stdio(Kind::Piped); }
  static Stdio file(FileHandle handle) {
    Stdio s(Kind::File);
    s.file_ = std::move(handle);
    return s;
  }
  Kind kind() const { return kind_; }
  const FileHandle& file_handle() const { return file_; }

 private:
  explicit Stdio(Kind k) : kind_(k) {}
  Kind kind_;
  FileHandle file_;
};

struct ExitStatus {
  std::optional<int> code;  // none when the child ended by a signal
  int signal = 0;
  bool success() const { return code && *code == 0; }
};

struct Output {
  ExitStatus status;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

class Child {
 public:
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();  // neither waits nor kills: only the program's end stops a running child

  pid_t id() const { return pid_; }
  // Blocks until the child exits.
  Result<ExitStatus> wait();
  // The status when the child has exited, none while it runs; never blocks.
  Result<std::optional<ExitStatus>> try_wait();
  // Sleeps for up to `interval`, ending early once the child has exited (it is not reaped).
  void pause_while_running(std::chrono::milliseconds interval) const;

 private:
  friend class Command;
  explicit Child(pid_t pid) : pid_(pid) {}
  Result<ExitStatus> reap();
  std::unexpected<std::string> fail_and_forget();
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
};

class Command {
 public:
  explicit Command(std::filesystem::path program);

  Command& arg(std::string a);
  Command& args(std::vector<std::string> list);
  // Adds a variable to the inherited environment, replacing any inherited variable whose name
  // matches without regard to letter case (names are case-blind on the original platform).
  Command& env(std::string name, std::string value);
  Command& current_dir(std::filesystem::path dir);
  Command& stdin_(Stdio s);
  Command& stdout_(Stdio s);
  Command& stderr_(Stdio s);
  Command& creation_flags(std::uint32_t flags);

  const std::filesystem::path& program() const { return program_; }
  const std::vector<std::string>& argv_tail() const { return args_; }
  const std::vector<std::pair<std::string, std::string>>& env_overrides() const { return env_; }
  std::uint32_t creation_flags() const { return flags_; }

  // Starts the child with the configured streams (standard input defaults to null, the others
  // are inherited). The error is the operating system's text when it cannot start; a program,
  // argument, variable or working folder that holds a NUL starts nothing (EINVAL), and neither
  // does anything once the program's end has begun (ECANCELED). A name without a folder part is
  // looked up on our PATH. The child starts with default signal actions (but for those we
  // ignore, other than SIGPIPE), no blocked signals, and none of our descriptors but its three
  // standard streams.
  Result<Child> spawn() const;
  // Runs to the end with standard input null and both output streams captured together, so a
  // child that writes much to either never blocks.
  Result<Output> output() const;
  // Runs to the end with the configured streams.
  Result<ExitStatus> status() const;

 private:
  std::filesystem::path program_;
  std::vector<std::string> args_;
  std::vector<std::pair<std::string, std::string>> env_;
  std::optional<std::filesystem::path> cwd_;
  Stdio stdin_cfg_ = Stdio::null();
  Stdio stdout_cfg_ = Stdio::inherit();
  Stdio stderr_cfg_ = Stdio::inherit();
  std::uint32_t flags_ = 0;
};

}  // namespace quillow
