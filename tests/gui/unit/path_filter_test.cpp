#include "shell/path_filter.h"

#include <gtest/gtest.h>

#include "shell/file_drop.h"

namespace {

using quillow::shell::drop_payload;
using quillow::shell::paths_from_uri_list;
using quillow::shell::refused_paths_text;
using quillow::shell::sort_paths;
using Paths = std::vector<std::string>;

// A drop as a file manager offers it: a Latin-1 folder name among good paths.
TEST(DroppedPaths, UsablePathsKeepTheirOrderAndTheOthersAreRefused) {
  const Paths dropped = paths_from_uri_list(
      "file:///tmp/%E9t%E9/clip.mp4\r\n"
      "# a comment\r\n"
      "file:///tmp/%E7%B4%A0%E6%9D%90/a%20b.mp4\r\n"
      "https://example.org/x.mp4\r\n"
      "file:///tmp/good.mkv\r\n"
      "file:///tmp/%FF.mp4\r\n");
  ASSERT_EQ(dropped, (Paths{"/tmp/\xE9t\xE9/clip.mp4", "/tmp/素材/a b.mp4", "/tmp/good.mkv", "/tmp/\xFF.mp4"}));

  const auto sorted = sort_paths(dropped);
  EXPECT_EQ(sorted.usable, (Paths{"/tmp/素材/a b.mp4", "/tmp/good.mkv"}));
  EXPECT_EQ(sorted.refused, (Paths{"/tmp/\xE9t\xE9/clip.mp4", "/tmp/\xFF.mp4"}));
  EXPECT_EQ(drop_payload(sorted.usable), R"({"paths":["/tmp/素材/a b.mp4","/tmp/good.mkv"]})");
  EXPECT_EQ(refused_paths_text(sorted.refused),
            "无法使用该文件,它的路径不是有效的 UTF-8 文本: /tmp/\uFFFDt\uFFFD/clip.mp4\n"
            "无法使用该文件,它的路径不是有效的 UTF-8 文本: /tmp/\uFFFD.mp4");
}

TEST(DroppedPaths, NothingIsRefusedWhenAllAreText) {
  const auto all_good = sort_paths({"/a.mp4", "/视频.mp4"});
  EXPECT_EQ(all_good.usable.size(), 2u);
  EXPECT_TRUE(all_good.refused.empty());
  EXPECT_EQ(refused_paths_text({}), "");
  const auto none_good = sort_paths({"/\xC0\xAF.mp4"});
  EXPECT_TRUE(none_good.usable.empty());
  EXPECT_EQ(refused_paths_text(none_good.refused),
            "无法使用该文件,它的路径不是有效的 UTF-8 文本: /\uFFFD\uFFFD.mp4");
}

}  // namespace
