#include "upscale/source_rules.h"

#include <gtest/gtest.h>

#include <string_view>

namespace quillow {
namespace {

TEST(ExtractionRate, TheAverageStandsInForATimeBaseAFieldRateOrACommonMultiple) {
  struct Case {
    std::string_view stream, average, want;
  };
  const Case cases[] = {
      {"90000/1", "8100000/267383", "8100000/267383"},    // a 30 fps screen recording
      {"90000/1", "10800000/89341", "10800000/89341"},    // a 120 fps one
      {"50/1", "2500/99", "2500/99"},                     // "25 fps, 50 tbr"
      {"120/1", "9720/359", "9720/359"},                  // 30 then 24 fps in low light
      {"60/1", "45/1", "60/1"},                           // 30 and 60 joined: not 1.5 times the average
      {"45/1", "30/1", "45/1"},                           // exactly 1.5 times stays
      {"240/1", "240/1", "240/1"},                        // slow motion above 210 is its own average
      {"120/1", "120/1", "120/1"},
      {"30000/1001", "30000/1001", "30000/1001"},
      {"25/1", "24/1", "25/1"},                           // a few frames dropped
      {"90000/1", "0/0", "90000/1"},                      // no average: nothing to give way to
      {"90000/1", "", "90000/1"},
      {"0/0", "25/1", "25/1"},                            // no stream rate: the average
      {"0/0", "0/0", "0/0"},
  };
  for (const auto& c : cases) EXPECT_EQ(extraction_rate(c.stream, c.average), c.want) << c.stream << " " << c.average;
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

  EXPECT_EQ(export_primaries("bt2020"), "bt2020");
  EXPECT_EQ(export_primaries("smpte170m"), "smpte170m");
  EXPECT_EQ(export_transfer("arib-std-b67"), "arib-std-b67");
  EXPECT_EQ(export_transfer("smpte2084"), "smpte2084");
  for (std::string_view none : {"", "unknown", "reserved", "bt2020 -y", "-f"}) {
    EXPECT_EQ(export_primaries(none), "bt709") << none;
    EXPECT_EQ(export_transfer(none), "bt709") << none;
  }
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
