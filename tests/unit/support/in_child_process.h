#pragma once
// Runs a part of a test in a forked copy of the test process, for what cannot be undone in the
// test process itself, such as the end of the program's work.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace quillow::testing {

// `body` returns the first fault it found, or nothing; its text comes back here, and so does a
// child that did not end by itself.
inline std::string in_child_process(const std::function<std::string()>& body) {
  int report[2];
  if (::pipe(report) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    ::close(report[0]);
    const std::string fault = body();
    for (std::size_t done = 0; done < fault.size();) {
      const ssize_t n = ::write(report[1], fault.data() + done, fault.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  std::string fault;
  char buf[4096];
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) fault.append(buf, static_cast<std::size_t>(n));
  ::close(report[0]);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  if (!WIFEXITED(raw) || WEXITSTATUS(raw) != 0) fault += " (the child process ended with status " + std::to_string(raw) + ")";
  return fault;
}

}  // namespace quillow::testing
