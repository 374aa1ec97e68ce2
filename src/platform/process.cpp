#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

#include "core/text.h"
#include "platform/os_error.h"

extern char** environ;

namespace quillow {
namespace fs = std::filesystem;

struct FileHandle::Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() { ::close(fd); }
};

Result<FileHandle> FileHandle::create(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(last_os_error_text());
  FileHandle h;
  h.fd_ = std::make_shared<Fd>(fd);
  return h;
}

Result<FileHandle> FileHandle::try_clone() const {
  if (!fd_) return fail(os_error_text(EBADF));
  const int fd = ::fcntl(fd_->fd, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return fail(last_os_error_text());
  FileHandle h;
  h.fd_ = std::make_shared<Fd>(fd);
  return h;
}

int FileHandle::fd() const { return fd_ ? fd_->fd : -1; }

namespace {

// Closes a descriptor when it goes out of scope.
struct UniqueFd {
  int fd = -1;
  UniqueFd() = default;
  explicit UniqueFd(int f) : fd(f) {}
  UniqueFd(UniqueFd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    reset();
    fd = o.fd;
    o.fd = -1;
    return *this;
  }
  ~UniqueFd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

ExitStatus decode_status(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) s.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) s.signal = WTERMSIG(raw);
  return s;
}

// The child's environment: ours without the overridden names (compared case-blind), then
// the overrides.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [k, v] : overrides)
      if (k.size() == name.size() && ::strncasecmp(k.data(), name.data(), k.size()) == 0) replaced = true;
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [k, v] : overrides) env.push_back(k + "=" + v);
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& list) {
  std::vector<char*> out;
  out.reserve(list.size() + 1);
  for (auto& s : list) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

struct Spawned {
  pid_t pid;
  UniqueFd out_read, err_read;
};

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&fa_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa_); }
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_;
};

class SpawnAttr {
 public:
  SpawnAttr() {
    posix_spawnattr_init(&attr_);
    // Children start with default signal handling and no blocked signals, whatever ours are
    // (we ignore SIGPIPE, which exec would otherwise pass on).
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr_); }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// Sets up one standard stream of the child. `pipe_read` receives our end of a pipe.
Status plan_stream(FileActions& fa, const Stdio& s, int target, UniqueFd& pipe_read, UniqueFd& pipe_write) {
  switch (s.kind()) {
    case Stdio::Kind::Inherit:
      return {};
    case Stdio::Kind::Null:
      posix_spawn_file_actions_addopen(fa.get(), target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
      return {};
    case Stdio::Kind::File:
      posix_spawn_file_actions_adddup2(fa.get(), s.file_handle().fd(), target);
      return {};
    case Stdio::Kind::Piped: {
      if (target == 0) {
        posix_spawn_file_actions_addopen(fa.get(), 0, "/dev/null", O_RDONLY, 0);
        return {};
      }
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return fail(last_os_error_text());
      pipe_read = UniqueFd(fds[0]);
      pipe_write = UniqueFd(fds[1]);
      posix_spawn_file_actions_adddup2(fa.get(), fds[1], target);
      return {};
    }
  }
  return {};
}

}  // namespace

Child::Child(Child&& o) noexcept : pid_(o.pid_), status_(o.status_) { o.pid_ = -1; }
Child& Child::operator=(Child&& o) noexcept {
  pid_ = o.pid_;
  status_ = o.status_;
  o.pid_ = -1;
  return *this;
}
Child::~Child() = default;

Result<ExitStatus> Child::wait() {
  if (status_) return *status_;
  int raw = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid_, &raw, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    return fail(last_os_error_text());
  }
  status_ = decode_status(raw);
  return *status_;
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (status_) return status_;
  int raw = 0;
  const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
  if (r == 0) return std::optional<ExitStatus>();
  if (r < 0) return fail(last_os_error_text());
  status_ = decode_status(raw);
  return status_;
}

void Child::pause_while_running(std::chrono::milliseconds interval) const {
  const auto deadline = std::chrono::steady_clock::now() + interval;
  // A process descriptor becomes readable when the child exits; without one, plain sleep.
  const int fd = status_ ? -1 : static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (fd < 0) {
    if (!status_) std::this_thread::sleep_until(deadline);
    return;
  }
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) std::this_thread::sleep_until(deadline);
    break;
  }
  ::close(fd);
}

