/*
 * Checks same_file and StagedOutput. StagedOutput::create follows links, takes a relative path
 * against its second argument, and makes an empty file beside the destination under a fresh name
 * with the destination's last extension. commit replaces the destination with that file and gives
 * false when it succeeds. A StagedOutput dropped uncommitted takes its file with it. The last test
 * runs staged_outputs().remove_all() in a forked copy of the process.
 */
#include "upscale/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "platform/end_register.h"
#include "support/file_text.h"
#include "support/in_child_process.h"
#include "support/temp_folder.h"

namespace quillow {
namespace {
namespace fs = std::filesystem;
using testing::TempFolder;
using testing::file_contents;
using testing::put_file;

// Sorted so that comparisons with expected lists do not depend on the order the directory is
// listed in.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits, so a file
// chmodded to 0640 reads as 0640, not 0100640.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(SameFile, NeedsOneExistingFileAndANameTheSystemCanTake) {
  TempFolder t;
  const std::string a = (t.path() / "a.mp4").string();
  put_file(a, "a");
  put_file(t.path() / "b.mp4", "a");
  EXPECT_TRUE(same_file(a, a));
  EXPECT_TRUE(same_file(a, t.path().string() + "/./a.mp4"));
  EXPECT_FALSE(same_file(a, (t.path() / "b.mp4").string()));  // the same bytes in another file
  const std::string missing = (t.path() / "missing.mp4").string();
  EXPECT_FALSE(same_file(missing, missing));
  EXPECT_FALSE(same_file(a, a + std::string("\0.mp4", 5)));  // the system would read it cut short
}

TEST(StagedOutput, WritesBesideTheOutputUnderAFreshNameWithTheOutputsExtension) {
  TempFolder t;
  const fs::path out = t.path() / "holiday.mp4";
  put_file(out, "earlier");
  {
    auto first = StagedOutput::create(out, "/unused");
    auto second = StagedOutput::create(out, "/unused");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->path().parent_path(), t.path());
    EXPECT_EQ(first->path().extension(), ".mp4");
    EXPECT_NE(first->path(), second->path());
    EXPECT_EQ(file_contents(first->path()), "");
    EXPECT_EQ(first->destination(), out);
    EXPECT_EQ(names_in(t.path()).size(), 3u);
  }
  // Never committed: both are gone and the earlier file is as it was.
  EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"holiday.mp4"});
  EXPECT_EQ(file_contents(out), "earlier");

  // ffmpeg picks its format by what follows the name's last dot, even in a name that begins with it.
  for (auto [name, ext] : {std::pair{"clip.MOV", ".MOV"}, {".mp4", ".mp4"}, {"a.b.mkv", ".mkv"}, {"noext", ""}}) {
    auto staged = StagedOutput::create(t.path() / name, "/unused");
    ASSERT_TRUE(staged) << name;
    const std::string staged_name = staged->path().filename().string();
    // Searching from index 1 skips a dot in the first character. The first dot after it must start
    // exactly the expected extension, so for "a.b.mkv" only ".mkv" may follow it, and for "noext"
    // no dot may appear at all.
    const std::size_t dot = staged_name.find('.', 1);
    EXPECT_EQ(dot == std::string::npos ? "" : staged_name.substr(dot), ext) << name << " -> " << staged_name;
  }
}

TEST(StagedOutput, CommitReplacesTheOutputKeepingItsPermissions) {
  TempFolder t;
  const fs::path out = t.path() / "export.mp4";
  put_file(out, "earlier");
  ::chmod(out.c_str(), 0640);
  auto staged = StagedOutput::create(out, "/unused");
  ASSERT_TRUE(staged);
  put_file(staged->path(), "new export");
  // commit signals failure with a truthy value, so false here means the replacement succeeded.
  EXPECT_FALSE(staged->commit());
  EXPECT_EQ(file_contents(out), "new export");
  EXPECT_EQ(mode_of(out), 0640u);
  EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"export.mp4"});
}

