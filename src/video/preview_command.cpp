#include <fstream>
#include <iterator>
#include <mutex>

#include "core/base64.h"
#include "platform/end_register.h"
#include "platform/folders.h"
#include "procutil/bin_path.h"
#include "procutil/cmd.h"
#include "upscale/frame_tools.h"
#include "video/commands.h"
#include "video/frame_grab.h"
#include "video/video_preview.h"

namespace quillow {
namespace fs = std::filesystem;
namespace {

// Every call of the process writes the same thumbnail file, so two calls whose thumbnail
// steps overlap would read each other's frame; they take turns for that step.
std::mutex g_thumbnail_mu;

std::optional<std::string> read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// The thumbnail data URL (empty when no frame could be taken), or the error when ffmpeg
// cannot be started.
Result<std::string> take_thumbnail(const fs::path& ffmpeg, const std::string& input, const VideoPreview& source) {
  auto temp = temp_dir();
  if (!temp) return std::string();
  const fs::path file = *temp / ("quillow_preview_" + std::to_string(process_id()) + ".png");

  std::lock_guard lock(g_thumbnail_mu);
  // Made by ffmpeg; the program's end removes it while the thumbnail is taken.
  const RegisteredPath entry(temporary_files(), file);
  auto grabbed = grab_frame(ffmpeg, input, thumbnail_filter(source.pixel_aspect, source.read_as_bt709), file);
  if (!grabbed) return fail("抽帧失败: " + grabbed.error());
  if (!*grabbed) return std::string();
  auto bytes = read_whole_file(file);
  if (!bytes) return std::string();
  std::string url = "data:image/png;base64,";
  url += base64_encode(*bytes);
  std::error_code ignored;
  fs::remove(file, ignored);
  return url;
}

}  // namespace

Reply cmd_video_preview(const AppHandle& app, const std::string& input) {
  const fs::path ffmpeg = bin_path(app, "ffmpeg");
  const fs::path ffprobe = bin_path(app, "ffprobe");

  Command probe = cmd(ffprobe);
  probe.args({"-v", "0", "-select_streams", "v:0", "-show_entries",
              "stream=width,height,sample_aspect_ratio,r_frame_rate,avg_frame_rate,color_space:"
              "stream_side_data=rotation:format=duration",
              "-of", "default=noprint_wrappers=1:nokey=0", input});
  auto probed = probe.output();
  if (!probed) return fail("读取视频信息失败: " + probed.error());
  VideoPreview preview = read_video_probe(probed->stdout_bytes);
  if (preview.rate_to_measure) {
    // The job measures the same rate before it extracts.
    if (auto measured = measure_frame_rate(ffprobe, input))
      if (auto fps = frame_rate_text(*measured)) preview.fps = std::move(*fps);
  }

  auto thumbnail = take_thumbnail(ffmpeg, input, preview);
  if (!thumbnail) return fail(thumbnail.error());
  preview.thumbnail = std::move(*thumbnail);
  return video_preview_json(preview);
}

}  // namespace quillow
