#include "upscale/source_rules.h"

#include <cmath>
#include <numeric>

#include "core/text.h"
#include "upscale/frame_tools.h"

namespace quillow {
namespace {

// ffmpeg's own limits for telling a time base from a frame rate.
constexpr double kTimeBaseRateAbove = 210;
constexpr double kAverageRateBelow = 70;

std::optional<double> positive_number(std::string_view text) {
  const auto value = parse_float(trim_unicode(text));
  if (!value || !std::isfinite(*value) || *value <= 0) return std::nullopt;
  return value;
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

std::string_view playback_rate(std::string_view stream_rate, std::string_view average_rate) {
  const auto stream = frame_rate_value(stream_rate);
  const auto average = frame_rate_value(average_rate);
  if (stream && average && *stream > kTimeBaseRateAbove && *average < kAverageRateBelow) return average_rate;
  return stream_rate;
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
