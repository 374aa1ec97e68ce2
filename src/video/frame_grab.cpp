#include "video/frame_grab.h"

#include <string_view>
#include <system_error>

#include "platform/file_status.h"
#include "procutil/cmd.h"

namespace quillow {
namespace {

std::string read_first(bool read_as_bt709, std::string_view scale) {
  return read_as_bt709 ? std::string(kReadAsBt709) + "," + std::string(scale) : std::string(scale);
}

}  // namespace

std::string thumbnail_filter(std::optional<PixelAspect> aspect, bool read_as_bt709) {
  return read_first(read_as_bt709, non_square(aspect) ? "scale=640:round(640/dar),setsar=1" : "scale=640:-1");
}

std::string preview_frame_filter(std::optional<PixelAspect> aspect, bool read_as_bt709) {
  return read_first(read_as_bt709, non_square(aspect) ? "scale=720:round(720/dar/2)*2,setsar=1" : "scale=720:-2");
}

Result<bool> grab_frame(const std::filesystem::path& ffmpeg, const std::string& input, const std::string& scale,
                        const std::filesystem::path& png) {
  for (const bool at_one_second : {true, false}) {
    // Seeking past the end exits 0 and writes nothing, so a file left by an earlier call of
    // the process (the name is the same for all of them) would pass for this frame.
    std::error_code ignored;
    std::filesystem::remove(png, ignored);
    Command grab = cmd(ffmpeg);
    if (at_one_second) grab.args({"-ss", "1"});
    grab.args({"-i", input, "-frames:v", "1", "-vf", scale, png.string(), "-y"})
        .stdout_(Stdio::null())
        .stderr_(Stdio::null());
    auto status = grab.status();
    if (!status) return fail(status.error());
    if (status->success() && metadata_readable(png)) return true;
  }
  return false;
}

}  // namespace quillow
