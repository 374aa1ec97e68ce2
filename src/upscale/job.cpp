#include "upscale/job.h"

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/text.h"
#include "platform/end_register.h"
#include "platform/file_status.h"
#include "platform/folders.h"
#include "platform/os_error.h"
#include "platform/remove_tree.h"
#include "procutil/bin_path.h"
#include "procutil/cmd.h"
#include "upscale/frame_tools.h"
#include "upscale/job_args.h"
#include "upscale/job_engine.h"
#include "upscale/media_checks.h"
#include "upscale/output_file.h"
#include "upscale/progress.h"
#include "upscale/source_rules.h"

namespace quillow {
namespace fs = std::filesystem;
namespace {

// A model file this small is the remains of a failed upload or download, not a model.
constexpr std::uint64_t kMinModelFileSize = 512;
constexpr std::string_view kRifeModelFolder = "rife-v4.6";

// The same removal as the program's end: it goes on while the end removes the same tree.
void remove_quietly(const fs::path& path) { remove_tree(path); }

// What the job makes in its work folder it makes through these two, so that the program's end
// either finds it when it removes the folder or keeps it from being made (the job then fails, as
// its next tool cannot start either). Its tools are kept from starting by the register of
// children.
Status make_folder(const fs::path& dir) {
  std::error_code ec = std::make_error_code(std::errc::operation_canceled);
  work_folders().make([&] {
    ec.clear();
    fs::create_directories(dir, ec);
  });
  if (ec) return fail(os_error_text(ec));
  return {};
}

// Without a log once the end has begun, as when the log cannot be made.
EngineLog make_log(const fs::path& path) {
  EngineLog log;
  work_folders().make([&] { log = EngineLog::create(path); });
  return log;
}

// A tool that runs to its end with nothing captured. The windowed program has no console for
// its output, and the headless harness speaks its protocol on standard output, so the output
// goes to the null device.
Command quiet(const fs::path& tool) {
  Command c = cmd(tool);
  c.stdout_(Stdio::null()).stderr_(Stdio::null());
  return c;
}

class UpscaleJob {
 public:
  UpscaleJob(const AppHandle& app, UpscaleOptions o) : app_(app), o_(std::move(o)) {}

  Status run() {
    if (auto s = prepare(); !s) return s;
    if (auto s = read_source(); !s) return s;
    if (o_.stabilize)
      if (auto s = analyse_shake(); !s) return s;
    if (auto s = extract(); !s) return s;
    if (o_.scale >= 2)
      if (auto s = super_resolve(); !s) return s;
    if (o_.interp >= 2)
      if (auto s = interpolate(); !s) return s;
    if (auto s = merge(); !s) return s;
    finish();
    return {};
  }

 private:
  Status failed(JobFailure f) const { return fail(end_job(app_, std::move(f))); }

  Status prepare() {
    ffmpeg_ = bin_path(app_, "ffmpeg");
    ffprobe_ = bin_path(app_, "ffprobe");
    esrgan_ = bin_path(app_, "realesrgan-ncnn-vulkan");
    auto tmp = temp_dir();
    if (!tmp) return failed(failure::folder_not_created(tmp.error()));
    work_ = *tmp / ("quillow_" + std::to_string(process_id()));
    // Removed with everything in it when the program ends while the job runs.
    running_work_.emplace(work_);
    in_ = work_ / "in";
    out_ = work_ / "out";
    // A failed job leaves its folder for inspection; the next job starts clean.
    remove_quietly(work_);
    for (const fs::path& dir : {in_, out_})
      if (auto made = make_folder(dir); !made) return failed(failure::folder_not_created(made.error()));
    job_clock_.restart();
    emit(app_, progress::reading_info());
    return {};
  }

