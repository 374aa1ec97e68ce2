#include "video/video_preview.h"

#include <cmath>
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
  const double turn = std::fabs(std::fmod(*degrees, 360.0));
  return turn == 90 || turn == 270;
}

}  // namespace

std::optional<std::string> frame_rate_text(std::string_view value) {
  std::vector<double> numbers;
  std::size_t start = 0;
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
  return fixed_text(rate, 0);
}

VideoPreview read_video_probe(std::string_view stdout_bytes) {
  VideoPreview preview;
  bool quarter_turn = false;
  const std::string text = utf8_lossy(stdout_bytes);
  for (std::string_view line : split_lines(text)) {
    const auto value_after = [&](std::string_view prefix) -> std::optional<std::string_view> {
      if (!line.starts_with(prefix)) return std::nullopt;
      return trim_unicode(line.substr(prefix.size()));
    };
    if (auto v = value_after("width=")) {
      preview.width = parse_u32(*v).value_or(0);
    } else if (auto v = value_after("height=")) {
      preview.height = parse_u32(*v).value_or(0);
    } else if (auto v = value_after("r_frame_rate=")) {
      if (auto fps = frame_rate_text(*v)) preview.fps = std::move(*fps);
    } else if (auto v = value_after("duration=")) {
      preview.duration = std::string(*v);
    } else if (auto v = value_after("rotation=")) {
      quarter_turn = is_quarter_turn(*v);
    }
  }
  // Players turn such a frame on its side, and so do ffmpeg's extracted frames.
  if (quarter_turn) std::swap(preview.width, preview.height);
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
