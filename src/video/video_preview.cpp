/*
 * Turns ffprobe's key=value output into the page's video information. It collects the raw fields,
 * then picks the rate through extraction_rate. It derives the displayed size by swapping width and
 * height for a quarter turn, then stretching the width by the turned pixel aspect. frame_rate_text
 * rounds a rate to whole frames for the page, and video_preview_json writes only the fields the
 * page sees; pixel_aspect, read_as_bt709 and rate_to_measure serve the thumbnail and measuring
 * steps.
 */
#include "video/video_preview.h"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "core/json_text.h"
#include "core/text.h"
#include "upscale/frame_tools.h"

namespace quillow {

namespace {

// A rotation of 90 or 270 degrees either way round, also past a full turn.
bool is_quarter_turn(std::string_view rotation) {
  const auto degrees = parse_float(rotation);
  if (!degrees || !std::isfinite(*degrees)) return false;
  // fmod keeps the sign and fabs drops it, so -270 gives 270 and 450 gives 90; 180 or 45 are no
  // quarter turn.
  const double turn = std::fabs(std::fmod(*degrees, 360.0));
  return turn == 90 || turn == 270;
}

// The width at which a frame of pixels `num`:`den` wide is shown, to the nearest whole pixel
// (a half upwards, as ffmpeg rounds).
std::uint32_t displayed_width(std::uint32_t width, std::uint64_t num, std::uint64_t den) {
  // At 128 bits a 32-bit width times a 64-bit numerator cannot overflow; 720 at 32:27 gives (23040
  // + 13) / 27 = 853.
  const unsigned __int128 scaled = (static_cast<unsigned __int128>(width) * num + den / 2) / den;
  // A result past 32 bits is clamped rather than wrapped.
  return scaled > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                            : static_cast<std::uint32_t>(scaled);
}

}  // namespace

std::optional<std::string> frame_rate_text(std::string_view value) {
  std::vector<double> numbers;
  std::size_t start = 0;
  // Splits on every '/', dropping parts that do not parse, so "30000/1001" yields two numbers and
  // "25" one.
  while (true) {
    const std::size_t slash = value.find('/', start);
    const std::string_view part = value.substr(start, slash == std::string_view::npos ? value.npos : slash - start);
    if (auto n = parse_float(part)) numbers.push_back(*n);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  double rate;
  if (numbers.size() == 1) {
    rate = numbers[0];
  } else if (numbers.size() == 2 && numbers[1] != 0) {
    rate = numbers[0] / numbers[1];
  } else {
    return std::nullopt;
  }
  // Rounded to no decimals: 30000/1001 is 29.97, shown as "30".
  return fixed_text(rate, 0);
}

VideoPreview read_video_probe(std::string_view stdout_bytes) {
  VideoPreview preview;
  bool quarter_turn = false;
  std::string_view stream_rate, average_rate, aspect, matrix;
  // The rate, aspect and matrix views point into `text`, which lives until the function returns.
  const std::string text = utf8_lossy(stdout_bytes);
  for (std::string_view line : split_lines(text)) {
    const auto value_after = [&](std::string_view prefix) -> std::optional<std::string_view> {
      if (!line.starts_with(prefix)) return std::nullopt;
      return trim_unicode(line.substr(prefix.size()));
    };
    if (auto v = value_after("width=")) {
      // A width that does not parse becomes 0.
      preview.width = parse_u32(*v).value_or(0);
    } else if (auto v = value_after("height=")) {
      preview.height = parse_u32(*v).value_or(0);
    } else if (auto v = value_after("sample_aspect_ratio=")) {
      aspect = *v;
    } else if (auto v = value_after("r_frame_rate=")) {
      stream_rate = *v;
    } else if (auto v = value_after("avg_frame_rate=")) {
      average_rate = *v;
    } else if (auto v = value_after("color_space=")) {
      matrix = *v;
    } else if (auto v = value_after("duration=")) {
      preview.duration = std::string(*v);
    } else if (auto v = value_after("rotation=")) {
      quarter_turn = is_quarter_turn(*v);
    }
  }
  if (auto rate = extraction_rate(stream_rate, average_rate)) {
    if (auto fps = frame_rate_text(*rate)) preview.fps = std::move(*fps);
  } else if (!stream_rate.empty() || !average_rate.empty()) {
    preview.rate_to_measure = true;
  }
  preview.pixel_aspect = parse_pixel_aspect(aspect);
  // Decided on the coded size, before the turn below swaps it.
  preview.read_as_bt709 = reads_as_bt709(matrix, preview.width, preview.height);
  // Players turn such a frame on its side, and so do ffmpeg's extracted frames.
  if (quarter_turn) std::swap(preview.width, preview.height);
  if (non_square(preview.pixel_aspect)) {
    // A turned frame's pixels are turned too: their aspect inverts.
    const auto [num, den] = *preview.pixel_aspect;
    // For a turned frame, 4:3 pixels act as 3:4, so num and den trade places; only the width is
    // stretched.
    preview.width = quarter_turn ? displayed_width(preview.width, den, num) : displayed_width(preview.width, num, den);
  }
  return preview;
}

std::string video_preview_json(const VideoPreview& preview) {
  std::string out;
  out.reserve(preview.thumbnail.size() + preview.duration.size() + 96);
  JsonObjectWriter(out)
      .unsigned_number("width", preview.width)
      .unsigned_number("height", preview.height)
      .text("fps", preview.fps)
      .text("duration", preview.duration)
      .text("thumbnail", preview.thumbnail)
      .finish();
  return out;
}

}  // namespace quillow
