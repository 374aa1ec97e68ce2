#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/inherited_descriptors.h"
#include "platform/os_error.h"
#include "procutil/cmd.h"
#include "support/file_text.h"
#include "support/in_child_process.h"
#include "support/scoped_state.h"
#include "support/temp_folder.h"

namespace quillow {
namespace {
namespace fs = std::filesystem;
using testing::file_contents;
using testing::put_file;

TEST(Process, CapturesBothStreamsOfAChattyChildWithoutBlocking) {
  // Far more than a pipe holds, on both streams at once.
  auto out = Command("/bin/sh")
                 .args({"-c", "head -c 300000 /dev/zero | tr '\\0' o; head -c 300000 /dev/zero | tr '\\0' e >&2; exit 3"})
                 .output();
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->stdout_bytes.size(), 300000u);
  EXPECT_EQ(out->stderr_bytes.size(), 300000u);
  EXPECT_EQ(out->status.code, 3);
}

TEST(Process, ArgumentsReachTheChildUnparsed) {
  auto out = Command("/bin/printf").args({"[%s]", "a b", "&", "|", "$(id)", "中文"}).output();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_bytes, "[a b][&][|][$(id)][中文]");
}

TEST(Process, StandardInputIsClosedAndWorkingFolderApplies) {
  testing::TempFolder dir;
  auto out = Command("/bin/sh").args({"-c", "cat; pwd"}).current_dir(dir.path()).output();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_bytes, fs::canonical(dir.path()).string() + "\n");
}

TEST(Process, MissingProgramGivesTheSystemText) {
  auto out = Command("bin/does-not-exist").output();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
}

TEST(Process, OutputToAFileWithASecondHandleForErrors) {
  testing::TempFolder dir;
  auto log = FileHandle::create(dir.path() / "tool.log");
  ASSERT_TRUE(log);
  auto second = log->try_clone();
  ASSERT_TRUE(second);
  auto status = Command("/bin/sh")
                    .args({"-c", "echo out; echo err >&2; echo out2"})
                    .stdout_(Stdio::file(*log))
                    .stderr_(Stdio::file(*second))
                    .status();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
  EXPECT_EQ(file_contents(dir.path() / "tool.log"), "out\nerr\nout2\n");
}

TEST(Process, TryWaitDoesNotBlock) {
  auto child = Command("/bin/sleep").arg("0.3").stdout_(Stdio::null()).spawn();
  ASSERT_TRUE(child);
  auto early = child->try_wait();
  ASSERT_TRUE(early);
  EXPECT_FALSE(early->has_value());
  auto done = child->wait();
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->success());
  auto later = child->try_wait();
  ASSERT_TRUE(later && later->has_value());
}

TEST(Process, BareNamesAreSearchedOnPath) {
  auto out = Command("sh").args({"-c", "echo found"}).output();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_bytes, "found\n");
}

// posix_spawnp's search: each folder of PATH in turn (an empty entry is the current folder), past
// files that are missing or that we may not run, to the first one that runs; EACCES when only
// such files were found.
TEST(Process, ThePathSearchGoesOnPastFilesThatCannotRun) {
  testing::TempFolder dir;
  for (const char* sub : {"denied", "found"}) fs::create_directories(dir.path() / sub);
  const fs::path denied = dir.path() / "denied" / "quillow-tool";
  put_file(denied, "#!/bin/sh\necho denied\n");
  put_file(dir.path() / "found" / "quillow-tool", "#!/bin/sh\necho found\n");
  fs::permissions(dir.path() / "found" / "quillow-tool", fs::perms::owner_all);
  const std::string folders = dir.path().string() + "/missing::" + (dir.path() / "denied").string();
  {
    testing::ScopedEnv path("PATH", folders + ":" + (dir.path() / "found").string());
    auto out = Command("quillow-tool").output();
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->stdout_bytes, "found\n");
  }
  {
    testing::ScopedEnv path("PATH", folders);
    auto out = Command("quillow-tool").output();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "Permission denied (os error 13)");
  }
  {
    testing::ScopedEnv path("PATH", dir.path().string() + "/missing");
    auto out = Command("quillow-tool").current_dir(dir.path()).output();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "No such file or directory (os error 2)");
  }
}

