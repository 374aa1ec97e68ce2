#include "upscale/source_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

namespace quillow {
namespace {

TEST(ExtractionRate, TheAverageStandsInForATimeBaseAFieldRateOrACommonMultiple) {
  struct Case {
    std::string_view stream, average;
    std::optional<std::string_view> want;
  };
  const Case cases[] = {
      {"90000/1", "8100000/267383", "8100000/267383"},    // a 30 fps screen recording
      {"90000/1", "10800000/89341", "10800000/89341"},    // a 120 fps one
      {"50/1", "2500/99", "2500/99"},                     // "25 fps, 50 tbr"
      {"120/1", "9720/359", "9720/359"},                  // 30 then 24 fps in low light
      {"60/1", "45/1", "60/1"},                           // 30 and 60 joined: not 1.5 times the average
      {"45/1", "30/1", "45/1"},                           // exactly 1.5 times stays
      {"120/1", "120/1", "120/1"},
      {"30000/1001", "30000/1001", "30000/1001"},
      {"25/1", "24/1", "25/1"},                           // a few frames dropped
      {"0/0", "25/1", "25/1"},                            // no stream rate: the average
      {"25/1", "0/0", "25/1"},                            // no average: the stream rate
      // Neither is a frame rate: a recorder's MPEG-TS, slow motion above the limit, nothing usable.
      {"90000/1", "0/0", std::nullopt},
      {"90000/1", "", std::nullopt},
      {"240/1", "240/1", std::nullopt},
      {"0/0", "0/0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extraction_rate(c.stream, c.average), c.want) << c.stream << " " << c.average;
}

TEST(MeanFrameRate, FramesBetweenTheFirstAndLastOverTheTimeBetweenThem) {
  // 60 jittered packets over one second, out of order as B-frames leave them.
  std::vector<double> times;
  for (int n = 0; n < 60; ++n) times.push_back(1.423222 + n / 60.0 + (n % 3) * 0.002);
  std::swap(times[3], times[4]);
  EXPECT_NEAR(*mean_frame_rate(times), 60, 0.3);
  EXPECT_EQ(measured_rate_text(*mean_frame_rate(std::vector<double>{0, 0.5, 1, 1.5})), "2");
  EXPECT_EQ(measured_rate_text(59.94), "59.94");
  EXPECT_EQ(measured_rate_text(29.97002997), "29.97");
  const std::vector<double> none[] = {{}, {1.4}, {1.4, 1.4}, {0, 0.0001}, {0, NAN, INFINITY}};
  for (const auto& t : none) EXPECT_FALSE(mean_frame_rate(t)) << t.size();
}

TEST(SourceColour, UntaggedHdIsReadAsBt709AndTheTagsThatFfmpegWritesAreKept) {
  struct Case {
    std::string_view matrix;
    std::uint32_t width, height;
    bool want;
  };
  const Case cases[] = {
      {"unknown", 1280, 720, true}, {"", 1920, 1080, true}, {"reserved", 1280, 720, true},
      {"unknown", 1025, 480, true}, {"unknown", 720, 577, true},   // either side past SD
      {"unknown", 1024, 576, false}, {"unknown", 720, 480, false},  // SD: BT.601, as ffmpeg reads it
      {"bt709", 1280, 720, false},   {"smpte170m", 1920, 1080, false},  // tagged: by its tag
      {"bt2020nc", 3840, 2160, false}, {"unknown", 0, 0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(reads_as_bt709(c.matrix, c.width, c.height), c.want) << c.matrix << " " << c.width << "x" << c.height;

  const auto primaries = [](std::string_view tag, std::uint32_t width, std::uint32_t height) {
    return export_primaries({std::string(tag), "", width, height});
  };
  EXPECT_EQ(primaries("bt2020", 3840, 2160), "bt2020");
  EXPECT_EQ(primaries("smpte170m", 720, 480), "smpte170m");
  EXPECT_EQ(primaries("bt709", 720, 576), "bt709");  // a tag wins over the size
  EXPECT_EQ(export_transfer("arib-std-b67"), "arib-std-b67");
  EXPECT_EQ(export_transfer("smpte2084"), "smpte2084");
  // ffprobe names the PAL and System M curves after their systems, ffmpeg's option after gamma.
  EXPECT_EQ(export_transfer("bt470bg"), "gamma28");
  EXPECT_EQ(export_transfer("bt470m"), "gamma22");
  for (std::string_view none : {"", "unknown", "reserved", "bt2020 -y", "-f"}) {
    EXPECT_EQ(primaries(none, 1920, 1080), "bt709") << none;
    EXPECT_EQ(export_transfer(none), "bt709") << none;
  }
  // Untagged YUV gets the primaries of a TV system only at that system's lines.
  for (std::string_view none : {"", "unknown", "reserved"}) {
    EXPECT_EQ(primaries(none, 720, 576), "bt470bg") << none;
    EXPECT_EQ(primaries(none, 720, 480), "smpte170m") << none;
    EXPECT_EQ(primaries(none, 720, 486), "smpte170m") << none;
    EXPECT_EQ(primaries(none, 352, 288), "bt709") << none;
    EXPECT_EQ(primaries(none, 640, 360), "bt709") << none;
    EXPECT_EQ(primaries(none, 640, 576), "bt470bg") << none;
    EXPECT_EQ(primaries(none, 1440, 576), "bt709") << none;  // wider than SD
    EXPECT_EQ(primaries(none, 0, 0), "bt709") << none;       // no size known
  }
  EXPECT_EQ(primaries("bt2020 -y", 720, 576), "bt709");  // a tag that ffmpeg cannot write
  // RGB is shown as sRGB at any size; a tag still wins.
  const auto rgb_primaries = [](std::string_view tag, std::string_view format, std::uint32_t height) {
    return export_primaries({std::string(tag), "", 720, height, std::string(format)});
  };
  for (std::string_view format : {"rgb24", "argb", "rgb555be", "pal8", "gbrp", "bgr0", "gbrp10le", "rgb48be"}) {
    EXPECT_EQ(rgb_primaries("unknown", format, 576), "bt709") << format;
    EXPECT_EQ(rgb_primaries("", format, 480), "bt709") << format;
  }
  EXPECT_EQ(rgb_primaries("smpte170m", "rgb24", 576), "smpte170m");
  EXPECT_EQ(rgb_primaries("unknown", "yuv420p", 576), "bt470bg");
}

TEST(Stabilisation, EightBitYuvIsTakenAsItIsOtherPixelsAreConverted) {
  for (std::string_view as_is : {"yuv420p", "yuvj420p", "yuv422p", "yuv444p", "yuv411p", "gray", ""})
    EXPECT_TRUE(stabilises_as_is(as_is)) << as_is;
  for (std::string_view converted : {"rgb24", "gbrp", "bgr0", "argb", "yuv420p10le", "yuv422p10le", "p010le",
                                     "rgb48be", "gray10le"})
    EXPECT_FALSE(stabilises_as_is(converted)) << converted;
}

TEST(PixelFormat, RgbAndDepthAreReadFromFfmpegsNames) {
  for (std::string_view rgb : {"rgb24", "bgr24", "argb", "rgba", "abgr", "bgra", "0rgb", "bgr0", "rgb555be", "rgb565le",
                               "rgb8", "pal8", "gbrp", "gbrap", "gbrp10le", "gbrap12be", "rgb48be", "rgba64le",
                               "bgr48le", "x2rgb10le", "gbrpf32le", "bayer_rggb8"})
    EXPECT_TRUE(rgb_pixels(rgb)) << rgb;
  for (std::string_view yuv : {"yuv420p", "yuvj422p", "yuv444p10le", "nv12", "p010le", "gray", "gray10le", "ya8",
                               "yuyv422", "uyvy422", "monow", "xyz12le", ""})
    EXPECT_FALSE(rgb_pixels(yuv)) << yuv;
  for (std::string_view deep : {"yuv420p10le", "yuv422p10be", "yuv444p12le", "yuv420p9le", "yuva444p16le",
                                "yuv440p10le", "p010le", "p016be", "p210le", "p416le", "y210le", "nv20le", "gray9le",
                                "gray10le", "gray12be", "gray16le", "grayf32le", "ya16be", "gbrp10le", "gbrap16le",
                                "gbrpf32be", "rgb48be", "rgba64le", "bgra64be", "ayuv64le", "x2rgb10le", "xyz12le"})
    EXPECT_TRUE(deeper_than_8_bits(deep)) << deep;
  for (std::string_view eight : {"yuv420p", "yuvj420p", "yuv411p", "yuva420p", "nv12", "nv16", "nv21", "nv24", "nv42",
                                 "yuyv422", "uyyvyy411", "gray", "ya8", "monob", "pal8", "rgb24", "bgr0", "gbrp",
                                 "rgb565le", "rgb555be", "rgb444le", "rgb8", "bgr4", "rgb4_byte", "argb", ""})
    EXPECT_FALSE(deeper_than_8_bits(eight)) << eight;
}

TEST(Stabilisation, FramesAreMadeWhatTheFilterTakes) {
  const std::string to_even(kToEvenSize);
  const std::string eight(kToStabilisable);
  const std::string rounded(kRoundedToStabilisable);
  struct Case {
    std::string_view format;
    std::uint32_t width, height;
    bool vidstab;
    std::string want;
  };
  const Case cases[] = {
      {"yuv420p", 1920, 1080, true, ""},                 // 8-bit YUV at an even size: as it is
      {"yuv420p", 853, 480, true, to_even},              // a web video of odd width
      {"yuv420p", 853, 480, false, ""},                  // deshake takes odd sizes
      {"rgb24", 320, 180, true, eight},                  // a screen capture
      {"rgb24", 641, 359, true, to_even + "," + eight},  // a window capture
      {"rgb24", 641, 359, false, eight},
      {"nv12", 320, 180, true, eight},
      {"yuv420p10le", 1920, 1080, true, rounded},  // HLG and PQ phone clips
      {"yuv420p10le", 1920, 1080, false, rounded},
      {"gray10le", 320, 180, true, rounded},
      {"rgb48be", 321, 180, true, to_even + "," + rounded},
      {"", 0, 0, true, ""},  // an unknown format is left to ffmpeg
  };
  for (const auto& c : cases)
    EXPECT_EQ(stabilisation_input(c.format, c.width, c.height, c.vidstab), c.want)
        << c.format << " " << c.width << "x" << c.height << (c.vidstab ? " vidstab" : " deshake");
}

TEST(FrameRateValue, TakesWhatFfmpegTakes) {
  EXPECT_DOUBLE_EQ(*frame_rate_value("30000/1001"), 30000.0 / 1001);
  EXPECT_DOUBLE_EQ(*frame_rate_value(" 29.97 "), 29.97);
  for (std::string_view bad : {"", "0", "0/0", "30/0", "-30/1", "inf", "abc", "1e-300/1e300"})
    EXPECT_FALSE(frame_rate_value(bad)) << bad;
}

TEST(PixelAspect, ReadsFfprobesTextInLowestTerms) {
  EXPECT_EQ(parse_pixel_aspect("32:27"), (PixelAspect{32, 27}));
  EXPECT_EQ(parse_pixel_aspect("64/45"), (PixelAspect{64, 45}));
  EXPECT_EQ(parse_pixel_aspect("2:2"), (PixelAspect{1, 1}));
  EXPECT_TRUE(parse_pixel_aspect("1:1")->square());
  for (std::string_view unknown : {"0:1", "1:0", "N/A", "", "4:3:2", "-4:3"})
    EXPECT_FALSE(parse_pixel_aspect(unknown)) << unknown;
}

}  // namespace
}  // namespace quillow
