#pragma once
// The upscale command's job on the blocking pool: the options record made from the received
// values, then the whole job.
#include <filesystem>

#include "core/app_handle.h"
#include "core/result.h"
#include "upscale/job.h"
#include "video/commands.h"

namespace quillow {

// `interp` kept when 2 or 4, else 1; `smooth` clamped to 5..120; the rest as received.
UpscaleOptions upscale_options(UpscaleArgs args, std::filesystem::path models_dir);

// Builds the options and runs the job on the calling thread.
Status upscale_job(const AppHandle& app, UpscaleArgs args, std::filesystem::path models_dir);

}  // namespace quillow
