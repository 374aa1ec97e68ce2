#pragma once
// One frame of a video upscaled at 4x, as a PNG data URL for the page's compare view.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quillow {

struct PreviewJob {
  std::filesystem::path ffmpeg;
  std::filesystem::path ffprobe;
  std::string input;
  std::filesystem::path engine;  // realesrgan-ncnn-vulkan
  std::string engine_model;
  std::filesystem::path models_dir;
  std::int32_t gpu = -1;  // negative: the engine chooses
};

// The fast family's name gets "-x4" unless it already names a scale; other names run as they are.
std::string preview_engine_model(std::string_view model);

// Grabs the frame at one second (the first frame of a shorter clip) scaled to 720 wide, in
// square pixels at the displayed aspect (ffprobe tells the source's pixel aspect), upscales it
// at 4x and returns "data:image/png;base64,..." or the error text. Blocks until
// both tools have finished. The temporary file names are fixed per process, so previews of one
// process run one at a time.
Result<std::string> preview_upscaled_job(const PreviewJob& job);

}  // namespace quillow