// The program's end kills a tool by its group, so the tool with its helpers must be alone in it;
// and the tool must not inherit what we do with signals.
TEST(Process, AChildLeadsAGroupOfItsOwnWithDefaultSignals) {
  auto stat = Command("/bin/cat").arg("/proc/self/stat").output();
  ASSERT_TRUE(stat);
  std::istringstream fields(stat->stdout_bytes.substr(stat->stdout_bytes.rfind(')') + 2));
  std::string state;
  pid_t parent = 0, group = 0;
  fields >> state >> parent >> group;
  EXPECT_EQ(parent, ::getpid());
  EXPECT_EQ(std::to_string(group), stat->stdout_bytes.substr(0, stat->stdout_bytes.find(' ')));

  struct sigaction ignore {}, old_pipe {}, old_hup {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  ::sigaction(SIGHUP, &ignore, &old_hup);
  sigset_t term, old_mask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &term, &old_mask);
  auto status = Command("/bin/grep").args({"-E", "^Sig(Blk|Ign)", "/proc/self/status"}).output();
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::sigaction(SIGHUP, &old_hup, nullptr);
  ASSERT_TRUE(status);
  // SIGHUP (bit 0) stays ignored, as nohup wants it; SIGPIPE (bit 12) goes back to its default.
  EXPECT_EQ(status->stdout_bytes, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000001\n");
}

// Libraries in the program open descriptors without close-on-exec (a download's socket); a tool
// gets none of them, only the three streams it was given, however they were given.
TEST(Process, AChildGetsOnlyItsThreeStandardStreams) {
  const fs::path report = fs::path(QUILLOW_TEST_TOOLS_DIR) / "descriptor_report";
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  const int leaked_high = ::fcntl(leaked, F_DUPFD, 200);
  ASSERT_GE(leaked_high, 200);
  testing::TempFolder dir;
  auto log = FileHandle::create(dir.path() / "report.json");
  ASSERT_TRUE(log);

  auto captured = Command(report).output();
  auto to_file = Command(report).stdout_(Stdio::file(*log)).status();
  ::close(leaked);
  ::close(leaked_high);
  ASSERT_TRUE(captured) << captured.error();
  ASSERT_TRUE(to_file && to_file->success());
  for (const std::string& listing : {captured->stdout_bytes, file_contents(dir.path() / "report.json")}) {
    SCOPED_TRACE(listing);
    const auto fds = nlohmann::json::parse(listing);
    std::vector<std::string> numbers;
    for (const auto& [number, target] : fds.items()) numbers.push_back(number);
    EXPECT_EQ(numbers, (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(fds["0"], "/dev/null");
  }
}

// Where a range of descriptors cannot be marked at once (Linux before 5.11), the child marks each
// one it finds; the three streams stay as they are.
TEST(Process, TheFallbacksMarkEveryDescriptorAboveTheStreams) {
  for (const bool listed : {true, false}) {
    SCOPED_TRACE(listed ? "listed in /proc/self/fd" : "each below the limit");
    const std::string fault = testing::in_child_process([listed]() -> std::string {
      const int low = ::open("/dev/null", O_RDONLY);
      const int high = ::fcntl(low, F_DUPFD, 300);
      if (low < 3 || high < 300) return "no descriptors to mark";
      if (listed) {
        if (!detail::mark_listed_close_on_exec()) return "/proc/self/fd was not listed";
      } else {
        detail::mark_each_below_limit_close_on_exec(301);
      }
      for (int fd : {low, high})
        if (::fcntl(fd, F_GETFD) != FD_CLOEXEC) return "descriptor " + std::to_string(fd) + " goes on to the tool";
      for (int fd = 0; fd < 3; ++fd)
        if (::fcntl(fd, F_GETFD) == FD_CLOEXEC) return "standard stream " + std::to_string(fd) + " was marked";
      return "";
    });
    EXPECT_EQ(fault, "");
  }
}

// The death signal comes when the starting thread ends, which is how a tool ends with a killed
// program; so a tool must be started from a thread that outlives it.
TEST(Process, AToolIsKilledWhenTheThreadThatStartedItEnds) {
  std::optional<Result<Child>> child;
  std::thread([&] { child = Command("/bin/sleep").arg("30").spawn(); }).join();
  ASSERT_TRUE(child && *child);
  auto status = (*child)->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
}

// Each command would create `ran` if it started; with the text cut at its NUL it would start
// as a valid command, so only the refusal keeps the marker away.
TEST(Process, ATextHoldingANulStartsNothing) {
  using namespace std::string_literals;
  testing::TempFolder dir;
  const fs::path ran = dir.path() / "ran";
  const std::string touch = "touch '" + ran.string() + "'";
  struct Case {
    const char* where;
    Command command;
  };
  const Case cases[] = {
      {"program", Command("/bin/sh\0junk"s).args({"-c", touch})},
      {"argument", Command("/bin/sh").args({"-c", "touch \"$0\"", ran.string() + "\0junk"s})},
      {"variable name", Command("/bin/sh").args({"-c", touch}).env("QUILLOW_T\0X"s, "1")},
      {"variable value", Command("/bin/sh").args({"-c", touch}).env("QUILLOW_T", "1\0x"s)},
      {"working folder", Command("/bin/sh").args({"-c", touch}).current_dir(dir.path().string() + "\0junk"s)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    auto spawned = c.command.spawn();
    auto status = c.command.status();
    auto output = c.command.output();
    ASSERT_FALSE(spawned);
    ASSERT_FALSE(status);
    ASSERT_FALSE(output);
    EXPECT_EQ(spawned.error(), "Invalid argument (os error 22)");
    EXPECT_EQ(status.error(), spawned.error());
    EXPECT_EQ(output.error(), spawned.error());
    EXPECT_FALSE(fs::exists(ran));
  }
}

// The driver list is set once per process, so the before and after checks share one test.
TEST(Cmd, DriverFilesReachOnlyChildrenMadeAfterTheyAreSet) {
  ::setenv("vk_add_DRIVER_files", "inherited", 1);
  Command before = cmd("/bin/sh");
  EXPECT_EQ(before.creation_flags(), CREATE_NO_WINDOW);
  EXPECT_FALSE(EXTRA_DRIVER_FILES::get());
  EXPECT_FALSE(EXTRA_DRIVER_FILES::set(""));

  ASSERT_TRUE(EXTRA_DRIVER_FILES::set("/d/icd_nvidia.json;/d/icd_amd.json"));
  EXPECT_FALSE(EXTRA_DRIVER_FILES::set("/other.json"));
  Command after = cmd("/bin/sh");

  const char* script = "env | grep -i '^vk_add_driver_files=' || true";
  auto b = before.args({"-c", script}).output();
  auto a = after.args({"-c", script}).output();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->stdout_bytes, "vk_add_DRIVER_files=inherited\n");
  EXPECT_EQ(a->stdout_bytes, "VK_ADD_DRIVER_FILES=/d/icd_nvidia.json;/d/icd_amd.json\n");
  ::unsetenv("vk_add_DRIVER_files");
}

}  // namespace
}  // namespace quillow
