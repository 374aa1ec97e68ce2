#pragma once
// The upscale job: a source video becomes an H.264 MP4 with its audio, through optional
// stabilisation, frame extraction, optional super-resolution and interpolation, and the merge.
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/app_handle.h"
#include "core/result.h"

namespace quillow {

struct UpscaleOptions {
  std::string input;
  std::string output;
  std::uint8_t scale = 1;  // 0 or 1: no super-resolution; otherwise used clamped to 2..4
  std::string model;       // catalogue name
  std::filesystem::path models_dir;  // the model's local folder; empty when scale is below 2
  std::uint8_t interp = 1;           // 1, 2 or 4
  bool stabilize = false;
  std::uint32_t smooth = 30;  // 5..120
  std::int32_t gpu = -1;      // negative: the engine chooses
  std::string gpu_name;       // for the report only
};

// Runs the whole job on the calling thread (a blocking-pool thread), emitting
// "upscale-progress" events; the error is the text the user sees. One work folder serves every
// job of the process, so callers must not run two at once (see upscale/job_slot.h).
Status run_upscale(const AppHandle& app, UpscaleOptions options);

}  // namespace quillow
