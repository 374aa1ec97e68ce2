#include "video/preview_upscaled_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "core/base64.h"
#include "platform/end_register.h"
#include "platform/folders.h"
#include "platform/os_error.h"
#include "procutil/cmd.h"
#include "upscale/media_checks.h"
#include "upscale/frame_tools.h"
#include "upscale/job_args.h"
#include "upscale/source_rules.h"
#include "video/frame_grab.h"

namespace quillow {
namespace fs = std::filesystem;
namespace {

// Both temporary names carry only the process ID; overlapping previews would overwrite each
// other's frame, so they take turns.
std::mutex g_preview_files;

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

Result<std::string> read_whole(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error_text());
  std::string bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      bytes.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const std::string err = last_os_error_text();
      ::close(fd);
      return fail(err);
    }
  }
  ::close(fd);
  return bytes;
}

// Runs to its end with nothing captured, as the windowed program does; our own standard
// streams stay clean.
Result<ExitStatus> run_quietly(Command c) {
  c.stdout_(Stdio::null()).stderr_(Stdio::null());
  return c.status();
}

}  // namespace

std::string preview_engine_model(std::string_view model) {
  const bool names_scale = model.ends_with("-x2") || model.ends_with("-x3") || model.ends_with("-x4");
  if (model.starts_with(kFastModelFamily) && !names_scale) return std::string(model) + "-x4";
  return std::string(model);
}

Result<std::string> preview_upscaled_job(const PreviewJob& job) {
  // Unknown when ffprobe cannot tell (or cannot be started): the frame is then grabbed as it is.
  const ProbeValues source =
      probe_values(job.ffprobe, {"-v", "0", "-select_streams", "v:0", "-show_entries",
                                 "stream=width,height,sample_aspect_ratio,color_space", "-of",
                                 "default=noprint_wrappers=1", job.input});
  const auto aspect = parse_pixel_aspect(value_of(source, "sample_aspect_ratio"));
  const bool read_as_bt709 = probe_reads_as_bt709(source);
  std::lock_guard turn(g_preview_files);
  auto tmp = temp_dir();
  if (!tmp) return fail("抽帧失败: " + tmp.error());
  const std::string pid = std::to_string(process_id());
  const fs::path frame = *tmp / ("quillow_pv_in_" + pid + ".png");
  const fs::path upscaled = *tmp / ("quillow_pv_out_" + pid + ".png");
  // Both are made by the tools; the program's end removes them while the preview runs.
  const RegisteredPath frame_entry(temporary_files(), frame);
  const RegisteredPath upscaled_entry(temporary_files(), upscaled);

  auto grabbed = grab_frame(job.ffmpeg, job.input, preview_frame_filter(aspect, read_as_bt709), frame);
  if (!grabbed) return fail("抽帧失败: " + grabbed.error());
  if (!*grabbed) return fail("抽帧失败");

  Command engine = cmd(job.engine);
  engine.args({"-i", frame.string(), "-o", upscaled.string(), "-n", job.engine_model, "-s", "4", "-f", "png", "-m",
               job.models_dir.string()});
  if (job.gpu >= 0) engine.args({"-g", std::to_string(job.gpu)});
  // An engine that exits 0 without writing would otherwise pass off the image that an earlier,
  // failed run of the process left under the same name: another video's frame.
  remove_quietly(upscaled);
  auto run = run_quietly(std::move(engine));
  if (!run) return fail("放大失败: " + run.error() + " (realesrgan 是否存在?)");
  remove_quietly(frame);
  // An engine can exit 0 with an empty or cut image (a full disk), which the page would show broken.
  if (!run->success() || !png_is_whole(upscaled)) return fail("单帧放大失败");

  auto bytes = read_whole(upscaled);
  if (!bytes) return fail(bytes.error());
  remove_quietly(upscaled);
  return "data:image/png;base64," + base64_encode(*bytes);
}

}  // namespace quillow
