/*
 * Checks how a helper's path is found. The lookup tries a bin folder beside the executable, then
 * one in the current folder, and in each tries the bare name before the .exe name. Each test
 * builds temporary folders, points the recording app's executable folder at one and switches into
 * another.
 */
#include "procutil/bin_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support/recording_app.h"
#include "support/scoped_state.h"
#include "support/temp_folder.h"

namespace quillow {
namespace {
namespace fs = std::filesystem;
using testing::InFolder;

// Parent folders are created first so a file can go under a bin folder that does not exist yet.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

TEST(BinPath, PrefersTheBareNameBesideTheExecutable) {
  testing::TempFolder exe, cwd;
  touch(exe.path() / "bin" / "ffmpeg");
  touch(exe.path() / "bin" / "ffmpeg.exe");
  touch(cwd.path() / "bin" / "ffmpeg");
  testing::RecordingApp app;
  app.exe = exe.path();
  InFolder here(cwd.path());
  EXPECT_EQ(bin_path(app, "ffmpeg"), exe.path() / "bin" / "ffmpeg");
}

TEST(BinPath, TakesTheExeNameWhenOnlyItExists) {
  testing::TempFolder exe;
  touch(exe.path() / "bin" / "ffprobe.exe");
  testing::RecordingApp app;
  app.exe = exe.path();
  EXPECT_EQ(bin_path(app, "ffprobe"), exe.path() / "bin" / "ffprobe.exe");
}

// A find in the current folder comes back as a relative bin path, and a folder counts as found.
TEST(BinPath, FallsBackToTheCurrentFolderRelatively) {
  testing::TempFolder exe, cwd;
  touch(cwd.path() / "bin" / "rife-ncnn-vulkan.exe");
  fs::create_directories(cwd.path() / "bin" / "rife-v4.6");  // an empty folder qualifies
  testing::RecordingApp app;
  app.exe = exe.path();
  InFolder here(cwd.path());
  EXPECT_EQ(bin_path(app, "rife-ncnn-vulkan"), fs::path("bin") / "rife-ncnn-vulkan.exe");
  EXPECT_EQ(bin_path(app, "rife-v4.6"), fs::path("bin") / "rife-v4.6");
  app.exe.reset();  // an unknown executable folder is skipped silently
  EXPECT_EQ(bin_path(app, "rife-v4.6"), fs::path("bin") / "rife-v4.6");
}

// Nothing found gives the bare relative name without .exe.
TEST(BinPath, MissingEverywhereGivesTheBareRelativeName) {
  testing::TempFolder exe, cwd;
  testing::RecordingApp app;
  app.exe = exe.path();
  InFolder here(cwd.path());
  EXPECT_EQ(bin_path(app, "ffprobe"), fs::path("bin") / "ffprobe");
}

}  // namespace
}  // namespace quillow
