#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "core/base64.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "support/recording_app.h"
#include "support/temp_folder.h"
#include "video/commands.h"
#include "video/video_preview.h"

namespace quillow {
namespace {
namespace fs = std::filesystem;
using testing::RecordingApp;
using testing::TempFolder;

TEST(Base64Encode, PadsTheLastGroup) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe", 2), "//4="}, {std::string("\x00\x10\x83\xfb", 4), "ABCD+w=="},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(base64_encode(bytes), text) << text;
}

TEST(ReadVideoProbe, TakesTheValuesFfprobePrints) {
  const VideoPreview p = read_video_probe("width=640\nheight=360\nr_frame_rate=30000/1001\nduration=5.005000\n");
  EXPECT_EQ(p.width, 640u);
  EXPECT_EQ(p.height, 360u);
  EXPECT_EQ(p.fps, "30");
  EXPECT_EQ(p.duration, "5.005000");

  const VideoPreview none = read_video_probe("");
  EXPECT_EQ(video_preview_json(none), R"({"width":0,"height":0,"fps":"30","duration":"0","thumbnail":""})");
}

TEST(ReadVideoProbe, LineRules) {
  struct Case {
    const char* out;
    std::uint32_t width;
    const char* duration;
  };
  const Case cases[] = {
      {"width=+640\n", 640, "0"},
      {"width=N/A\n", 0, "0"},
      {"width=-1\n", 0, "0"},
      {"width=4294967296\n", 0, "0"},
      {"width= 640 \r\n", 640, "0"},
      {"width=640\nwidth=N/A\n", 0, "0"},  // a later line overwrites, also with 0
      {" width=640\nWIDTH=640\nwidth\n", 0, "0"},
      {"duration=N/A\n", 0, "N/A"},
      {"duration=\n", 0, ""},
      {"duration= 12.5 \r\nwidth=8\xff\n", 0, "12.5"},
  };
  for (const auto& c : cases) {
    const VideoPreview p = read_video_probe(c.out);
    EXPECT_EQ(p.width, c.width) << c.out;
    EXPECT_EQ(p.duration, c.duration) << c.out;
  }
}

// ffprobe prints the display matrix's rotation between r_frame_rate and duration; a quarter
// turn shows the coded frame on its side, so the displayed size is the coded one swapped.
TEST(ReadVideoProbe, QuarterTurnsSwapTheSize) {
  const std::pair<const char*, bool> rotations[] = {
      {"rotation=-90\n", true},  {"rotation=90\n", true},   {"rotation=270\n", true},
      {"rotation=-270\n", true}, {"rotation=450\n", true},  {"rotation= -90 \r\n", true},
      {"rotation=180\n", false}, {"rotation=-180\n", false}, {"rotation=0\n", false},
      {"rotation=45\n", false},  {"", false},                 {"rotation=N/A\n", false},
      {"rotation=\n", false},     {"rotation=-90x\n", false},  {" rotation=90\n", false},
      {"Rotation=90\n", false},  {"rotation=90\nrotation=0\n", false},  // a later line overwrites
  };
  for (const auto& [line, swapped] : rotations) {
    const std::string out = std::string("width=320\nheight=180\nr_frame_rate=25/1\n") + line + "duration=2.000000\n";
    const VideoPreview p = read_video_probe(out);
    EXPECT_EQ(p.width, swapped ? 180u : 320u) << line;
    EXPECT_EQ(p.height, swapped ? 320u : 180u) << line;
    EXPECT_EQ(p.fps, "25") << line;
    EXPECT_EQ(p.duration, "2.000000") << line;
  }
  // The swap is of the final size, whatever the order of the lines.
  const VideoPreview first = read_video_probe("rotation=-90\nwidth=320\nheight=N/A\n");
  EXPECT_EQ(first.width, 0u);
  EXPECT_EQ(first.height, 320u);
}

// ffmpeg's extracted frames show non-square pixels at the displayed aspect, and so does the
// reply: the width stretched by the pixel aspect, which turns with the frame.
TEST(ReadVideoProbe, NonSquarePixelsGiveTheDisplayedSize) {
  struct Case {
    const char* out;
    std::uint32_t width, height;
  };
  const Case cases[] = {
      {"width=720\nheight=480\nsample_aspect_ratio=32:27\n", 853, 480},    // DVD 16:9
      {"width=720\nheight=480\nsample_aspect_ratio=8:9\n", 640, 480},      // DVD 4:3
      {"width=720\nheight=576\nsample_aspect_ratio=64:45\n", 1024, 576},   // PAL 16:9
      {"width=1440\nheight=1080\nsample_aspect_ratio=4:3\n", 1920, 1080},  // HDV
      {"sample_aspect_ratio=32:27\nheight=480\nwidth=720\n", 853, 480},    // any line order
      {"width=100\nheight=10\nsample_aspect_ratio=2:3\n", 67, 10},         // 66.7, to the nearest
      {"width=720\nheight=480\nsample_aspect_ratio=32:27\nrotation=90\n", 405, 720},
      {"rotation=-90\nsample_aspect_ratio=8:9\nwidth=720\nheight=480\n", 540, 720},
      {"width=720\nheight=480\nsample_aspect_ratio=32:27\nrotation=180\n", 853, 480},
      {"width=720\nheight=480\nsample_aspect_ratio=1:1\nrotation=90\n", 480, 720},
      {"width=720\nheight=480\nsample_aspect_ratio=0:1\n", 720, 480},  // unknown
      {"width=720\nheight=480\nsample_aspect_ratio=N/A\n", 720, 480},
      {"width=720\nheight=480\nsample_aspect_ratio=\n", 720, 480},
      {"width=720\nheight=480\nsample_aspect_ratio=32:27\nsample_aspect_ratio=0:1\n", 720, 480},
      {"width=N/A\nheight=480\nsample_aspect_ratio=32:27\n", 0, 480},
  };
  for (const auto& c : cases) {
    const VideoPreview p = read_video_probe(c.out);
    EXPECT_EQ(p.width, c.width) << c.out;
    EXPECT_EQ(p.height, c.height) << c.out;
  }
}

// The rate shown is the one the job extracts at: the average stands in for a stream rate that
// is the time base, a field rate or a common multiple; the two lines may come in either order.
// Where neither is a frame rate the command measures it (tried with the real ffprobe).
TEST(ReadVideoProbe, TheRateIsTheOneTheFramesAreExtractedAt) {
  struct Case {
    const char* out;
    const char* fps;
    bool measured;
  };
  const Case cases[] = {
      {"r_frame_rate=90000/1\navg_frame_rate=8100000/267383\n", "30", false},
      {"avg_frame_rate=8100000/267383\nr_frame_rate=90000/1\n", "30", false},
      {"r_frame_rate=90000/1\navg_frame_rate=10800000/89341\n", "121", false},
      {"r_frame_rate=90000/1\navg_frame_rate=0/0\n", "30", true},
      {"r_frame_rate=90000/1\n", "30", true},
      {"r_frame_rate=240/1\navg_frame_rate=240/1\n", "30", true},
      {"r_frame_rate=50/1\navg_frame_rate=2500/99\n", "25", false},
      {"r_frame_rate=120/1\navg_frame_rate=9720/359\n", "27", false},
      {"r_frame_rate=60/1\navg_frame_rate=45/1\n", "60", false},
      {"r_frame_rate=30000/1001\navg_frame_rate=30000/1001\n", "30", false},
      {"r_frame_rate=0/0\navg_frame_rate=25/1\n", "25", false},
      {"avg_frame_rate=25/1\n", "25", false},
      {"r_frame_rate=0/0\navg_frame_rate=0/0\n", "30", true},
      {"width=320\n", "30", false},  // no rate printed: the default, nothing to measure
  };
  for (const auto& c : cases) {
    const VideoPreview p = read_video_probe(c.out);
    EXPECT_EQ(p.fps, c.fps) << c.out;
    EXPECT_EQ(p.rate_to_measure, c.measured) << c.out;
  }
}

TEST(ReadVideoProbe, UntaggedHdIsReadAsBt709ByItsCodedSize) {
  EXPECT_TRUE(read_video_probe("width=1280\nheight=720\ncolor_space=unknown\n").read_as_bt709);
  EXPECT_TRUE(read_video_probe("width=1920\nheight=1080\n").read_as_bt709);
  // A portrait phone clip is judged by the size it is coded at, before its turn.
  EXPECT_TRUE(read_video_probe("width=1280\nheight=720\nrotation=-90\n").read_as_bt709);
  EXPECT_FALSE(read_video_probe("width=720\nheight=576\ncolor_space=unknown\n").read_as_bt709);
  EXPECT_FALSE(read_video_probe("width=1920\nheight=1080\ncolor_space=bt709\n").read_as_bt709);
  EXPECT_FALSE(read_video_probe("width=1920\nheight=1080\ncolor_space=smpte170m\n").read_as_bt709);
}

TEST(FrameRateText, RoundsHalfToEvenAndKeepsTheDefaultWithoutARate) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"30000/1001", "30"}, {"24000/1001", "24"}, {"25/1", "25"}, {"60", "60"}, {"25/2", "12"},
      {"27/2", "14"},       {"-30/1", "-30"},     {"0/0", {}},    {"30/0", {}}, {"1/2/3", {}},
      {"N/A", {}},          {"", {}},             {"x/25", "25"}, {"30 / 1", {}},
  };
  for (const auto& [value, fps] : cases) EXPECT_EQ(frame_rate_text(value), fps) << value;
  EXPECT_EQ(read_video_probe("r_frame_rate=0/0\n").fps, "30");
}

