/*
 * Checks what end_program_work does, inside forked copies of the process. It kills a running tool
 * together with the helper in its process group, and removes the work folder still held by a
 * RunningWorkFolder and the staged output in flight. It leaves a released folder and the earlier
 * output alone, and afterwards refuses to start tools or stage outputs. A second test checks that
 * setting up ending-signal handling leaves an already ignored SIGHUP ignored.
 */
#include "platform/program_end.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/end_register.h"
#include "platform/process.h"
#include "support/file_text.h"
#include "support/in_child_process.h"
#include "support/temp_folder.h"
#include "upscale/output_file.h"

namespace quillow {
namespace {
namespace fs = std::filesystem;
using testing::TempFolder;
using testing::file_contents;
using testing::in_child_process;
using testing::put_file;

// Alive and not a zombie waiting to be reaped.
bool running(pid_t pid) {
  const std::string stat = file_contents("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t end = stat.rfind(')');
  // The state field follows the last ')' and a space; rfind is used since the name in parentheses
  // may itself hold ')'. Text with no ')' counts as not running.
  return end != std::string::npos && stat.compare(end + 2, 1, "Z") != 0;
}

TEST(ProgramEnd, EndsTheRunningToolsThenRemovesWhatTheRunningJobsLeaveAndStartsNothingMore) {
  TempFolder t;
  const fs::path work = t.path() / "quillow_1";
  const fs::path kept = t.path() / "quillow_2";
  const fs::path out = t.path() / "export.mp4";
  for (const fs::path& dir : {work / "in", kept / "in"}) {
    fs::create_directories(dir);
    put_file(dir / "frame_00000001.png", "frame");
  }
  put_file(out, "earlier");
  const fs::path helper_file = t.path() / "helper.pid";

  const std::string fault = in_child_process([&]() -> std::string {
    RunningWorkFolder running_job(work);
    // A failed job's folder: off the register once that job was over.
    std::optional<RunningWorkFolder> failed_job(std::in_place, kept);
    // Resetting the optional destroys the RunningWorkFolder, taking kept off the register while
    // its files stay.
    failed_job.reset();
    auto in_flight = StagedOutput::create(out, t.path());
    if (!in_flight) return "no staged output";
    put_file(in_flight->path(), "half an export");

    std::optional<Result<ExitStatus>> tool_status;
    std::thread job([&] {
      // The shell backgrounds sleep 60, writes its pid to helper_file (passed as $0) and waits, so
      // the helper shares the tool's group but is not our child.
      auto child = Command("/bin/sh").args({"-c", "sleep 60 & echo $! > \"$0\"; wait", helper_file.string()}).spawn();
      tool_status = child ? child->wait() : Result<ExitStatus>(fail(child.error()));
    });
    pid_t helper = 0;
    // Waits up to 500 × 10 ms, five seconds, for the pid to appear.
    for (int i = 0; i < 500 && helper == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      helper = std::atoi(file_contents(helper_file).c_str());
    }
    if (helper == 0) return "the tool did not start its helper";

    end_program_work();
    job.join();
    if (!tool_status || !*tool_status || (*tool_status)->signal != SIGKILL) return "the tool was not killed";
    // The helper is no child of ours; it is reaped by whoever inherits it.
    for (int i = 0; i < 200 && running(helper); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (running(helper)) return "the tool's helper runs on";
    if (fs::exists(work)) return "the running job's work folder stays";
    if (fs::exists(in_flight->path())) return "the export in flight stays";
    if (!fs::exists(kept / "in" / "frame_00000001.png")) return "the failed job's folder went";
    if (file_contents(out) != "earlier") return "the earlier output changed";

    auto refused = Command("/bin/true").status();
    // Error 125 is ECANCELED on Linux: after the end, starting a command is refused.
    if (refused || refused.error() != "Operation canceled (os error 125)") return "a tool started after the end";
    auto late = StagedOutput::create(out, t.path());
    if (late || late.error() != std::errc::operation_canceled) return "an export began after the end";
    return "";
  });
  EXPECT_EQ(fault, "");
  EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 3);  // kept, out, helper.pid
}

TEST(ProgramEnd, AnEndingSignalIgnoredAtStartStaysIgnored) {
  const std::string fault = in_child_process([]() -> std::string {
    ::signal(SIGHUP, SIG_IGN);
    // Had setting up the handlers replaced the ignore, raising SIGHUP would end the program's work
    // and /bin/true would be refused after the 200 ms pause.
    end_program_work_on_ending_signals();
    ::raise(SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto still = Command("/bin/true").status();
    return still && still->success() ? "" : "the program's work ended";
  });
  EXPECT_EQ(fault, "");
}

}  // namespace
}  // namespace quillow
