#pragma once
// How ffmpeg reads a source's frame rate and pixel shape, so that what the job writes and what
// the page is told follow the frames that ffmpeg really extracts.
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillow {

// The value of a frame rate text as ffmpeg takes it ("30000/1001", "29.97"): none unless it is
// a positive finite number or a/b with a and b both positive.
std::optional<double> frame_rate_value(std::string_view rate);

// The rate at which ffmpeg writes a stream's frames when told none: the stream rate, except
// that a stream rate above 210 with an average below 70 is a time base (screen recorders and
// phones write 90000/1) and gives way to the average. Either text may be unusable.
std::string_view playback_rate(std::string_view stream_rate, std::string_view average_rate);

// A pixel's width to its height, as ffprobe prints it ("32:27").
struct PixelAspect {
  std::uint64_t num = 1;
  std::uint64_t den = 1;
  bool square() const { return num == den; }
  bool operator==(const PixelAspect&) const = default;
};

// "32:27" or "32/27" in lowest terms; none when unknown ("0:1", "N/A", empty, garbage).
std::optional<PixelAspect> parse_pixel_aspect(std::string_view text);

// Pixels known to be wider or taller than square; an unknown shape counts as square.
inline bool non_square(const std::optional<PixelAspect>& aspect) { return aspect && !aspect->square(); }

}  // namespace quillow
