#pragma once
// The one-frame grab that the thumbnail and the single-frame preview share.
#include <filesystem>
#include <string>

#include "core/result.h"

namespace quillow {

// Has ffmpeg write one frame of `input`, through the filter `scale`, to the PNG `png`: the frame
// at one second, or the first frame when that one yields nothing (a clip shorter than a
// second). True when `png` holds this call's frame, false when neither try gave one; the
// operating system's error text when ffmpeg cannot be started.
Result<bool> grab_frame(const std::filesystem::path& ffmpeg, const std::string& input, const std::string& scale,
                        const std::filesystem::path& png);

}  // namespace quillow