Command::Command(fs::path program) : program_(std::move(program)) {}
Command& Command::arg(std::string a) {
  args_.push_back(std::move(a));
  return *this;
}
Command& Command::args(std::vector<std::string> list) {
  for (auto& a : list) args_.push_back(std::move(a));
  return *this;
}
Command& Command::env(std::string name, std::string value) {
  for (auto& [k, v] : env_)
    if (::strcasecmp(k.c_str(), name.c_str()) == 0) {
      k = std::move(name);
      v = std::move(value);
      return *this;
    }
  env_.emplace_back(std::move(name), std::move(value));
  return *this;
}
Command& Command::current_dir(fs::path dir) {
  cwd_ = std::move(dir);
  return *this;
}
Command& Command::stdin_(Stdio s) {
  stdin_cfg_ = std::move(s);
  return *this;
}
Command& Command::stdout_(Stdio s) {
  stdout_cfg_ = std::move(s);
  return *this;
}
Command& Command::stderr_(Stdio s) {
  stderr_cfg_ = std::move(s);
  return *this;
}
Command& Command::creation_flags(std::uint32_t flags) {
  flags_ = flags;
  return *this;
}

namespace {

// The system takes every text as a C string, which ends at the first NUL: such a text would
// reach the child cut short and name another file, option or folder than the one given.
bool any_text_holds_nul(const fs::path& program, const std::vector<std::string>& args,
                        const std::vector<std::pair<std::string, std::string>>& env,
                        const std::optional<fs::path>& cwd) {
  if (holds_nul(program.native()) || (cwd && holds_nul(cwd->native()))) return true;
  for (const auto& a : args)
    if (holds_nul(a)) return true;
  for (const auto& [k, v] : env)
    if (holds_nul(k) || holds_nul(v)) return true;
  return false;
}

Result<Spawned> start(const fs::path& program_in, const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& env,
                      const std::optional<fs::path>& cwd, const Stdio& in, const Stdio& out,
                      const Stdio& err) {
  if (any_text_holds_nul(program_in, args, env, cwd)) return fail(os_error_text(EINVAL));
  // A relative path with a folder part is meant relative to our current folder, not the
  // child's working folder.
  fs::path program = program_in;
  const bool has_folder = program.native().find('/') != std::string::npos;
  if (has_folder && program.is_relative() && cwd) {
    std::error_code ec;
    program = fs::absolute(program, ec);
  }

  FileActions fa;
  UniqueFd unused_r, unused_w, out_r, out_w, err_r, err_w;
  if (auto s = plan_stream(fa, in, 0, unused_r, unused_w); !s) return fail(s.error());
  if (auto s = plan_stream(fa, out, 1, out_r, out_w); !s) return fail(s.error());
  if (auto s = plan_stream(fa, err, 2, err_r, err_w); !s) return fail(s.error());
  if (cwd) posix_spawn_file_actions_addchdir_np(fa.get(), cwd->c_str());

  std::vector<std::string> argv_store;
  argv_store.push_back(program_in.string());
  for (const auto& a : args) argv_store.push_back(a);
  std::vector<std::string> env_store = child_environment(env);
  auto argv = c_strings(argv_store);
  auto envp = c_strings(env_store);

  SpawnAttr attr;
  pid_t pid = -1;
  const int rc = has_folder ? ::posix_spawn(&pid, program.c_str(), fa.get(), attr.get(), argv.data(), envp.data())
                            : ::posix_spawnp(&pid, program.c_str(), fa.get(), attr.get(), argv.data(), envp.data());
  if (rc != 0) return fail(os_error_text(rc));
  return Spawned{pid, std::move(out_r), std::move(err_r)};
}

}  // namespace

Result<Child> Command::spawn() const {
  auto s = start(program_, args_, env_, cwd_, stdin_cfg_, stdout_cfg_, stderr_cfg_);
  if (!s) return fail(s.error());
  return Child(s->pid);
}

Result<ExitStatus> Command::status() const {
  auto child = spawn();
  if (!child) return fail(child.error());
  return child->wait();
}

Result<Output> Command::output() const {
  auto s = start(program_, args_, env_, cwd_, Stdio::null(), Stdio::piped(), Stdio::piped());
  if (!s) return fail(s.error());
  Output result;
  // Read both streams as they come, so neither pipe fills up and stalls the child.
  pollfd fds[2] = {{s->out_read.fd, POLLIN, 0}, {s->err_read.fd, POLLIN, 0}};
  std::string* sinks[2] = {&result.stdout_bytes, &result.stderr_bytes};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    const int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  Child child(s->pid);
  auto st = child.wait();
  if (!st) return fail(st.error());
  result.status = *st;
  return result;
}

}  // namespace quillow
