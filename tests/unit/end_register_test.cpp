/*
 * Tests EndRegister in two ways. Removing a registered tree must still finish, leaving nothing,
 * while another thread deletes or renames files inside that tree. Once hold() has been called,
 * make and make_and_add must no longer run their callbacks, and make_and_add must answer -1.
 */
#include "platform/end_register.h"

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <string>
#include <thread>

#include "support/file_text.h"
#include "support/temp_folder.h"

namespace quillow {
namespace {
namespace fs = std::filesystem;
using testing::TempFolder;
using testing::put_file;

// There are kFrames files in each of two folders, 6000 small files in all, so the removal and the
// owner's work have time to overlap.
constexpr int kFrames = 3000;

// Adding 100000000 gives nine digits, and substr(1) drops the leading 1, leaving eight zero-padded
// digits: n = 7 gives "100000007", then "00000007", then frame_00000007.png.
std::string frame(int n) { return "frame_" + std::to_string(100000000 + n).substr(1) + ".png"; }

// A work folder as a job leaves it after interpolation: many small frames in two folders.
void lay_out_work_folder(const fs::path& work) {
  for (const char* dir : {"in", "rife"}) {
    fs::create_directories(work / dir);
    for (int n = 1; n <= kFrames; ++n) put_file(work / dir / frame(n), "png");
  }
  put_file(work / "rife.log", "log");
}

TEST(EndRegister, RemovesATreeWhileItsOwnerRemovesOrRenamesInIt) {
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> owners = {
      {"the owner removes the frames it is done with",
       [](const fs::path& work) {
         std::error_code ec;
         fs::remove_all(work / "in", ec);
       }},
      {"the owner removes the whole folder", [](const fs::path& work) {
         std::error_code ec;
         fs::remove_all(work, ec);
       }},
      {"the owner renumbers its frames", [](const fs::path& work) {
         std::error_code ec;
         // Renaming runs from the highest number down, so each target frame(n + 1) has already
         // been moved away: 3000 goes to 3001 before 2999 goes to 3000.
         for (int n = kFrames; n >= 1; --n) fs::rename(work / "rife" / frame(n), work / "rife" / frame(n + 1), ec);
       }},
  };
  for (const auto& [what, owner] : owners) {
    SCOPED_TRACE(what);
    TempFolder t;
    const fs::path work = t.path() / "quillow_1";
    lay_out_work_folder(work);
    EndRegister folders(EndRegister::Removal::Tree);
    folders.add(work);

    // The latch counts two arrivals, so the owner and remove_all are released together and race
    // over the same tree.
    std::latch start(2);
    std::thread job([&, &owner = owner] {
      start.arrive_and_wait();
      owner(work);
    });
    start.arrive_and_wait();
    folders.remove_all();
    job.join();
    // symlink_status also catches a dangling link, so the check passes only when nothing at all is
    // left at work.
    EXPECT_FALSE(fs::exists(fs::symlink_status(work)));
  }
}

TEST(EndRegister, MakesNothingOnceTheEndHasBegun) {
  TempFolder t;
  EndRegister files(EndRegister::Removal::File);
  int made = 0;
  EXPECT_TRUE(files.make([&] { ++made; }));
  const int entry = files.make_and_add(t.path() / "a", [&] {
    put_file(t.path() / "a", "a");
    return true;
  });
  EXPECT_GE(entry, 0);
  // A callback that answers false makes make_and_add answer -1 and register nothing.
  EXPECT_EQ(files.make_and_add(t.path() / "b", [] { return false; }), -1);

  // After hold(), the callbacks below are not called, which is why made stays at 1.
  files.hold();
  EXPECT_FALSE(files.make([&] { ++made; }));
  EXPECT_EQ(files.make_and_add(t.path() / "c", [&] {
    ++made;
    return true;
  }), -1);
  EXPECT_EQ(made, 1);
  // Held, the entry stays for the removal.
  files.drop(entry);
  // The entry for "a" survived the drop, so remove_all still deletes the file.
  files.remove_all();
  EXPECT_FALSE(fs::exists(t.path() / "a"));
}

}  // namespace
}  // namespace quillow
