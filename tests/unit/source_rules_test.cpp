#include "upscale/source_rules.h"

#include <gtest/gtest.h>

#include <string_view>

namespace quillow {
namespace {

TEST(PlaybackRate, TheTimeBaseGivesWayToTheAverageOnlyPastFfmpegsLimits) {
  struct Case {
    std::string_view stream, average, want;
  };
  const Case cases[] = {
      {"90000/1", "8100000/267383", "8100000/267383"},  // a screen recording
      {"1000/1", "30/1", "30/1"},
      {"211/1", "69.9", "69.9"},
      {"210/1", "30/1", "210/1"},  // not above 210
      {"120/1", "30/1", "120/1"},  // a high rate of its own stays
      {"90000/1", "70/1", "90000/1"},
      {"90000/1", "0/0", "90000/1"},  // no average: nothing to give way to
      {"90000/1", "", "90000/1"},
      {"30000/1001", "30000/1001", "30000/1001"},
      {"0/0", "25/1", "0/0"},
  };
  for (const auto& c : cases) EXPECT_EQ(playback_rate(c.stream, c.average), c.want) << c.stream << " " << c.average;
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
