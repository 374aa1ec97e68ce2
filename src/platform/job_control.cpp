#include "platform/job_control.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/child_registry.h"
#include "platform/signal_relay.h"

namespace quillow {
namespace {

constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// The handlers only note the signal and wake the stopper thread: stopping the tools takes the
// register's lock, which no signal handler may.
std::atomic<int> g_stop_asked{0};  // the stop signal not yet acted on
std::atomic<bool> g_continue_asked{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
int g_wake_pipe[2] = {-1, -1};

void wake_the_stopper() {
  const char any = 0;
  // Non-blocking: with the pipe full, the stopper has been woken already.
  [[maybe_unused]] const ssize_t n = ::write(g_wake_pipe[1], &any, 1);
}

extern "C" void note_stop(int signal_number) {
  const int saved = errno;
  g_stop_asked.store(signal_number);
  wake_the_stopper();
  errno = saved;
}

// A continue does not cancel a stop noted before it: its handler may run after the handler of a
// later stop, so their order here is not the order in which they came.
extern "C" void note_continue(int) {
  const int saved = errno;
  g_continue_asked.store(true);
  wake_the_stopper();
  errno = saved;
}

// Stops the program as `signal_number`'s default action does; returns once the program is
// continued, or at once when the kernel discards the stop.
void stop_the_program(int signal_number) {
  struct sigaction fallback {}, ours {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal_number, &fallback, &ours);
  sigset_t only, old;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &only, &old);
  // Stops asked for since this one was taken end with it, as pending stops merge.
  g_stop_asked.store(0);
  ::raise(signal_number);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::sigaction(signal_number, &ours, nullptr);
}

void follow_stops_and_continues() {
  for (;;) {
    char woken[64];
    const ssize_t n = ::read(g_wake_pipe[0], woken, sizeof woken);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    if (g_continue_asked.exchange(false)) signal_registered_children(SIGCONT);
    if (const int stop = g_stop_asked.exchange(0)) {
      // SIGSTOP, which no tool can catch or ignore: a tool must not run on while we are stopped.
      signal_registered_children(SIGSTOP, [stop] { stop_the_program(stop); });
      signal_registered_children(SIGCONT);
    }
  }
}

}  // namespace

void stop_the_tools_with_the_program() {
  if (g_wake_pipe[0] >= 0) return;
  if (!start_signal_follower(g_wake_pipe, follow_stops_and_continues)) return;
  for (int s : kStopSignals) catch_unless_ignored(s, note_stop);
  // Also where it was ignored: the kernel continues us whatever its action, and the tools must go
  // on with us.
  catch_signal(SIGCONT, note_continue);
}

}  // namespace quillow