  // The rate at which the extraction writes the frames and the merge plays them, where the
  // file's times start, and how the source's colours and pixels are to be read and tagged.
  Status read_source() {
    const ProbeValues source = probe_values(ffprobe_, job_args::source_probe(o_.input));
    const std::string_view stream_rate = value_of(source, "r_frame_rate");
    const std::string_view average_rate = value_of(source, "avg_frame_rate");
    if (stream_rate.empty() && average_rate.empty()) {
      fps_ = "30";  // the probe told nothing: the rate assumed when a source tells none
    } else if (auto rate = stream_frame_rate(ffprobe_, o_.input, stream_rate, average_rate)) {
      fps_ = std::move(*rate);
    } else {
      // Written at a time base, the frames would fill the disk.
      return failed(failure::no_frame_rate());
    }
    // The sound is looked at now, so that the frames can start where it starts.
    audio_ = probe_values(ffprobe_, job_args::audio_probe(o_.input));
    origin_ = job_args::timeline_origin(source, audio_);
    if (origin_) frames_start_ = job_args::frames_start(*origin_, source, fps_);
    // Asked only of a file kept on its own times, as every MPEG-TS is: an ordinary file runs no
    // further probe.
    if (job_args::keeps_file_times(origin_, frames_start_)) {
      frames_carry_duration_ =
          job_args::frames_carry_duration(probe_values(ffprobe_, job_args::first_packet_probe(o_.input)));
    }
    colour_ = {std::string(value_of(source, "color_primaries")), std::string(value_of(source, "color_transfer")),
               parse_u32(value_of(source, "width")).value_or(0), parse_u32(value_of(source, "height")).value_or(0),
               std::string(value_of(source, "pix_fmt"))};
    read_as_bt709_ = probe_reads_as_bt709(source);
    return {};
  }

  Status analyse_shake() {
    StageClock clock;
    if (!ffmpeg_has_filter(ffmpeg_, "vidstabdetect")) {
      vidstab_ = false;
      stabilize_s_ = clock.seconds();
      return {};
    }
    emit(app_, progress::stabilize_pass());
    // The filter writes its relative result name into the working folder.
    auto st = quiet(ffmpeg_)
                  .current_dir(work_)
                  .args(job_args::stabilize_detect(o_.input, stabilisation_input(true)))
                  .status();
    if (!st) return failed(failure::stabilize_not_started(st.error()));
    if (!st->success() || !metadata_readable(work_ / "transforms.trf")) return failed(failure::stabilize_failed());
    vidstab_ = true;
    stabilize_s_ = clock.seconds();
    return {};
  }

  Status extract() {
    ceiling_ = upscale_ceiling(o_.interp);
    emit(app_, progress::extracting());
    auto st = quiet(ffmpeg_)
                  .current_dir(work_)
                  .args(job_args::extract(o_.input,
                                          {.stabilize = o_.stabilize,
                                           .vidstab = vidstab_,
                                           .smooth = o_.smooth,
                                           .stabilisation_input = stabilisation_input(vidstab_),
                                           .read_as_bt709 = read_as_bt709_,
                                           .rate = fps_,
                                           .frames_carry_duration = frames_carry_duration_,
                                           .frames_start = frames_start_,
                                           .origin = origin_},
                                          in_))
                  .status();
    if (!st) return failed(failure::extract_not_started(st.error()));
    if (!st->success()) return failed(failure::extract_failed());
    extract_s_ = job_clock_.seconds();
    frames_ = count_pngs(in_);
    if (frames_ == 0) return failed(failure::no_frames());
    produced_ = frames_;
    frames_dir_ = in_;
    // The extracted frames are the source as shown: turned upright, with its pixel aspect.
    source_frame_ = probe_geometry(ffprobe_, in_ / frame_name(1));
    sr_clock_.restart();
    return {};
  }

  // What the source's frames need before the stabilisation filter of the mode takes them.
  std::string stabilisation_input(bool vidstab) const {
    return quillow::stabilisation_input(colour_.pixel_format, colour_.width, colour_.height, vidstab);
  }

  Status check_model_files() const {
    for (const char* ext : {"param", "bin"}) {
      const auto size = file_size_of(o_.models_dir / (engine_.name + "." + ext));
      if (!size) return failed(failure::model_file_missing(engine_.name, ext));
      if (*size < kMinModelFileSize) return failed(failure::model_file_too_small(engine_.name, ext, *size));
    }
    return {};
  }

