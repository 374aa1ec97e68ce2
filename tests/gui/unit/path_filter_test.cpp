#include "shell/path_filter.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "shell/file_drop.h"

namespace {

using quillow::shell::drop_payload;
using quillow::shell::paths_from_uri_list;
using quillow::shell::Refusal;
using quillow::shell::RefusedPath;
using quillow::shell::refused_paths_text;
using quillow::shell::sort_paths;
using Paths = std::vector<std::string>;
using Refused = std::vector<RefusedPath>;

constexpr const char* kNotUtf8 = "无法使用该文件,它的路径不是有效的 UTF-8 文本: ";
constexpr const char* kOtherHost = "无法使用该文件,它不在本机上: ";
constexpr const char* kNul = "无法使用该文件,它的路径含有空字符: ";

// A drop as a file manager offers it: a Latin-1 folder name among good paths.
TEST(DroppedPaths, UsablePathsKeepTheirOrderAndTheOthersAreRefused) {
  const auto sorted = paths_from_uri_list(
      "file:///tmp/%E9t%E9/clip.mp4\r\n"
      "# a comment\r\n"
      "file:///tmp/%E7%B4%A0%E6%9D%90/a%20b.mp4\r\n"
      "https://example.org/x.mp4\r\n"
      "file:///tmp/good.mkv\r\n"
      "file:///tmp/%FF.mp4\r\n");
  EXPECT_EQ(sorted.usable, (Paths{"/tmp/素材/a b.mp4", "/tmp/good.mkv"}));
  EXPECT_EQ(sorted.refused, (Refused{{Refusal::not_utf8, "/tmp/\xE9t\xE9/clip.mp4"},
                                     {Refusal::not_utf8, "/tmp/\xFF.mp4"}}));
  EXPECT_EQ(drop_payload(sorted.usable), R"({"paths":["/tmp/素材/a b.mp4","/tmp/good.mkv"]})");
  EXPECT_EQ(refused_paths_text(sorted.refused), std::string(kNotUtf8) + "/tmp/\uFFFDt\uFFFD/clip.mp4\n" + kNotUtf8 +
                                                    "/tmp/\uFFFD.mp4");
}

// A file URI's host names the machine the file lies on: only this one's files are local, and
// another machine's file never stands for the local file of the same path.
TEST(DroppedPaths, FilesOfAnotherHostAreRefusedNotReadAsLocal) {
  const std::string own = g_get_host_name();
  const auto sorted = paths_from_uri_list(
      ("file://otherhost/tmp/a.mp4\r\n"
       "file:///tmp/b.mp4\r\n"
       "file://localhost/tmp/c.mp4\r\n"
       "FILE://LocalHost/tmp/d.mp4\r\n"
       "file://" + own + "/tmp/e.mp4\r\n"
       "file:/tmp/f.mp4\r\n"
       "file://Other.Example:8080/tmp/%E7%B4%A0.mp4\r\n"
       "file://nas.example/share/g.mp4\r\n"
       "file://otherhost\r\n")
          .c_str());
  EXPECT_EQ(sorted.usable, (Paths{"/tmp/b.mp4", "/tmp/c.mp4", "/tmp/d.mp4", "/tmp/e.mp4", "/tmp/f.mp4"}));
  EXPECT_EQ(sorted.refused, (Refused{{Refusal::other_host, "file://otherhost/tmp/a.mp4"},
                                     {Refusal::other_host, "file://Other.Example:8080/tmp/%E7%B4%A0.mp4"},
                                     {Refusal::other_host, "file://nas.example/share/g.mp4"},
                                     {Refusal::other_host, "file://otherhost"}}));
  // The URI is quoted as dropped, so the user sees which machine it named.
  EXPECT_EQ(refused_paths_text({sorted.refused[0], sorted.refused[1]}),
            std::string(kOtherHost) + "file://otherhost/tmp/a.mp4\n" + kOtherHost +
                "file://Other.Example:8080/tmp/%E7%B4%A0.mp4");
}

// GLib refuses a path that decodes to a NUL, which used to make the file vanish from the drop.
TEST(DroppedPaths, APathHoldingANulIsRefusedWithItsOwnReason) {
  const auto sorted = paths_from_uri_list(
      "file:///tmp/a%00b.mp4\r\n"
      "file:///tmp/ok.mp4\r\n"
      "file://localhost/tmp/%E7%B4%A0%00.mp4\r\n"
      "file:///tmp/x?%00\r\n"
      "file:///tmp/%2500.mp4\r\n"  // an escaped percent sign, then "00": no NUL
      "file://otherhost/tmp/%00.mp4\r\n"
      "file:///tmp/%zz.mp4\r\n");  // a bad escape: not a path at all, as before
  EXPECT_EQ(sorted.usable, (Paths{"/tmp/ok.mp4", "/tmp/%00.mp4"}));
  EXPECT_EQ(sorted.refused, (Refused{{Refusal::nul, "file:///tmp/a%00b.mp4"},
                                     {Refusal::nul, "file://localhost/tmp/%E7%B4%A0%00.mp4"},
                                     {Refusal::nul, "file:///tmp/x?%00"},
                                     {Refusal::other_host, "file://otherhost/tmp/%00.mp4"}}));
  EXPECT_EQ(refused_paths_text(sorted.refused),
            std::string(kNul) + "file:///tmp/a%00b.mp4\n" + kNul + "file://localhost/tmp/%E7%B4%A0%00.mp4\n" + kNul +
                "file:///tmp/x?%00\n" + kOtherHost + "file://otherhost/tmp/%00.mp4");
}

TEST(DroppedPaths, EachRefusalKeepsItsPlaceAndItsReason) {
  const auto sorted = paths_from_uri_list(
      "file:///tmp/%FF.mp4\n"
      "file://nas/v.mp4\n"
      "file:///tmp/1.mp4\n"
      "file:///tmp/%00\n"
      "file:///tmp/2.mp4\n");
  EXPECT_EQ(sorted.usable, (Paths{"/tmp/1.mp4", "/tmp/2.mp4"}));
  EXPECT_EQ(refused_paths_text(sorted.refused), std::string(kNotUtf8) + "/tmp/\uFFFD.mp4\n" + kOtherHost +
                                                    "file://nas/v.mp4\n" + kNul + "file:///tmp/%00");
  // A URI that is not UTF-8 itself is quoted decoded lossily.
  EXPECT_EQ(refused_paths_text({{Refusal::other_host, "file://h\xFF/x"}}), std::string(kOtherHost) + "file://h\uFFFD/x");
  EXPECT_TRUE(paths_from_uri_list(nullptr).empty());
  EXPECT_TRUE(paths_from_uri_list("# only a comment\r\nhttps://example.org/\r\n").empty());
}

TEST(DroppedPaths, NothingIsRefusedWhenAllAreText) {
  const auto all_good = sort_paths({"/a.mp4", "/视频.mp4"});
  EXPECT_EQ(all_good.usable.size(), 2u);
  EXPECT_TRUE(all_good.refused.empty());
  EXPECT_EQ(refused_paths_text({}), "");
  const auto none_good = sort_paths({"/\xC0\xAF.mp4"});
  EXPECT_TRUE(none_good.usable.empty());
  EXPECT_EQ(refused_paths_text(none_good.refused), std::string(kNotUtf8) + "/\uFFFD\uFFFD.mp4");
}

}  // namespace
