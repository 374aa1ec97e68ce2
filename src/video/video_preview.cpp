#include "video/video_preview.h"

#include <vector>

#include "core/json_text.h"
#include "core/text.h"
#include "upscale/frame_tools.h"

namespace quillow {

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
    }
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