  Status super_resolve() {
    engine_ = engine_model_for(o_.model, o_.scale);
    emit(app_, progress::upscale_start(frames_));
    const fs::path log_path = work_ / "realesrgan.log";
    const EngineLog log = make_log(log_path);
    if (auto s = check_model_files(); !s) return s;

    Command engine = cmd(esrgan_);
    engine.args(job_args::super_resolution(in_, out_, engine_, o_.models_dir, o_.gpu));
    log.attach(engine, Stdio::null());
    auto child = engine.spawn();
    if (!child) return failed(failure::upscale_not_started(child.error()));

    const EngineEnd end = poll_engine(*child, out_, [&](std::uint64_t done) {
      emit(app_, progress::upscale_poll(done, frames_, ceiling_));
    });
    switch (end.kind) {
      case EngineEnd::Kind::CheckFailed:
        return failed(failure::upscale_check_failed(end.check_error));
      case EngineEnd::Kind::Failed:
        return failed(failure::upscale_failed(engine_.name, engine_.engine_scale,
                                              engine_log_tail(read_log_text(log_path))));
      case EngineEnd::Kind::Success:
        break;
    }
    // The engine exits 0 also when it could not write some frames (a full disk).
    if (const std::string shortfall = frames_shortfall(out_, frames_); !shortfall.empty())
      return failed(failure::upscale_failed(engine_.name, engine_.engine_scale, shortfall));
    if (auto data = app_.app_data_dir()) {
      std::error_code ec;
      fs::copy_file(log_path, *data / "upscale_last.log", fs::copy_options::overwrite_existing, ec);
    }
    frames_dir_ = out_;
    upscale_s_ = sr_clock_.seconds();
    return {};
  }

  Status interpolate() {
    StageClock clock;
    const fs::path rife_engine = bin_path(app_, "rife-ncnn-vulkan");
    const fs::path rife_model = bin_path(app_, kRifeModelFolder);
    std::error_code ec;
    if (!fs::is_directory(rife_model, ec)) return failed(failure::interp_model_missing(kRifeModelFolder));
    const fs::path rife_dir = work_ / "rife";
    if (auto made = make_folder(rife_dir); !made) return failed(failure::folder_not_created(made.error()));

    const std::uint64_t target = std::uint64_t{o_.interp} * frames_;
    fps_ = multiply_fps(fps_, o_.interp);
    emit(app_, progress::interp_start(frames_, target));
    const std::uint32_t width = probe_width(ffprobe_, frames_dir_ / "frame_00000001.png");

    const fs::path log_path = work_ / "rife.log";
    const EngineLog log = make_log(log_path);
    Command engine = cmd(rife_engine);
    engine.args(job_args::interpolation(frames_dir_, rife_dir, rife_model, target, width, o_.gpu));
    log.attach(engine, Stdio::null());
    auto child = engine.spawn();
    if (!child) return failed(failure::interp_not_started(child.error()));

    const EngineEnd end = poll_engine(*child, rife_dir, [&](std::uint64_t done) {
      emit(app_, progress::interp_poll(done, target));
    });
    switch (end.kind) {
      case EngineEnd::Kind::CheckFailed:
        return failed(failure::interp_check_failed(end.check_error));
      case EngineEnd::Kind::Failed:
        return failed(failure::interp_failed(interp_log_text(read_log_text(log_path))));
      case EngineEnd::Kind::Success:
        break;
    }
    const std::uint64_t produced = renumber_frames(rife_dir);
    if (produced == 0) return failed(failure::interp_no_frames());
    // Like the super-resolution engine, it exits 0 with frames it could not read or write.
    if (const std::string shortfall = frames_shortfall(rife_dir, target); !shortfall.empty())
      return failed(failure::interp_failed(shortfall));
    remove_quietly(frames_dir_);
    frames_dir_ = rife_dir;
    produced_ = produced;
    interp_s_ = clock.seconds();
    return {};
  }

