#include "platform/program_end.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/child_registry.h"
#include "platform/end_register.h"
#include "platform/job_control.h"
#include "platform/signal_relay.h"

namespace quillow {
namespace {

// SIGQUIT is the terminal's quit (Ctrl-\): a user's end like SIGINT, not a crash, so what the
// program's work leaves is removed all the same.
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// The handler only passes the signal on to the ender thread: ending the work takes locks and
// waits, which no signal handler may.
int g_signal_pipe[2] = {-1, -1};

extern "C" void pass_signal_on(int signal_number) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal_number);
  // Non-blocking: with the pipe full, an earlier signal already ends the program.
  [[maybe_unused]] const ssize_t n = ::write(g_signal_pipe[1], &number, 1);
  errno = saved;
}

void end_on_signals() {
  unsigned char number = 0;
  for (;;) {
    const ssize_t n = ::read(g_signal_pipe[0], &number, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
  end_program_work();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(number, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(number);
  // Not reached: the signal's default action ends the process.
  ::_exit(128 + number);
}

}  // namespace

void end_program_work() noexcept {
  static std::mutex ending;
  std::lock_guard lock(ending);
  // Held first: a job whose tool is killed gives up its entries at once.
  staged_outputs().hold();
  work_folders().hold();
  temporary_files().hold();
  end_registered_children(kToolEndBound);
  staged_outputs().remove_all();
  work_folders().remove_all();
  temporary_files().remove_all();
}

void end_program_work_on_ending_signals() {
  stop_the_tools_with_the_program();
  if (g_signal_pipe[0] >= 0) return;
  if (!start_signal_follower(g_signal_pipe, end_on_signals)) return;
  for (int s : kEndingSignals) catch_unless_ignored(s, pass_signal_on);
}

}  // namespace quillow
