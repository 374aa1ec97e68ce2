#include "upscale/source_rules.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <span>

#include "core/text.h"
#include "upscale/frame_tools.h"

namespace quillow {
namespace {

// Above this no stream rate is a frame rate but a time base (ffmpeg's own limit).
constexpr double kTimeBaseRateAbove = 210;
// A stream rate this far above the average counts fields or a common multiple, not frames.
constexpr double kAboveAverageFactor = 1.5;
// No camera films faster; a mean above it comes from times that are not those of frames.
constexpr double kMeasuredRateAbove = 1000;
// The largest picture that players still take for standard definition.
constexpr std::uint32_t kSdWidthMax = 1024;
constexpr std::uint32_t kSdHeightMax = 576;

std::optional<double> positive_number(std::string_view text) {
  const auto value = parse_float(trim_unicode(text));
  if (!value || !std::isfinite(*value) || *value <= 0) return std::nullopt;
  return value;
}

// ffmpeg's conversion takes "reserved" like an absent tag.
bool untagged(std::string_view tag) {
  return tag.empty() || tag == "unknown" || tag == "unspecified" || tag == "reserved";
}

bool is_sd(std::uint32_t width, std::uint32_t height) { return width <= kSdWidthMax && height <= kSdHeightMax; }

// A tag that ffmpeg's option takes as it is, else BT.709: a probe's text never reaches the
// command line unchecked.
std::string_view writable_or_bt709(std::span<const std::string_view> writable, std::string_view tag) {
  // The table's own text, so that the answer outlives the probe's.
  const auto found = std::ranges::find(writable, tag);
  return found != writable.end() ? *found : "bt709";
}

}  // namespace

std::optional<double> frame_rate_value(std::string_view rate) {
  const std::size_t slash = rate.find('/');
  if (slash == std::string_view::npos) return positive_number(rate);
  const auto num = positive_number(rate.substr(0, slash));
  const auto den = positive_number(rate.substr(slash + 1));
  if (!num || !den) return std::nullopt;
  const double value = *num / *den;
  if (!std::isfinite(value) || value <= 0) return std::nullopt;
  return value;
}

std::optional<std::string_view> extraction_rate(std::string_view stream_rate, std::string_view average_rate) {
  const auto frame_rate = [](std::string_view text) -> std::optional<double> {
    const auto value = frame_rate_value(text);
    if (!value || *value > kTimeBaseRateAbove) return std::nullopt;
    return value;
  };
  const auto stream = frame_rate(stream_rate);
  const auto average = frame_rate(average_rate);
  if (stream && (!average || *stream <= kAboveAverageFactor * *average)) return stream_rate;
  if (average) return average_rate;
  return std::nullopt;
}

std::optional<double> mean_frame_rate(std::span<const double> times) {
  std::size_t count = 0;
  double first = 0, last = 0;
  for (double t : times) {
    if (!std::isfinite(t)) continue;
    first = count == 0 ? t : std::min(first, t);
    last = count == 0 ? t : std::max(last, t);
    ++count;
  }
  if (count < 2 || !(last > first)) return std::nullopt;
  const double rate = static_cast<double>(count - 1) / (last - first);
  if (!std::isfinite(rate) || rate <= 0 || rate > kMeasuredRateAbove) return std::nullopt;
  return rate;
}

std::string measured_rate_text(double rate) {
  std::string text = fixed_text(rate, 3);
  if (text.find('.') == std::string::npos) return text;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

bool reads_as_bt709(std::string_view matrix, std::uint32_t width, std::uint32_t height) {
  return untagged(matrix) && !is_sd(width, height);
}

bool rgb_pixels(std::string_view pixel_format) {
  static constexpr std::string_view kRgbPrefixes[] = {"rgb", "bgr",   "argb",  "abgr",  "0rgb",
                                                      "0bgr", "gbr", "x2rgb", "x2bgr", "bayer_"};
  return pixel_format == "pal8" ||
         std::ranges::any_of(kRgbPrefixes, [&](std::string_view p) { return pixel_format.starts_with(p); });
}

bool deeper_than_8_bits(std::string_view pixel_format) {
  std::string_view name = pixel_format;
  if (name.ends_with("le") || name.ends_with("be")) name.remove_suffix(2);
  std::size_t start = name.size();
  while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
  const std::string_view digits = name.substr(start);
  const std::string_view before = name.substr(0, start);
  if (digits.empty()) return false;
  // nv12, nv16, nv24: the digits name the layout; nv20 is 4:2:2 at 10 bits.
  if (before == "nv") return digits == "20";
  if (before.ends_with('f')) return true;                // floats: grayf32, gbrpf32
  if (digits == "48" || digits == "64") return true;     // three or four components of 16 bits
  // The components' depth, after a layout's own digit where the name has one (p010, y210, p416);
  // digits that name a layout or a packing alone (rgb24, rgb565, yuyv422, pal8) are no depth.
  const std::string_view depth = digits.size() > 2 ? digits.substr(digits.size() - 2) : digits;
  static constexpr std::string_view kDeeper[] = {"9", "10", "12", "14", "16"};
  return std::ranges::find(kDeeper, depth) != std::end(kDeeper);
}

std::string_view export_primaries(const SourceColour& source) {
  // The names that ffprobe prints and ffmpeg's -color_primaries takes alike.
  static constexpr std::string_view kWritable[] = {"bt709",     "bt470m",   "bt470bg",  "smpte170m",
                                                   "smpte240m", "film",     "bt2020",   "smpte428",
                                                   "smpte431",  "smpte432", "ebu3213"};
  const bool known_size = source.width > 0 && source.height > 0;
  if (untagged(source.primaries) && known_size && is_sd(source.width, source.height) &&
      !rgb_pixels(source.pixel_format)) {
    // Players take the primaries of the TV system only for its own lines: PAL's and SECAM's 576,
    // NTSC's 480 (486 as studios record it). Every other size is taken for BT.709.
    if (source.height == 576) return "bt470bg";
    if (source.height == 480 || source.height == 486) return "smpte170m";
  }
  return writable_or_bt709(kWritable, source.primaries);
}

std::string_view export_transfer(std::string_view source_transfer) {
  // ffprobe names the PAL and System M curves after their systems; the option after their gamma.
  if (source_transfer == "bt470bg") return "gamma28";
  if (source_transfer == "bt470m") return "gamma22";
  // Likewise for -color_trc.
  static constexpr std::string_view kWritable[] = {
      "bt709",  "gamma22", "gamma28",      "smpte170m",    "smpte240m", "linear",    "log100",
      "log316", "bt1361e", "iec61966-2-4", "iec61966-2-1", "bt2020-10", "bt2020-12", "smpte2084",
      "smpte428", "arib-std-b67"};
  return writable_or_bt709(kWritable, source_transfer);
}

bool stabilises_as_is(std::string_view pixel_format) {
  // What vidstab and deshake take, or ffmpeg turns into it at the same depth. An unknown format
  // is left to ffmpeg.
  static constexpr std::string_view kEightBitYuv[] = {
      "yuv420p",  "yuv422p",  "yuv444p",  "yuv410p",  "yuv411p",  "yuv440p", "yuva420p",
      "yuvj420p", "yuvj422p", "yuvj444p", "yuvj440p", "yuvj411p", "gray"};
  return pixel_format.empty() || std::ranges::find(kEightBitYuv, pixel_format) != std::end(kEightBitYuv);
}

std::string stabilisation_input(std::string_view pixel_format, std::uint32_t width, std::uint32_t height,
                                bool vidstab) {
  std::string filters;
  if (vidstab && (width % 2 != 0 || height % 2 != 0)) filters = kToEvenSize;
  if (!stabilises_as_is(pixel_format)) {
    if (!filters.empty()) filters += ",";
    filters += deeper_than_8_bits(pixel_format) ? kRoundedToStabilisable : kToStabilisable;
  }
  return filters;
}

std::optional<PixelAspect> parse_pixel_aspect(std::string_view text) {
  text = trim_unicode(text);
  const std::size_t sep = text.find_first_of(":/");
  if (sep == std::string_view::npos) return std::nullopt;
  const auto num = parse_u64(text.substr(0, sep));
  const auto den = parse_u64(text.substr(sep + 1));
  if (!num || !den || *num == 0 || *den == 0) return std::nullopt;
  const std::uint64_t g = std::gcd(*num, *den);
  return PixelAspect{*num / g, *den / g};
}

}  // namespace quillow
