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
// The largest picture that players still take for standard definition.
constexpr std::uint32_t kSdWidthMax = 1024;
constexpr std::uint32_t kSdHeightMax = 576;

std::optional<double> positive_number(std::string_view text) {
  const auto value = parse_float(trim_unicode(text));
  if (!value || !std::isfinite(*value) || *value <= 0) return std::nullopt;
  return value;
}

// A tag that ffmpeg's option takes as it is, else BT.709: a probe's text never reaches the
// command line unchecked.
std::string_view writable_or_bt709(std::span<const std::string_view> writable, std::string_view tag) {
  return std::ranges::find(writable, tag) != writable.end() ? tag : "bt709";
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

std::string_view extraction_rate(std::string_view stream_rate, std::string_view average_rate) {
  const auto stream = frame_rate_value(stream_rate);
  const auto average = frame_rate_value(average_rate);
  if (!average) return stream_rate;
  if (!stream || *stream > kTimeBaseRateAbove || *stream > kAboveAverageFactor * *average) return average_rate;
  return stream_rate;
}

bool reads_as_bt709(std::string_view matrix, std::uint32_t width, std::uint32_t height) {
  // ffmpeg's conversion takes "reserved" like an absent tag: as BT.601.
  const bool untagged = matrix.empty() || matrix == "unknown" || matrix == "unspecified" || matrix == "reserved";
  return untagged && (width > kSdWidthMax || height > kSdHeightMax);
}

std::string_view export_primaries(std::string_view source_primaries) {
  // The names that ffprobe prints and ffmpeg's -color_primaries takes alike.
  static constexpr std::string_view kWritable[] = {"bt709",     "bt470m",   "bt470bg",  "smpte170m",
                                                   "smpte240m", "film",     "bt2020",   "smpte428",
                                                   "smpte431",  "smpte432", "ebu3213"};
  return writable_or_bt709(kWritable, source_primaries);
}

std::string_view export_transfer(std::string_view source_transfer) {
  // Likewise for -color_trc.
  static constexpr std::string_view kWritable[] = {
      "bt709",  "gamma22", "gamma28",      "smpte170m",    "smpte240m", "linear",    "log100",
      "log316", "bt1361e", "iec61966-2-4", "iec61966-2-1", "bt2020-10", "bt2020-12", "smpte2084",
      "smpte428", "arib-std-b67"};
  return writable_or_bt709(kWritable, source_transfer);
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
