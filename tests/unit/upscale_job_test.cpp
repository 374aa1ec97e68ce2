#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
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

TEST(ExtractArgs, TheFpsFilterTakesEachFrameAtItsInstantFromTheFilesStart) {
  using job_args::extract;
  using Args = std::vector<std::string>;
  EXPECT_EQ(extract("in.mov", {.rate = "30000/1001", .origin = 0.0}, "w/in"),
            (Args{"-i", "in.mov", "-vf", "fps=30000/1001:start_time=0.000000", "-fps_mode", "passthrough",
                  "w/in/frame_%08d.png", "-y"}));
  // A file whose times do not start at 0 (MPEG-TS) is read on its own times.
  EXPECT_EQ(extract("in.ts", {.rate = "60", .origin = 1.4}, "w/in"),
            (Args{"-copyts", "-i", "in.ts", "-vf", "fps=60:start_time=1.400000", "-fps_mode", "passthrough",
                  "w/in/frame_%08d.png", "-y"}));
  // The grid is the picture's own from where the frames start.
  EXPECT_EQ(extract("in.mpg", {.rate = "25/1", .frames_start = 0.54, .origin = 0.529978}, "w/in")[4],
            "fps=25/1:start_time=0.540000");
  // Frames without a duration: the grid starts a quarter frame early, and the end is rounded up.
  EXPECT_EQ(extract("in.ts", {.rate = "30/1", .frames_carry_duration = false, .frames_start = -0.317689,
                              .origin = -0.339022},
                    "w/in"),
            (Args{"-copyts", "-i", "in.ts", "-vf", "fps=30/1:start_time=-0.326022:eof_action=pass", "-fps_mode",
                  "passthrough", "w/in/frame_%08d.png", "-y"}));
  // A file whose streams start at 0 but whose picture starts between two frames keeps its times.
  EXPECT_EQ(extract("in.mkv", {.rate = "30/1", .frames_start = 0.01, .origin = 0.0}, "w/in")[0], "-copyts");
  EXPECT_EQ(extract("in.mov", {.rate = "25/1", .origin = std::nullopt}, "w/in"),
            (Args{"-i", "in.mov", "-vf", "fps=25/1", "-fps_mode", "passthrough", "w/in/frame_%08d.png", "-y"}));
  // The colour tag, the conversion for stabilisation and the stabilisation come before the rate.
  EXPECT_EQ(extract("in.mov", {.stabilize = true, .vidstab = false, .rate = "25/1", .origin = 0.0}, "w/in")[3],
            "deshake,fps=25/1:start_time=0.000000");
  const std::string converted(kToStabilisable);
  EXPECT_EQ(extract("in.mov",
                    {.stabilize = true, .vidstab = true, .smooth = 10, .stabilisation_input = converted,
                     .read_as_bt709 = true, .rate = "25/1", .origin = -0.021333},
                    "w/in")[4],
            "setparams=colorspace=bt709,scale=sws_dither=none,format=yuv420p|yuv422p|yuv444p,"
            "vidstabtransform=input=transforms.trf:smoothing=10:optzoom=1:interpol=bicubic,unsharp=5:5:0.8:3:3:0.4,"
            "fps=25/1:start_time=-0.021333");
  // Without stabilisation nothing is converted.
  EXPECT_EQ(extract("in.mov", {.stabilisation_input = converted, .rate = "25/1", .origin = 0.0}, "w/in")[3],
            "fps=25/1:start_time=0.000000");
  EXPECT_TRUE(job_args::frames_carry_duration({{"duration", "3000"}}));
  EXPECT_FALSE(job_args::frames_carry_duration({{"duration", "N/A"}}));
  EXPECT_FALSE(job_args::frames_carry_duration({}));
  EXPECT_EQ(job_args::stabilize_detect("in.mov", kToStabilisable)[3],
            "scale=sws_dither=none,format=yuv420p|yuv422p|yuv444p,"
            "vidstabdetect=shakiness=6:accuracy=12:result=transforms.trf");
  EXPECT_EQ(job_args::stabilize_detect("in.mov", "")[3],
            "vidstabdetect=shakiness=6:accuracy=12:result=transforms.trf");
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

TEST(MergeArgs, AudioThatMp4CannotHoldIsEncodedAndPaddedTheRestStaysAsItIs) {
  using Args = std::vector<std::string>;
  const job_args::MergeSettings copying{.fps = "25/1", .video_filter = "scale=x", .audio = {}, .colour = {}, .origin = 0.0};
  const Args copied = job_args::merge(copying, "w/rife", "in.mov", "out");
  EXPECT_EQ(copied, (Args{"-framerate", "25/1", "-i", "w/rife/frame_%08d.png", "-i", "in.mov", "-vf", "scale=x",
                          "-map", "0:v:0", "-map", "1:a:0?", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-colorspace",
                          "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-crf", "16", "-c:a", "copy",
                          "-shortest", "-f", "mp4", "out", "-y"}));
  auto settings = copying;
  settings.audio = {"aac", true};
  Args padded = copied;
  padded[25] = "aac";
  padded.insert(padded.begin() + 26, {"-af", "apad"});
  EXPECT_EQ(job_args::merge(settings, "w/rife", "in.mov", "out"), padded);
  // The frames keep the source's primaries and transfer; only the matrix is converted.
  settings = copying;
  settings.colour = {"bt2020", "arib-std-b67", 3840, 2160};
  Args hlg = copied;
  hlg[19] = "bt2020";
  hlg[21] = "arib-std-b67";
  EXPECT_EQ(job_args::merge(settings, "w/rife", "in.mov", "out"), hlg);
  // On a file's own times the frames are moved by whole frames, the source to them and the
  // export back to its start.
  settings = copying;
  settings.origin = 1.4;
  const Args own_times = job_args::merge(settings, "w/rife", "in.ts", "out");
  EXPECT_EQ(Args(own_times.begin(), own_times.begin() + 10),
            (Args{"-copyts", "-framerate", "25/1", "-itsoffset", "0.040000", "-i", "w/rife/frame_%08d.png",
                  "-itsoffset", "-1.360000", "-i"}));
  EXPECT_EQ(Args(own_times.end() - 7, own_times.end()),
            (Args{"-shortest", "-output_ts_offset", "-0.039500", "-f", "mp4", "out", "-y"}));
  // A DVD's picture 10 ms after its sound, played at twice its rate: its first frame comes 10 ms
  // after the export's start.
  settings = copying;
  settings.fps = "50/1";
  settings.frames_start = 0.54;
  settings.origin = 0.529978;
  const Args dvd = job_args::merge(settings, "w/rife", "in.mpg", "out");
  EXPECT_EQ(Args(dvd.begin(), dvd.begin() + 10),
            (Args{"-copyts", "-framerate", "50/1", "-itsoffset", "0.020000", "-i", "w/rife/frame_%08d.png",
                  "-itsoffset", "-0.520000", "-i"}));
  EXPECT_EQ(Args(dvd.end() - 7, dvd.end()),
            (Args{"-shortest", "-output_ts_offset", "-0.009478", "-f", "mp4", "out", "-y"}));

  // Which codecs are copied is tried with the real ffmpeg in the integration tests.
  EXPECT_EQ(job_args::merge_audio_codec(""), "copy");         // no audio stream
  EXPECT_EQ(job_args::merge_audio_codec("aac_latm"), "aac");  // a codec's name is matched whole
  EXPECT_EQ(job_args::merge_audio_codec("vorbis"), "aac");
}

TEST(TimelineOrigin, TheEarlierStartOfThePictureAndTheSound) {
  const ProbeValues ts_video{{"start_time", "1.721333"}}, ts_audio{{"codec_name", "aac"}, {"start_time", "1.400000"}};
  EXPECT_EQ(job_args::timeline_origin(ts_video, ts_audio), 1.4);
  EXPECT_EQ(job_args::timeline_origin(ts_audio, ts_video), 1.4);
  EXPECT_EQ(job_args::timeline_origin(ts_video, {}), 1.721333);  // no sound
  EXPECT_EQ(job_args::timeline_origin({{"start_time", "N/A"}}, ts_audio), 1.4);
  EXPECT_EQ(job_args::timeline_origin({{"start_time", "-0.021333"}}, {{"start_time", "0.000000"}}), -0.021333);
  EXPECT_EQ(job_args::timeline_origin({}, {}), std::nullopt);
}

TEST(FramesStart, ThePicturesOwnGridFromTheLastPointNotBeforeTheOrigin) {
  struct Case {
    const char* picture_start;
    double origin;
    const char* rate;
    double frames_start;
  };
  const Case cases[] = {
      {"0.540000", 0.529978, "25/1", 0.54},       // a DVD: its picture 10 ms after its sound
      {"1.721333", 1.4, "30/1", 1.421333},        // 9.64 frames after the sound: 9 of its first
      {"1.700000", 1.4, "30/1", 1.4},             // whole frames after the sound: from the sound on
      {"1.700400", 1.4, "30/1", 1.4},             // within a millisecond of that grid
      {"1.733000", 1.4, "30000/1001", 1.4},       // a millisecond short of 10 frames, as Matroska rounds
      {"-0.317689", -0.339022, "30/1", -0.317689},  // a recording before its clock wraps
      {"0.000000", -0.222, "30/1", -0.2},         // Matroska sound below zero
      {"1.400000", 1.4, "30/1", 1.4},             // the picture first
      {"N/A", 1.4, "30/1", 1.4},                  // no start of its own
      {"1.721333", 1.4, "0/0", 1.4},              // no rate
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(job_args::frames_start(c.origin, {{"start_time", c.picture_start}}, c.rate), c.frames_start, 1e-9)
        << c.picture_start << " " << c.origin << " " << c.rate;
  }
}

TEST(MergeOffsets, FramesByWholeFramesTheSourceToThemTheExportBackToItsStart) {
  struct Case {
    double origin, frames_start, rate;
    job_args::MergeOffsets want;
  };
  const Case cases[] = {
      {0.529978, 0.54, 25, {0.04, -0.5, -0.029478}},
      {0.529978, 0.54, 50, {0.02, -0.52, -0.009478}},
      {0.529978, 0.54, 100, {0.02, -0.52, -0.009478}},  // at least a millisecond after the frames' place
      {1.4, 1.4, 30, {1.0 / 30, 1.0 / 30 - 1.4, 0.0005 - 1.0 / 30}},  // never the source's own start
      {-0.339022, -0.317689, 30, {1.0 / 30, 1.0 / 30 + 0.317689, 0.021833 - 1.0 / 30}},
  };
  for (const auto& c : cases) {
    const auto o = job_args::merge_offsets(c.origin, c.frames_start, c.rate);
    EXPECT_NEAR(o.frames, c.want.frames, 1e-9) << c.frames_start << " @" << c.rate;
    EXPECT_NEAR(o.source, c.want.source, 1e-9) << c.frames_start << " @" << c.rate;
    EXPECT_NEAR(o.output, c.want.output, 1e-9) << c.frames_start << " @" << c.rate;
    // The frames come whole frames late, the source no earlier than 0, and the first frame and
    // the source's start half a millisecond after the export's, as far apart as in the source.
    EXPECT_NEAR(std::round(o.frames * c.rate), o.frames * c.rate, 1e-9);
    EXPECT_GE(c.origin + o.source, 0);
    EXPECT_NEAR(o.frames + o.output, c.frames_start - c.origin + 0.0005, 1e-9);
    EXPECT_NEAR(c.origin + o.source + o.output, 0.0005, 1e-9);
  }
}

TEST(MergeAudio, SoundThatEndsBeforeThePictureIsPaddedWithSilence) {
  using job_args::MergeAudio;
  struct Case {
    ProbeValues audio;
    std::optional<double> origin;
    double picture_end;
    std::string_view codec;
    bool pad;
  };
  const double frame = 1.0 / 30;
  const Case cases[] = {
      {{{"codec_name", "aac"}, {"start_time", "0.000000"}, {"duration", "10.000000"}}, 0.0, 10, "copy", false},
      {{{"codec_name", "aac"}, {"start_time", "0.000000"}, {"duration", "9.980000"}}, 0.0, 10, "copy", false},
      {{{"codec_name", "aac"}, {"start_time", "0.000000"}, {"duration", "4.000000"}}, 0.0, 10, "aac", true},
      // Its end counts from the file's start: sound that starts 0.3 s after it ends 0.3 s later.
      {{{"codec_name", "aac"}, {"start_time", "1.700000"}, {"duration", "2.800000"}}, 1.4, 3.1, "copy", false},
      {{{"codec_name", "aac"}, {"start_time", "1.400000"}, {"duration", "2.800000"}}, 1.4, 3.1, "aac", true},
      // Matroska tells a stream's length only as a tag; no length at all cannot be trusted.
      {{{"codec_name", "opus"}, {"duration", "N/A"}, {"TAG:DURATION", "00:00:10.007000000"}}, 0.0, 10, "copy", false},
      {{{"codec_name", "opus"}, {"duration", "N/A"}, {"TAG:DURATION", "00:00:04.007000000"}}, 0.0, 10, "aac", true},
      {{{"codec_name", "mp3"}, {"duration", "N/A"}}, 0.0, 10, "aac", true},
      // Encoded anyway: then always padded, and -shortest still ends longer sound with the picture.
      {{{"codec_name", "pcm_s16le"}, {"start_time", "0.000000"}, {"duration", "20.000000"}}, 0.0, 10, "aac", true},
      {{}, 0.0, 10, "copy", false},  // no audio stream
  };
  for (const auto& c : cases) {
    const MergeAudio a = job_args::merge_audio(c.audio, c.origin, c.picture_end, frame);
    EXPECT_EQ(a.codec, c.codec) << value_of(c.audio, "duration") << " " << value_of(c.audio, "TAG:DURATION");
    EXPECT_EQ(a.pad, c.pad) << value_of(c.audio, "duration") << " " << value_of(c.audio, "TAG:DURATION");
  }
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
