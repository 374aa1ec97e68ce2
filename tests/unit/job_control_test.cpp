#include "platform/job_control.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/file_text.h"

namespace quillow {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::file_contents;

// The state letter of a process ('T' when stopped, 'Z' when it waits to be reaped); 0 once gone.
char state_of(pid_t pid) {
  const std::string stat = file_contents("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t end = stat.rfind(')');
  return end == std::string::npos || end + 2 >= stat.size() ? 0 : stat[end + 2];
}

std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(tasks, ec)) {
    std::istringstream list(file_contents(task.path() / "children"));
    for (pid_t child; list >> child;) children.push_back(child);
  }
  return children;
}

bool within(std::chrono::milliseconds bound, const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A forked copy of the test process as a program in a job of its own: it follows the stops, keeps
// one tool running and starts and kills further tools as fast as it can, so that some start while
// the program is being stopped. The copy, and its tools with it, is killed at the end.
class ProgramWithTools {
 public:
  explicit ProgramWithTools(bool orphaned_group) {
    int report[2];
    if (::pipe(report) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) run(orphaned_group, report[1]);
    ::close(report[1]);
    if (::read(report[0], &long_tool_, sizeof long_tool_) != sizeof long_tool_) long_tool_ = 0;
    ::close(report[0]);
  }
  ~ProgramWithTools() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  pid_t long_tool() const { return long_tool_; }

 private:
  [[noreturn]] static void run(bool orphaned_group, int report_fd) {
    // A job of its own, as a shell starts one; in a session of its own its group is orphaned, and
    // the kernel discards a terminal's stop of it.
    if (orphaned_group ? ::setsid() < 0 : ::setpgid(0, 0) != 0) ::_exit(1);
    stop_the_tools_with_the_program();
    std::thread([report_fd] {
      auto long_tool = Command("/bin/sleep").arg("60").spawn();
      const pid_t pid = long_tool ? long_tool->id() : 0;
      if (::write(report_fd, &pid, sizeof pid) != sizeof pid) ::_exit(1);
      for (;;) {
        auto brief = Command("/bin/sleep").arg("60").spawn();
        if (!brief) continue;
        ::kill(brief->id(), SIGKILL);
        (void)brief->wait();
      }
    }).detach();
    for (;;) ::pause();
  }

  pid_t pid_ = -1;
  pid_t long_tool_ = 0;
};

TEST(JobControl, AStopOfTheProgramsGroupStopsEveryToolUntilTheContinue) {
  ProgramWithTools program(false);
  ASSERT_GT(program.long_tool(), 0);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ::kill(-program.pid(), SIGTSTP);
    ASSERT_TRUE(within(2s, [&] { return state_of(program.pid()) == 'T'; })) << "the program did not stop";
    // None of its tools runs, also none that was starting as the program stopped; one that its
    // job had killed may take a moment to die.
    const auto tools = children_of(program.pid());
    ASSERT_FALSE(tools.empty());
    for (pid_t tool : tools)
      EXPECT_TRUE(within(500ms, [&] { return state_of(tool) == 'T' || state_of(tool) == 'Z'; })) << "tool " << tool;
    ::kill(-program.pid(), SIGCONT);
    ASSERT_TRUE(within(2s, [&] { return state_of(program.pid()) != 'T' && state_of(program.long_tool()) != 'T'; }))
        << "the program or its tool was not continued";
  }
}

TEST(JobControl, WhereTheKernelDiscardsTheStopTheToolsGoOn) {
  ProgramWithTools program(true);
  ASSERT_GT(program.long_tool(), 0);
  ::kill(-program.pid(), SIGTSTP);
  std::this_thread::sleep_for(200ms);
  EXPECT_NE(state_of(program.pid()), 'T');
  EXPECT_TRUE(within(2s, [&] { return state_of(program.long_tool()) != 'T'; })) << "the tool stays stopped";
}

}  // namespace
}  // namespace quillow
