#pragma once
// The page's video commands: information and thumbnail, single-frame preview, the upscale job.
#include <cstdint>
#include <string>

#include "app/call.h"

namespace quillow {

// Runs on a worker thread to its end.
Reply cmd_video_preview(const AppHandle& app, const std::string& input);

// The upscale command's arguments, decoded in this order.
struct UpscaleArgs {
  std::string input;
  std::string output;
  std::uint8_t scale = 1;
  std::string model;
  std::uint8_t interp = 1;
  bool stabilize = false;
  std::uint32_t smooth = 30;
  std::int32_t gpu = -1;
  std::string gpu_name;
};

// Both run on a worker thread and hand their long work to the blocking pool; they answer
// `reply` themselves, once.
void cmd_upscale(AppPtr app, UpscaleArgs args, Responder reply);
void cmd_preview_upscaled(AppPtr app, std::string input, std::string model, std::int32_t gpu,
                          Responder reply);

}  // namespace quillow
