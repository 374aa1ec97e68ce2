#pragma once
// How ffmpeg reads a source's frame rate and pixel shape, so that what the job writes and what
// the page is told follow the frames that ffmpeg really extracts.
#include <cstdint>
#include <optional>
#include <span>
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
// average. There the average is taken, as it is when the stream rate is unusable. None when
// neither text is a frame rate (a recorder's MPEG-TS gives 90000/1 and 0/0): the rate must then
// be measured (mean_frame_rate).
std::optional<std::string_view> extraction_rate(std::string_view stream_rate, std::string_view average_rate);

// The mean rate of frames shown at `times` (seconds, in any order, as a stream's packets carry
// them): the frames between the first and the last over the time between them. None for fewer
// than two distinct times, or for a result that is no frame rate.
std::optional<double> mean_frame_rate(std::span<const double> times);

// A measured rate as ffmpeg's rate options take it: at most three decimals ("59.94", "60").
std::string measured_rate_text(double rate);

// The colour tags of a source's first video stream that its export keeps, as ffprobe names them
// ("bt2020", "unknown", or empty when it printed nothing), and its coded size and pixel format,
// by which players choose the primaries of an untagged picture.
struct SourceColour {
  std::string primaries;  // color_primaries
  std::string transfer;   // color_transfer
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string pixel_format{};  // pix_fmt
};

// Pixels stored as RGB, or as a palette of RGB colours (ffmpeg's pix_fmt names: rgb24, bgr0, gbrp,
// rgb48le, pal8, ...): what screen recorders and image codecs write, and what players show as sRGB.
bool rgb_pixels(std::string_view pixel_format);
// Pixels with components of more than 8 bits (yuv420p10le, p010le, gray10le, gbrp12le, rgb48be,
// grayf32le, ...), told by the digits that end ffmpeg's name for them.
bool deeper_than_8_bits(std::string_view pixel_format);

// Players read a picture without a matrix tag as BT.709 when it is HD (wider than 1024 or
// taller than 576) and as BT.601 otherwise, while ffmpeg reads every such picture as BT.601.
// True when the source's frames must be told BT.709 before ffmpeg turns them into RGB; `width`
// and `height` are the coded size.
bool reads_as_bt709(std::string_view matrix, std::uint32_t width, std::uint32_t height);

// The filter that tells ffmpeg's conversion to RGB that the frames are BT.709 (it only tags).
inline constexpr std::string_view kReadAsBt709 = "setparams=colorspace=bt709";

// The export's primaries and transfer tags. Its frames keep the source's (only the matrix is
// converted), so they are the source's where it names ones that ffmpeg can write, under
// ffmpeg's name for them. An untagged source gets what players assume for it: the PAL primaries
// for YUV SD of 576 lines, the NTSC ones for YUV SD of 480 or 486 lines, and BT.709 for every
// other picture (RGB at any size: sRGB) and for transfer.
std::string_view export_primaries(const SourceColour& source);
std::string_view export_transfer(std::string_view source_transfer);

// Whether both stabilisation filters take the source's pixels as they are: 8-bit planar YUV.
// Others (RGB from screen recorders, 10-bit) are converted first, without dither: the filters
// would refuse RGB, and a dithered 8-bit picture gets its grid sharpened into flat areas.
bool stabilises_as_is(std::string_view pixel_format);
// The conversion of 8-bit pixels: to the 8-bit YUV layout nearest the source's (yuv444p for RGB).
inline constexpr std::string_view kToStabilisable = "scale=sws_dither=none,format=yuv420p|yuv422p|yuv444p";
// The conversion of deeper pixels, rounded to 8 bits. ffmpeg's scaler cannot do that in one step:
// without dither it truncates (515 of 1023 becomes 128, not 129), and where it changes the range
// (full-range and grey sources) it always dithers. So every change but the depth is made at 16 bits,
// where it neither dithers nor loses a level, half an 8-bit step is added, and the last step drops
// the low 8 bits, which it does without dither when nothing else changes.
inline constexpr std::string_view kRoundedToStabilisable =
    "scale=out_range=tv,format=yuv420p16le|yuv422p16le|yuv444p16le,lutyuv=y=val+128:u=val+128:v=val+128,"
    "scale=sws_dither=none,format=yuv420p|yuv422p|yuv444p";
// vidstab takes only an even size; the export drops an odd last column or row anyway.
inline constexpr std::string_view kToEvenSize = "crop=trunc(iw/2)*2:trunc(ih/2)*2:0:0";
// The filters that make the source's frames what the stabilisation filter takes (vidstab's
// two passes, else deshake), ","-joined; empty when it takes them as they are. `width` and
// `height` are the coded size (a side that is odd stays odd when the picture is turned upright).
std::string stabilisation_input(std::string_view pixel_format, std::uint32_t width, std::uint32_t height,
                                bool vidstab);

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
