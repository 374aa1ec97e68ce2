#pragma once
// The reply of the video information command and how it is read from ffprobe's output.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "upscale/source_rules.h"

namespace quillow {

struct VideoPreview {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string fps = "30";
  std::string duration = "0";
  std::string thumbnail;  // "data:image/png;base64,..." or empty
  // Not part of the reply: the coded frame's pixel aspect, none when unknown, and whether its
  // frames are to be read as BT.709 (untagged HD).
  std::optional<PixelAspect> pixel_aspect;
  bool read_as_bt709 = false;
  // Neither probed rate is a frame rate: the rate is to be measured from the stream's packets.
  bool rate_to_measure = false;
};

// Reads the "key=value" lines that ffprobe prints for the first video stream's width, height,
// sample_aspect_ratio, r_frame_rate, avg_frame_rate, color_space and display-matrix rotation and
// the container's duration, in any order; anything it cannot use keeps the default. The size is
// the displayed one: a quarter turn swaps width and height, then non-square pixels stretch the
// width by the turned frame's pixel aspect. The rate is the one the job extracts and plays the
// frames at (see extraction_rate); where it must be measured, fps keeps its default and
// rate_to_measure is set.
VideoPreview read_video_probe(std::string_view stdout_bytes);

// The frame rate of an r_frame_rate value ("30000/1001" -> "30"), or none when it gives no rate.
std::optional<std::string> frame_rate_text(std::string_view value);

// {"width":..,"height":..,"fps":"..","duration":"..","thumbnail":".."}
std::string video_preview_json(const VideoPreview& preview);

}  // namespace quillow
