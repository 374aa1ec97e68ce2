#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "core/text.h"
#include "platform/child_registry.h"
#include "platform/inherited_descriptors.h"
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

// What one standard stream of the child becomes.
struct StreamPlan {
  enum class Action { Keep, OpenNull, Duplicate } action = Action::Keep;
  int fd = -1;  // for Duplicate
};

// Sets up one standard stream of the child. `pipe_read` receives our end of a pipe.
Result<StreamPlan> plan_stream(const Stdio& s, int target, UniqueFd& pipe_read, UniqueFd& pipe_write) {
  switch (s.kind()) {
    case Stdio::Kind::Inherit:
      return StreamPlan{};
    case Stdio::Kind::Null:
      return StreamPlan{StreamPlan::Action::OpenNull};
    case Stdio::Kind::File:
      return StreamPlan{StreamPlan::Action::Duplicate, s.file_handle().fd()};
    case Stdio::Kind::Piped: {
      if (target == 0) return StreamPlan{StreamPlan::Action::OpenNull};
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return fail(last_os_error_text());
      pipe_read = UniqueFd(fds[0]);
      pipe_write = UniqueFd(fds[1]);
      return StreamPlan{StreamPlan::Action::Duplicate, fds[1]};
    }
  }
  return StreamPlan{};
}

// The files that exec tries in turn: the program itself when its name has a folder part, else
// the name in each folder of our PATH, as posix_spawnp searches it.
std::vector<std::string> exec_candidates(const fs::path& program, bool has_folder) {
  if (has_folder) return {program.string()};
  const std::string& name = program.native();
  if (name.empty()) return {};
  const char* path_env = std::getenv("PATH");
  const std::string_view path = path_env ? path_env : "/bin:/usr/bin";
  std::vector<std::string> candidates;
  std::size_t from = 0;
  for (;;) {
    const std::size_t colon = path.find(':', from);
    const std::string_view dir = path.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from);
    // An empty entry is the current folder.
    candidates.push_back(dir.empty() ? name : std::string(dir) + "/" + name);
    if (colon == std::string_view::npos) break;
    from = colon + 1;
  }
  return candidates;
}

// Everything the child needs, made before the fork: between fork and exec only
// async-signal-safe calls may run, so nothing is allocated there.
struct ChildPlan {
  pid_t parent;
  StreamPlan streams[3];
  const char* cwd;  // none: ours
  std::vector<const char*> candidates;
  bool searched;  // a PATH search goes on past the files that are missing or not ours to run
  char** argv;
  char** envp;
  int fd_limit;  // for a system that can neither mark a range of descriptors nor list them
};

