/*
 * Sets up a pipe that a signal handler writes to, a detached thread that reads from it, and
 * handlers that restart the calls they interrupt; the follower is started before the handlers are
 * caught, so the pipe exists when a handler first writes.
 */
#include "platform/signal_relay.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <system_error>
#include <thread>

namespace quillow {

bool start_signal_follower(int (&wake_pipe)[2], void (*follow)()) {
  if (::pipe2(wake_pipe, O_CLOEXEC) != 0) return false;
  ::fcntl(wake_pipe[1], F_SETFL, O_NONBLOCK);
  try {
    std::thread(follow).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void catch_signal(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
}

void catch_unless_ignored(int signal_number, void (*handler)(int)) {
  struct sigaction current {};
  if (::sigaction(signal_number, nullptr, &current) != 0) return;
  // A handler installed with SA_SIGINFO is never SIG_IGN, so only the plain handler field is
  // compared.
  if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) return;
  catch_signal(signal_number, handler);
}

}  // namespace quillow
