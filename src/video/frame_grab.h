#pragma once
// The one-frame grab that the thumbnail and the single-frame preview share.
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "upscale/source_rules.h"

namespace quillow {

// The grab's filters: the thumbnail 640 wide, the single-frame preview 720 wide with an even
// height. Browsers ignore a PNG's pixel aspect, so a source with non-square pixels (`aspect`
// known and not 1:1) is scaled to its displayed aspect with square pixels; ffmpeg turns the
// frame before these filters, so their `dar` is already the turned frame's. Other sources keep
// the plain scale. `read_as_bt709` puts kReadAsBt709 first, for untagged HD.
std::string thumbnail_filter(std::optional<PixelAspect> aspect, bool read_as_bt709);
std::string preview_frame_filter(std::optional<PixelAspect> aspect, bool read_as_bt709);

// Has ffmpeg write one frame of `input`, through the filter `scale`, to the PNG `png`: the frame
// at one second, or the first frame when that one yields nothing (a clip shorter than a
// second). True when `png` holds this call's frame, false when neither try gave one; the
// operating system's error text when ffmpeg cannot be started.
Result<bool> grab_frame(const std::filesystem::path& ffmpeg, const std::string& input, const std::string& scale,
                        const std::filesystem::path& png);

}  // namespace quillow