TEST(VideoPreviewJson, EscapesTextsInDeclarationOrder) {
  VideoPreview p{1, 2, "25", "a\"b", "data:image/png;base64,AA==", {}};
  EXPECT_EQ(video_preview_json(p),
            R"({"width":1,"height":2,"fps":"25","duration":"a\"b","thumbnail":"data:image/png;base64,AA=="})");
}

// A folder taken as the executable's folder, whose bin/ holds the tools the test asks for.
class PreviewCommand : public ::testing::Test {
 protected:
  void with_tools(std::initializer_list<const char*> tools) {
    fs::create_directories(exe.path() / "bin");
    for (const char* t : tools) fs::create_symlink(fs::path("/usr/bin") / t, exe.path() / "bin" / t);
    app.exe = exe.path();
  }
  fs::path make_video(const std::string& name, const std::string& size, const std::string& seconds) {
    const fs::path out = media.path() / name;
    auto made = Command("/usr/bin/ffmpeg")
                    .args({"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=10", "-t", seconds,
                           "-pix_fmt", "yuv420p", out.string()})
                    .output();
    EXPECT_TRUE(made && made->status.success());
    return out;
  }
  TempFolder exe, media;
  RecordingApp app;
};

// Height of the PNG in a thumbnail data URL, read from its header chunk.
std::uint32_t thumbnail_height(const std::string& url) {
  const std::string prefix = "data:image/png;base64,";
  if (!url.starts_with(prefix)) return 0;
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : url.substr(prefix.size(), 40)) {
    buffer = (buffer << 6) | static_cast<unsigned>(alphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  std::uint32_t h = 0;
  for (int i = 20; i < 24; ++i) h = (h << 8) | static_cast<unsigned char>(bytes[i]);
  return h;
}

TEST_F(PreviewCommand, MissingToolsAreTheOnlyErrors) {
  with_tools({});
  auto reply = cmd_video_preview(app, "/nonexistent.mp4");
  EXPECT_EQ(reply, fail("读取视频信息失败: No such file or directory (os error 2)"));

  with_tools({"ffprobe"});
  reply = cmd_video_preview(app, make_video("a.mp4", "64x36", "2").string());
  EXPECT_EQ(reply, fail("抽帧失败: No such file or directory (os error 2)"));
  EXPECT_TRUE(app.events().empty());
}

// ffmpeg seeking past the end of a clip exits 0 and writes nothing, so the first frame is taken
// instead; a thumbnail file left by an earlier call of the process is not mistaken for it.
TEST_F(PreviewCommand, ShortVideoGetsItsFirstFrame) {
  with_tools({"ffprobe", "ffmpeg"});
  auto temp = temp_dir();
  ASSERT_TRUE(temp.has_value()) << temp.error();
  const fs::path stale = *temp / ("quillow_preview_" + std::to_string(process_id()) + ".png");
  std::ofstream(stale, std::ios::binary) << "an earlier call's leftover";
  auto reply = cmd_video_preview(app, make_video("short.mp4", "64x36", "0.5").string());
  ASSERT_TRUE(reply.has_value()) << reply.error();
  const auto json = nlohmann::json::parse(*reply);
  EXPECT_EQ(json["width"], 64);
  EXPECT_EQ(json["fps"], "10");
  EXPECT_EQ(thumbnail_height(json["thumbnail"]), 360u);
  EXPECT_FALSE(fs::exists(stale));
}

TEST_F(PreviewCommand, OverlappingCallsEachGetTheirOwnThumbnail) {
  with_tools({"ffprobe", "ffmpeg"});
  // 16:9 and 4:3 sources give 640x360 and 640x480 thumbnails through the same file name.
  const fs::path wide = make_video("wide.mp4", "320x180", "2");
  const fs::path square = make_video("square.mp4", "320x240", "2");
  std::vector<std::future<std::pair<std::uint32_t, Reply>>> calls;
  for (int i = 0; i < 4; ++i) {
    calls.push_back(std::async(std::launch::async, [&, i] {
      const bool is_wide = i % 2 == 0;
      return std::pair<std::uint32_t, Reply>(is_wide ? 360u : 480u,
                                             cmd_video_preview(app, (is_wide ? wide : square).string()));
    }));
  }
  for (auto& call : calls) {
    auto [height, reply] = call.get();
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(thumbnail_height(nlohmann::json::parse(*reply)["thumbnail"]), height);
  }
}

}  // namespace
}  // namespace quillow