  Status merge() {
    merge_clock_.restart();
    emit(app_, progress::merging());
    // A path that holds a NUL cannot be given to the system, so the merge cannot start.
    if (holds_nul(o_.output)) return failed(failure::merge_not_started(os_error_text(EINVAL)));
    // The picture lasts its frames at the rate they are played at, from its first frame on.
    const double frame_duration = 1.0 / frame_rate_value(fps_).value_or(30);
    const double picture_start = origin_ && frames_start_ ? *frames_start_ - *origin_ : 0;
    const job_args::MergeAudio audio =
        job_args::merge_audio(audio_, origin_,
                              picture_start + static_cast<double>(produced_) * frame_duration, frame_duration);
    // The export is written beside the output and replaces it only once ffmpeg has succeeded,
    // so a failed merge leaves the earlier file at the output path as it was. A file that
    // cannot be made there is the merge failing to write its output. It is made right before
    // ffmpeg starts: removed on the program's end before ffmpeg opens it, it would be made again.
    auto staged = StagedOutput::create(o_.output, work_);
    if (!staged) return failed(failure::merge_failed());
    const bool super_resolved = o_.scale >= 2;
    const std::uint32_t grown = super_resolved ? engine_.engine_scale : 1;
    const std::string filter = merge_filter(engine_, super_resolved, source_frame_.width * grown,
                                            source_frame_.height * grown, source_frame_.aspect);
    auto st = quiet(ffmpeg_)
                  .current_dir(work_)
                  .args(job_args::merge({.fps = fps_, .video_filter = filter, .audio = audio, .colour = colour_,
                                         .frames_start = frames_start_, .origin = origin_},
                                        frames_dir_, o_.input, staged->path().string()))
                  .status();
    if (!st) return failed(failure::merge_not_started(st.error()));
    if (!st->success()) return failed(failure::merge_failed());
    // ffmpeg exits 0 when it cannot write the file's index at the end (a full disk): such a
    // file plays nowhere and must not take the earlier file's place.
    if (!mp4_is_whole(staged->path())) return failed(failure::merge_failed());
    if (staged->commit()) return failed(failure::merge_failed());
    return {};
  }

  void finish() {
    remove_quietly(work_);
    TimingReport r;
    r.merge_s = merge_clock_.seconds();
    r.total_s = job_clock_.seconds();
    r.extract_s = extract_s_;
    r.upscale_s = upscale_s_;
    r.stabilize_s = stabilize_s_;
    r.interp_s = interp_s_;
    r.scale = o_.scale;
    r.stabilize = o_.stabilize;
    r.stabilize_mode = vidstab_ ? "vidstab" : "deshake";
    r.interp = o_.interp;
    r.frame_count = frames_;
    r.produced_count = produced_;
    r.engine_model = engine_.name;
    r.engine_scale = engine_.engine_scale;
    r.gpu = o_.gpu;
    r.gpu_name = o_.gpu_name;
    emit(app_, progress::done(timing_report(r)));
  }

  const AppHandle& app_;
  const UpscaleOptions o_;
  fs::path ffmpeg_, ffprobe_, esrgan_;
  fs::path work_, in_, out_, frames_dir_;
  std::optional<RunningWorkFolder> running_work_;
  FrameGeometry source_frame_;
  std::string fps_;
  SourceColour colour_;
  ProbeValues audio_;  // the source's first audio stream
  std::optional<double> origin_;
  std::optional<double> frames_start_;  // on the picture's own frame grid, not before the origin
  bool frames_carry_duration_ = true;
  bool read_as_bt709_ = false;
  bool vidstab_ = false;
  float ceiling_ = 84;
  std::uint64_t frames_ = 0, produced_ = 0;
  EngineModel engine_;
  StageClock job_clock_, sr_clock_, merge_clock_;
  float extract_s_ = 0, upscale_s_ = 0, stabilize_s_ = 0, interp_s_ = 0;
};

}  // namespace

Status run_upscale(const AppHandle& app, UpscaleOptions options) {
  return UpscaleJob(app, std::move(options)).run();
}

}  // namespace quillow