[[noreturn]] void report_and_exit(int report_fd, int error) {
  while (::write(report_fd, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Signals that we catch (and SIGPIPE, which we ignore) go back to their default action;
// others that we ignore stay ignored, as exec leaves them.
void reset_signal_actions() {
  for (int s = 1; s < NSIG; ++s) {
    if (s == SIGKILL || s == SIGSTOP) continue;
    struct sigaction current {};
    if (::sigaction(s, nullptr, &current) != 0) continue;
    const bool caught = (current.sa_flags & SA_SIGINFO) || (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
    if (!caught && s != SIGPIPE) continue;
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(s, &fallback, nullptr);
  }
}

bool apply_stream(const StreamPlan& plan, int target) {
  switch (plan.action) {
    case StreamPlan::Action::Keep:
      return true;
    case StreamPlan::Action::OpenNull: {
      const int fd = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
      if (fd < 0) return false;
      if (fd == target) return true;
      const bool moved = ::dup2(fd, target) >= 0;
      ::close(fd);
      return moved;
    }
    case StreamPlan::Action::Duplicate:
      // dup2 onto itself would keep the close-on-exec flag.
      if (plan.fd == target) return ::fcntl(target, F_SETFD, 0) == 0;
      return ::dup2(plan.fd, target) >= 0;
  }
  return true;
}

// Errors after which a PATH search tries the next folder, as posix_spawnp does.
bool search_goes_on(int error) {
  return error == EACCES || error == ENOENT || error == ENOTDIR || error == ESTALE || error == ENODEV ||
         error == ETIMEDOUT;
}

// The child between fork and exec.
[[noreturn]] void become_child(const ChildPlan& plan, int report_fd) {
  // The tool must not outlive us, even when we are killed; a parent that is already gone
  // would not send the signal.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_and_exit(report_fd, errno);
  if (::getppid() != plan.parent) ::_exit(127);
  // A group of its own, so that the tool with every helper it starts can be killed at once.
  ::setpgid(0, 0);
  reset_signal_actions();
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int target = 0; target < 3; ++target)
    if (!apply_stream(plan.streams[target], target)) report_and_exit(report_fd, errno);
  // Only the three streams go on to the tool, whatever the libraries in the program opened.
  keep_only_standard_streams_across_exec(plan.fd_limit);
  if (plan.cwd && ::chdir(plan.cwd) != 0) report_and_exit(report_fd, errno);
  int error = ENOENT;
  bool denied = false;
  for (const char* file : plan.candidates) {
    ::execve(file, plan.argv, plan.envp);
    error = errno;
    if (!plan.searched || !search_goes_on(error)) report_and_exit(report_fd, error);
    denied = denied || error == EACCES;
  }
  report_and_exit(report_fd, denied ? EACCES : error);
}

// Forks the child; the parent's signals are blocked meanwhile, so that no handler of ours runs
// in the child before it has put the default actions back.
Result<pid_t> fork_child(const ChildPlan& plan, int report_fd) {
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::fork();
  if (pid == 0) become_child(plan, report_fd);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return fail(os_error_text(fork_error));
  // Also here, so that the group exists before anyone may kill it.
  ::setpgid(pid, pid);
  return pid;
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
  for (;;) {
    siginfo_t info{};
    // WNOWAIT: reaped only once off the register, so that its ID cannot be reused while on it.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) break;
    if (errno == EINTR) continue;
    return fail_and_forget();
  }
  return reap();
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (status_) return status_;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return fail_and_forget();
  if (info.si_pid == 0) return std::optional<ExitStatus>();
  auto status = reap();
  if (!status) return fail(status.error());
  return status_;
}

Result<ExitStatus> Child::reap() {
  unregister_child(pid_);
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

// A child that cannot be waited for is no longer ours to know: off the register, so that the
// program's end never kills a process that has since taken over its ID.
std::unexpected<std::string> Child::fail_and_forget() {
  const std::string text = last_os_error_text();
  unregister_child(pid_);
  return fail(text);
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

  ChildPlan plan;
  plan.parent = ::getpid();
  UniqueFd unused_r, unused_w, out_r, out_w, err_r, err_w;
  UniqueFd* pipe_ends[3][2] = {{&unused_r, &unused_w}, {&out_r, &out_w}, {&err_r, &err_w}};
  const Stdio* streams[3] = {&in, &out, &err};
  for (int target = 0; target < 3; ++target) {
    auto planned = plan_stream(*streams[target], target, *pipe_ends[target][0], *pipe_ends[target][1]);
    if (!planned) return fail(planned.error());
    plan.streams[target] = *planned;
  }
  plan.cwd = cwd ? cwd->c_str() : nullptr;
  const std::vector<std::string> candidates = exec_candidates(program, has_folder);
  for (const auto& c : candidates) plan.candidates.push_back(c.c_str());
  plan.searched = !has_folder;

  std::vector<std::string> argv_store;
  argv_store.push_back(program_in.string());
  for (const auto& a : args) argv_store.push_back(a);
  std::vector<std::string> env_store = child_environment(env);
  auto argv = c_strings(argv_store);
  auto envp = c_strings(env_store);
  plan.argv = argv.data();
  plan.envp = envp.data();
  struct rlimit files {};
  plan.fd_limit = ::getrlimit(RLIMIT_NOFILE, &files) != 0 ? 1024
                  : files.rlim_cur > static_cast<rlim_t>(INT_MAX) ? INT_MAX
                                                                   : static_cast<int>(files.rlim_cur);

  // The child tells why it could not start through a pipe that its exec closes.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(last_os_error_text());
  UniqueFd report_read(report[0]), report_write(report[1]);
  auto pid = start_registered_child([&] {
    auto forked = fork_child(plan, report_write.fd);
    // Closed before the next child is forked, which would otherwise hold it open too.
    report_write.reset();
    return forked;
  });
  if (!pid) return fail(pid.error());
  int child_error = 0;
  ssize_t n;
  while ((n = ::read(report_read.fd, &child_error, sizeof child_error)) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof child_error)) {
    unregister_child(*pid);
    while (::waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return fail(os_error_text(child_error));
  }
  return Spawned{*pid, std::move(out_r), std::move(err_r)};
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