TEST(StagedOutput, ALinkedOutputReplacesTheFileAtTheEndOfItsLinks) {
  TempFolder t;
  fs::create_directories(t.path() / "real");
  fs::create_directories(t.path() / "links");
  put_file(t.path() / "real" / "export.mp4", "earlier");
  fs::create_symlink("../real/export.mp4", t.path() / "links" / "middle.mp4");
  // export.mp4 reaches real/export.mp4 through two links, via middle.mp4; dangling.mp4 points at
  // real/later.mp4, which does not exist yet.
  fs::create_symlink("middle.mp4", t.path() / "links" / "export.mp4");
  fs::create_symlink("../real/later.mp4", t.path() / "links" / "dangling.mp4");
  for (auto [link, target] : {std::pair{"export.mp4", "export.mp4"}, {"dangling.mp4", "later.mp4"}}) {
    auto staged = StagedOutput::create(t.path() / "links" / link, "/unused");
    ASSERT_TRUE(staged) << link;
    // The staged file sits in the final target's folder, spelled by joining the link's relative
    // text onto its folder, so the "links/.." step stays in the path.
    EXPECT_EQ(staged->path().parent_path(), t.path() / "links" / ".." / "real") << link;
    put_file(staged->path(), std::string("through ") + link);
    EXPECT_FALSE(staged->commit()) << link;
    // The link survives the commit; only the file at its end is replaced or, for the dangling
    // link, created.
    EXPECT_TRUE(fs::is_symlink(t.path() / "links" / link)) << link;
    EXPECT_EQ(file_contents(t.path() / "real" / target), std::string("through ") + link);
  }
  EXPECT_EQ(names_in(t.path() / "real"), (std::vector<std::string>{"export.mp4", "later.mp4"}));
}

TEST(StagedOutput, ARelativeOutputIsTakenFromTheToolsFolder) {
  TempFolder t;
  // "sub/out.mp4" is taken against the second argument; while sub does not exist, create fails
  // with no_such_file_or_directory.
  EXPECT_TRUE(StagedOutput::create("sub/out.mp4", t.path()).error() == std::errc::no_such_file_or_directory);
  fs::create_directories(t.path() / "sub");
  auto staged = StagedOutput::create("sub/out.mp4", t.path());
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->destination(), t.path() / "sub" / "out.mp4");
  EXPECT_EQ(staged->path().parent_path(), t.path() / "sub");
}

TEST(StagedOutput, FailuresLeaveNothingBehind) {
  TempFolder t;
  // A folder at the output path: the staged file is made, it cannot take the folder's place.
  fs::create_directories(t.path() / "export.mp4" / "inside");
  {
    auto staged = StagedOutput::create(t.path() / "export.mp4", "/unused");
    ASSERT_TRUE(staged);
    // A truthy result is the failure, since the folder cannot be replaced; leaving the scope then
    // removes the staged file, as the listing below shows.
    EXPECT_TRUE(staged->commit());
  }
  EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"export.mp4"});
  EXPECT_EQ(names_in(t.path() / "export.mp4"), std::vector<std::string>{"inside"});

  fs::create_symlink("loop.mp4", t.path() / "loop.mp4");
  // loop.mp4 links to itself, so resolving it fails with too_many_symbolic_link_levels and no
  // staged file is made.
  EXPECT_TRUE(StagedOutput::create(t.path() / "loop.mp4", "/unused").error() ==
              std::errc::too_many_symbolic_link_levels);
  const std::string holds_nul = t.path().string() + std::string("/x\0.mp4", 7);
  EXPECT_TRUE(StagedOutput::create(holds_nul, "/unused").error() == std::errc::invalid_argument);
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"export.mp4", "loop.mp4"}));
}

TEST(StagedOutput, AnExportInFlightIsRemovedAtTheProcessEndAndOnlyThatOne) {
  TempFolder t;
  const fs::path out = t.path() / "export.mp4";
  put_file(out, "earlier");
  // Many exports before the one in flight, committed ones first, then failing and dropped ones:
  // only the one in flight goes at the end (run in a copy of this process, as the end cannot be
  // undone).
  fs::create_directories(t.path() / "folder.mp4");
  for (int i = 0; i < 50; ++i) {
    auto committed = StagedOutput::create(out, "/unused");
    ASSERT_TRUE(committed);
    put_file(committed->path(), "export " + std::to_string(i));
    ASSERT_FALSE(committed->commit());
  }
  // Each round stages one output that fails to commit over the folder and one dropped uncommitted;
  // both go out of scope at the round's end.
  for (int i = 0; i < 50; ++i) {
    auto failing = StagedOutput::create(t.path() / "folder.mp4", "/unused");
    auto dropped = StagedOutput::create(out, "/unused");
    ASSERT_TRUE(failing && dropped);
    ASSERT_TRUE(failing->commit());
  }
  auto in_flight = StagedOutput::create(out, "/unused");
  ASSERT_TRUE(in_flight);
  put_file(in_flight->path(), "half an export");
  // The forked copy calls remove_all and returns an empty string for no fault; the files it
  // removes are gone for this process too.
  EXPECT_EQ(testing::in_child_process([] {
              staged_outputs().remove_all();
              return std::string();
            }),
            "");
  // Only the in-flight file went: the output keeps the last commit's text and the folder is
  // untouched.
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"export.mp4", "folder.mp4"}));
  EXPECT_EQ(file_contents(out), "export 49");
}

}  // namespace
}  // namespace quillow
