#pragma once
// How ffmpeg reads a source's frame rate and pixel shape, so that what the job writes and what
// the page is told follow the frames that ffmpeg really extracts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillow {

// The value of a frame rate text as ffmpeg takes it ("30000/1001", "29.97"): none unless it is
// a positive finite number or a/b with a and b both positive.
std::optional<double> frame_rate_value(std::string_view rate);

// The one rate at which the job has ffmpeg write a stream's frames, plays them back, and which
// the information shows. It is the stream rate, except where that is no rate of the frames:
// a time base (above 210: screen recorders and phones write 90000/1), a field rate (interlaced
// camcorder streams, "25 fps, 50 tbr") or the common multiple of rates that change within the
// stream (120 for a clip that drops from 30 to 24 in low light), each more than 1.5 times the
// average. There the average is taken, as it is when the stream rate is unusable. Either text
// may be unusable; the result is then the other one.
std::string_view extraction_rate(std::string_view stream_rate, std::string_view average_rate);

// The colour tags of a source's first video stream that its export keeps, as ffprobe names them
// ("bt2020", "unknown", or empty when it printed nothing).
struct SourceColour {
  std::string primaries;  // color_primaries
  std::string transfer;   // color_transfer
};

// Players read a picture without a matrix tag as BT.709 when it is HD (wider than 1024 or
// taller than 576) and as BT.601 otherwise, while ffmpeg reads every such picture as BT.601.
// True when the source's frames must be told BT.709 before ffmpeg turns them into RGB; `width`
// and `height` are the coded size.
bool reads_as_bt709(std::string_view matrix, std::uint32_t width, std::uint32_t height);

// The filter that tells ffmpeg's conversion to RGB that the frames are BT.709 (it only tags).
inline constexpr std::string_view kReadAsBt709 = "setparams=colorspace=bt709";

// The export's primaries and transfer tags. Its frames keep the source's (only the matrix is
// converted), so they are the source's where it names ones that ffmpeg can write, else BT.709.
std::string_view export_primaries(std::string_view source_primaries);
std::string_view export_transfer(std::string_view source_transfer);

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
