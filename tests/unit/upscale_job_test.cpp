#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>
#include <vector>

#include "support/temp_folder.h"
#include "upscale/job_args.h"
#include "upscale/job_engine.h"
#include "upscale/job_slot.h"
#include "video/preview_upscaled_job.h"
#include "video/upscale_job.h"

namespace quillow {
namespace {
namespace fs = std::filesystem;

TEST(EngineModelRule, FastFamilyRunsNativelyOthersAtFourAndScaleDown) {
  struct Case {
    const char* model;
    std::uint8_t scale;
    const char* name;
    std::uint32_t engine_scale;
    bool downscale;
  };
  const Case cases[] = {
      {"realesr-animevideov3", 2, "realesr-animevideov3-x2", 2, false},
      {"realesr-animevideov3-x4", 2, "realesr-animevideov3-x2", 2, false},  // the suffix is ignored
      {"realesr-animevideov3", 3, "realesr-animevideov3-x3", 3, false},
      {"realesr-animevideov3", 7, "realesr-animevideov3-x4", 4, false},
      {"realesr-animevideov3", 0, "realesr-animevideov3-x2", 2, false},
      {"Realesr-animevideov3", 2, "Realesr-animevideov3", 4, true},  // letter case counts
      {"realesr-animevideo", 2, "realesr-animevideo", 4, true},
      {"realesrgan-x4plus", 3, "realesrgan-x4plus", 4, true},
      {"realesrgan-x4plus", 4, "realesrgan-x4plus", 4, false},
  };
  for (const auto& c : cases) {
    const EngineModel e = engine_model_for(c.model, c.scale);
    EXPECT_EQ(e.name, c.name) << c.model << " @" << int(c.scale);
    EXPECT_EQ(e.engine_scale, c.engine_scale) << c.model << " @" << int(c.scale);
    EXPECT_EQ(e.downscale, c.downscale) << c.model << " @" << int(c.scale);
  }
  EXPECT_EQ(downscale_filter(2, 4), "scale=trunc(iw*2/8)*2:trunc(ih*2/8)*2:flags=lanczos");
  EXPECT_EQ(downscale_filter(3, 4), "scale=trunc(iw*3/8)*2:trunc(ih*3/8)*2:flags=lanczos");
}

TEST(ExtractArgs, TheRateIsAlwaysGivenTheColourTagAndStabilisationShareOneFilter) {
  using job_args::extract;
  EXPECT_EQ(extract("in.mov", {.rate = "30000/1001"}, "w/in"),
            (std::vector<std::string>{"-i", "in.mov", "-r", "30000/1001", "w/in/frame_%08d.png", "-y"}));
  EXPECT_EQ(extract("in.mov", {.stabilize = true, .vidstab = false, .rate = "25/1"}, "w/in"),
            (std::vector<std::string>{"-i", "in.mov", "-vf", "deshake", "-r", "25/1", "w/in/frame_%08d.png", "-y"}));
  EXPECT_EQ(extract("in.mov", {.read_as_bt709 = true, .rate = "25/1"}, "w/in"),
            (std::vector<std::string>{"-i", "in.mov", "-vf", "setparams=colorspace=bt709", "-r", "25/1",
                                      "w/in/frame_%08d.png", "-y"}));
  EXPECT_EQ(extract("in.mov", {.stabilize = true, .vidstab = true, .smooth = 10, .read_as_bt709 = true, .rate = "25/1"},
                    "w/in")[3],
            "setparams=colorspace=bt709,vidstabtransform=input=transforms.trf:smoothing=10:optzoom=1:interpol=bicubic,"
            "unsharp=5:5:0.8:3:3:0.4");
}

TEST(InterpolationArgs, WideFramesUseTilingAndFewerThreads) {
  const auto narrow = job_args::interpolation("f", "r", "m", 40, 1999, -1);
  EXPECT_EQ(narrow, (std::vector<std::string>{"-i", "f", "-o", "r", "-m", "m", "-n", "40", "-f", "frame_%08d.png",
                                              "-j", "4:3:4"}));
  const auto wide = job_args::interpolation("f", "r", "m", 40, 2000, 0);
  EXPECT_EQ(wide, (std::vector<std::string>{"-i", "f", "-o", "r", "-m", "m", "-n", "40", "-f", "frame_%08d.png",
                                            "-j", "2:2:2", "-g", "0", "-u"}));
  // A width probe that failed counts as narrow.
  EXPECT_EQ(job_args::interpolation("f", "r", "m", 40, 0, -1), narrow);
}

TEST(MergeArgs, AudioThatMp4CannotHoldIsEncodedTheRestStaysAsItIs) {
  const SourceColour untagged;
  const auto copying = job_args::merge("25/1", "w/rife", "in.mov", "scale=x", "copy", untagged, "out");
  EXPECT_EQ(copying, (std::vector<std::string>{"-framerate", "25/1", "-i", "w/rife/frame_%08d.png", "-i", "in.mov",
                                               "-vf", "scale=x", "-map", "0:v:0", "-map", "1:a:0?", "-c:v",
                                               "libx264", "-pix_fmt", "yuv420p", "-colorspace", "bt709",
                                               "-color_primaries", "bt709", "-color_trc", "bt709", "-crf", "16",
                                               "-c:a", "copy", "-shortest", "-f", "mp4", "out", "-y"}));
  auto encoding = copying;
  encoding[25] = "aac";
  EXPECT_EQ(job_args::merge("25/1", "w/rife", "in.mov", "scale=x", "aac", untagged, "out"), encoding);
  // The frames keep the source's primaries and transfer; only the matrix is converted.
  auto hlg = copying;
  hlg[19] = "bt2020";
  hlg[21] = "arib-std-b67";
  EXPECT_EQ(job_args::merge("25/1", "w/rife", "in.mov", "scale=x", "copy", {"bt2020", "arib-std-b67"},
                            "out"),
            hlg);
  // Which codecs are copied is tried with the real ffmpeg in the integration tests.
  EXPECT_EQ(job_args::merge_audio_codec(""), "copy");         // no audio stream
  EXPECT_EQ(job_args::merge_audio_codec("aac_latm"), "aac");  // a codec's name is matched whole
  EXPECT_EQ(job_args::merge_audio_codec("vorbis"), "aac");
}

TEST(MergeFilter, EvenSizeBt709AndTheSourcesPixelAspect) {
  const EngineModel fast = engine_model_for("realesr-animevideov3", 3);
  const EngineModel other = engine_model_for("realesrgan-x4plus", 2);
  const std::optional<PixelAspect> square = PixelAspect{1, 1}, dvd = PixelAspect{32, 27}, unknown;
  struct Case {
    const EngineModel& engine;
    bool super_resolved;
    std::uint32_t width, height;
    const std::optional<PixelAspect>& aspect;
    const char* want;
  };
  const Case cases[] = {
      {fast, false, 320, 180, square, "scale=out_color_matrix=bt709:out_range=tv"},
      {fast, false, 320, 180, unknown, "scale=out_color_matrix=bt709:out_range=tv"},
      {fast, false, 853, 480, square, "crop=trunc(iw/2)*2:trunc(ih/2)*2:0:0,scale=out_color_matrix=bt709:out_range=tv"},
      {fast, true, 2559, 1440, square,
       "crop=trunc(iw/2)*2:trunc(ih/2)*2:0:0,scale=out_color_matrix=bt709:out_range=tv"},
      {fast, false, 640, 361, dvd,
       "crop=trunc(iw/2)*2:trunc(ih/2)*2:0:0,scale=out_color_matrix=bt709:out_range=tv,setsar=32/27"},
      // The downscale already rounds to even; a model's downscale only applies when it ran.
      {other, true, 3413, 1920, dvd,
       "scale=trunc(iw*2/8)*2:trunc(ih*2/8)*2:flags=lanczos:out_color_matrix=bt709:out_range=tv,setsar=32/27"},
      {other, false, 720, 480, dvd, "scale=out_color_matrix=bt709:out_range=tv,setsar=32/27"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(merge_filter(c.engine, c.super_resolved, c.width, c.height, c.aspect), c.want) << c.width << "x" << c.height;
}

TEST(UpscaleOptions, InterpolationAndSmoothingAreClampedTheRestPassesUnchanged) {
  const std::pair<std::uint8_t, std::uint8_t> interp[] = {{0, 1}, {1, 1}, {2, 2}, {3, 1}, {4, 4}, {5, 1}, {255, 1}};
  for (auto [in, want] : interp) {
    UpscaleArgs a;
    a.interp = in;
    EXPECT_EQ(upscale_options(a, {}).interp, want) << int(in);
  }
  const std::pair<std::uint32_t, std::uint32_t> smooth[] = {{0, 5},     {4, 5},     {5, 5},
                                                            {120, 120}, {121, 120}, {4294967295u, 120}};
  for (auto [in, want] : smooth) {
    UpscaleArgs a;
    a.smooth = in;
    EXPECT_EQ(upscale_options(a, {}).smooth, want) << in;
  }
  UpscaleArgs a{"in.mp4", "out.mp4", 9, "m", 2, true, 30, -7, "GPU"};
  const UpscaleOptions o = upscale_options(a, "models/m");
  EXPECT_EQ(o.input, "in.mp4");
  EXPECT_EQ(o.output, "out.mp4");
  EXPECT_EQ(o.scale, 9);  // the job clamps it
  EXPECT_EQ(o.model, "m");
  EXPECT_EQ(o.models_dir, fs::path("models/m"));
  EXPECT_TRUE(o.stabilize);
  EXPECT_EQ(o.gpu, -7);
  EXPECT_EQ(o.gpu_name, "GPU");
}

TEST(JobSlot, OneJobAtATime) {
  auto first = JobSlot::try_acquire();
  ASSERT_TRUE(first);
  EXPECT_FALSE(JobSlot::try_acquire());
  // Given back on another thread, as the pool thread that ran the job does.
  std::thread([slot = std::move(first)]() mutable { slot.reset(); }).join();
  EXPECT_TRUE(JobSlot::try_acquire());
}

TEST(PreviewEngineModel, FastFamilyGetsX4UnlessItNamesAScale) {
  const std::pair<const char*, const char*> cases[] = {
      {"realesr-animevideov3", "realesr-animevideov3-x4"},
      {"realesr-animevideov3-x2", "realesr-animevideov3-x2"},
      {"realesr-animevideov3-x3", "realesr-animevideov3-x3"},
      {"realesr-animevideov3-x4", "realesr-animevideov3-x4"},
      {"realesr-animevideov3-x5", "realesr-animevideov3-x5-x4"},
      {"realesr-animevideov3-fast", "realesr-animevideov3-fast-x4"},
      {"realesrgan-x4plus", "realesrgan-x4plus"},
      {"realesrgan-x2", "realesrgan-x2"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(preview_engine_model(in), want) << in;
}

// A child of the shell, started the way the job starts its engines.
Child start_shell(const std::string& script) {
  auto child = Command("/bin/sh").args({"-c", script}).stdout_(Stdio::null()).spawn();
  EXPECT_TRUE(child) << child.error();
  return std::move(*child);
}

TEST(PollEngine, CountsTheOutputFolderWhileTheEngineRuns) {
  testing::TempFolder dir;
  // Writes three frames, one per 150 ms, then ends well.
  Child child = start_shell("cd '" + dir.path().string() +
                            "' && for i in 1 2 3; do sleep 0.15; : > f$i.png; done; sleep 0.15");
  std::vector<std::uint64_t> counts;
  const EngineEnd end = poll_engine(child, dir.path(), [&](std::uint64_t n) { counts.push_back(n); },
                                    std::chrono::milliseconds(100));
  EXPECT_EQ(end.kind, EngineEnd::Kind::Success);
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(counts.front(), 0u);  // the first count comes right after the start
  for (std::size_t i = 1; i < counts.size(); ++i) EXPECT_LE(counts[i - 1], counts[i]);
  EXPECT_LE(counts.back(), 3u);
}

TEST(PollEngine, AnEngineThatEndedBeforeTheFirstCheckIsNeverCounted) {
  testing::TempFolder dir;
  struct Case {
    const char* script;
    EngineEnd::Kind kind;
  };
  const Case cases[] = {{"exit 0", EngineEnd::Kind::Success},
                        {"exit 3", EngineEnd::Kind::Failed},
                        {"kill -9 $$", EngineEnd::Kind::Failed}};
  for (const auto& c : cases) {
    Child child = start_shell(c.script);
    // Wait until it has ended, without collecting its status.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child.id()), &info, WEXITED | WNOWAIT), 0);
    int polls = 0;
    const EngineEnd end = poll_engine(child, dir.path(), [&](std::uint64_t) { ++polls; });
    EXPECT_EQ(end.kind, c.kind) << c.script;
    EXPECT_EQ(polls, 0) << c.script;
  }
}

}  // namespace
}  // namespace quillow
