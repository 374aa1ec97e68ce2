#include "upscale/job_args.h"

#include <algorithm>
#include <cmath>

namespace quillow {
namespace fs = std::filesystem;

EngineModel engine_model_for(std::string_view model, std::uint8_t scale) {
  EngineModel e;
  e.requested_scale = std::clamp<std::uint32_t>(scale, 2, 4);
  if (model.starts_with(kFastModelFamily)) {
    e.name = std::string(kFastModelFamily) + "-x" + std::to_string(e.requested_scale);
    e.engine_scale = e.requested_scale;
  } else {
    e.name = std::string(model);
    e.engine_scale = 4;
  }
  e.downscale = e.engine_scale != e.requested_scale;
  return e;
}

std::string downscale_filter(std::uint32_t requested_scale, std::uint32_t engine_scale) {
  const std::string r = std::to_string(requested_scale);
  const std::string e2 = std::to_string(2 * engine_scale);
  return "scale=trunc(iw*" + r + "/" + e2 + ")*2:trunc(ih*" + r + "/" + e2 + ")*2:flags=lanczos";
}

std::string merge_filter(const EngineModel& engine, bool super_resolved, std::uint32_t frame_width,
                         std::uint32_t frame_height, const std::optional<PixelAspect>& aspect) {
  constexpr std::string_view kToBt709 = "out_color_matrix=bt709:out_range=tv";
  std::string filter;
  if (super_resolved && engine.downscale) {
    filter = downscale_filter(engine.requested_scale, engine.engine_scale) + ":" + std::string(kToBt709);
  } else {
    if (frame_width % 2 != 0 || frame_height % 2 != 0) filter = "crop=trunc(iw/2)*2:trunc(ih/2)*2:0:0,";
    filter += "scale=" + std::string(kToBt709);
  }
  if (non_square(aspect)) filter += ",setsar=" + std::to_string(aspect->num) + "/" + std::to_string(aspect->den);
  return filter;
}

namespace job_args {
namespace {

// A PNG sequence in `dir` as ffmpeg's image pattern.
std::string frame_pattern(const fs::path& dir) { return (dir / "frame_%08d.png").string(); }

// Stamps are rounded to their stream's time base (a millisecond in Matroska): a frame this close
// to a point of a grid is on it, and a picture moved by less stays in sync.
constexpr double kStartTolerance = 0.001;

// Where the frames start: where the extraction was told, else at the origin.
std::optional<double> first_frame(const std::optional<double>& origin, const std::optional<double>& frames_start) {
  return frames_start ? frames_start : origin;
}

// ffmpeg rounds the source's offset to its stream's time base, up to half of Matroska's
// millisecond: the export starts that much before its streams, so that none starts below 0.
constexpr double kSourceRounding = 0.0005;

// How far before its first frame the grid of a picture whose frames carry no duration starts, in
// frames: its frames then lie a quarter frame into their places, and the end, rounded up, comes
// after the last one.
constexpr double kDurationlessLead = 0.25;

// Seconds as ffprobe prints them, to the microsecond ffmpeg counts in.
std::string seconds_text(double seconds) { return fixed_text(seconds == 0 ? 0.0 : seconds, 6); }

// An offset option with its value, left out when the value is 0 to the microsecond.
void add_offset(std::vector<std::string>& args, std::string_view option, double seconds) {
  if (std::abs(seconds) < 0.5e-6) return;
  args.emplace_back(option);
  args.push_back(seconds_text(seconds));
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

void add_gpu(std::vector<std::string>& args, std::int32_t gpu) {
  if (gpu < 0) return;
  args.push_back("-g");
  args.push_back(std::to_string(gpu));
}

}  // namespace

bool keeps_file_times(const std::optional<double>& origin, const std::optional<double>& frames_start) {
  return origin && (*origin != 0 || first_frame(origin, frames_start) != 0);
}

std::vector<std::string> source_probe(const std::string& input) {
  return {"-v", "0", "-select_streams", "v:0", "-show_entries",
          "stream=r_frame_rate,avg_frame_rate,width,height,pix_fmt,color_space,color_primaries,color_transfer,"
          "start_time",
          "-of", "default=noprint_wrappers=1", input};
}

std::vector<std::string> first_packet_probe(const std::string& input) {
  return {"-v", "0", "-select_streams", "v:0", "-read_intervals", "%+#1", "-show_entries", "packet=duration",
          "-of", "default=noprint_wrappers=1", input};
}

bool frames_carry_duration(const ProbeValues& first_packet) {
  const auto duration = parse_finite(value_of(first_packet, "duration"));
  return duration && *duration > 0;
}

std::vector<std::string> audio_probe(const std::string& input) {
  return {"-v", "0", "-select_streams", "a:0", "-show_entries",
          "stream=codec_name,start_time,duration:stream_tags=DURATION", "-of", "default=noprint_wrappers=1", input};
}

std::string_view merge_audio_codec(std::string_view source_codec) {
  // What ffmpeg 5.1's MP4 muxer accepts by stream copy, tried codec by codec. FLAC and TrueHD
  // are accepted only as experimental; PCM, ADPCM, AMR and the rest are refused. Vorbis is
  // accepted but is no MP4 audio codec: browsers and most players stay silent. A codec missing
  // here is encoded, which costs a little quality but never the whole job.
  static constexpr std::string_view kCopied[] = {"aac", "mp3", "mp2", "ac3", "eac3", "dts", "alac", "opus"};
  if (source_codec.empty()) return "copy";  // no audio stream: the optional map takes none
  return std::ranges::find(kCopied, source_codec) != std::end(kCopied) ? "copy" : "aac";
}

std::optional<double> sound_end(const ProbeValues& audio, std::optional<double> origin) {
  auto length = parse_finite(value_of(audio, "duration"));
  if (!length) length = clock_seconds(value_of(audio, "TAG:DURATION"));
  if (!length) return std::nullopt;
  const double from = origin.value_or(0);
  return parse_finite(value_of(audio, "start_time")).value_or(from) - from + *length;
}

MergeAudio merge_audio(const ProbeValues& audio, std::optional<double> origin, double picture_end,
                       double frame_duration) {
  const std::string_view codec = value_of(audio, "codec_name");
  if (codec.empty()) return {};  // no audio stream: nothing to copy or pad
  if (merge_audio_codec(codec) == "copy") {
    const auto end = sound_end(audio, origin);
    if (end && *end >= picture_end - frame_duration) return {"copy", false};
  }
  return {"aac", true};
}

std::optional<double> timeline_origin(const ProbeValues& video, const ProbeValues& audio) {
  const auto video_start = parse_finite(value_of(video, "start_time"));
  const auto audio_start = parse_finite(value_of(audio, "start_time"));
  if (video_start && audio_start) return std::min(*video_start, *audio_start);
  return video_start ? video_start : audio_start;
}

double frames_start(double origin, const ProbeValues& video, std::string_view rate) {
  const auto picture_start = parse_finite(value_of(video, "start_time"));
  const auto frames_per_second = frame_rate_value(rate);
  if (!picture_start || !frames_per_second || *picture_start <= origin) return origin;
  const double whole_frames = std::floor((*picture_start - origin) * *frames_per_second);
  const double start = *picture_start - whole_frames / *frames_per_second;
  const double after_origin = start - origin;
  // On the grid of the origin, or a grid point just before it: the origin's grid serves.
  if (after_origin < kStartTolerance || after_origin > 1 / *frames_per_second - kStartTolerance) return origin;
  return start;
}

MergeOffsets merge_offsets(double origin, double frames_start, double rate) {
  const double after_origin = frames_start - origin;
  MergeOffsets o;
  // At least a frame, and a little further than the frames must come after the origin, so that
  // the source, moved to them and rounded to its time base, still starts at or after 0.
  o.frames = std::ceil((after_origin + kStartTolerance) * rate) / rate;
  o.source = o.frames - frames_start;
  o.output = after_origin - o.frames + kSourceRounding;
  return o;
}

std::vector<std::string> stabilize_detect(const std::string& input, std::string_view stabilisation_input) {
  std::string filter = "vidstabdetect=shakiness=6:accuracy=12:result=transforms.trf";
  if (!stabilisation_input.empty()) filter = std::string(stabilisation_input) + "," + filter;
  return {"-i", input, "-vf", std::move(filter), "-f", "null", "-", "-y"};
}

std::string stabilize_filter(bool vidstab, std::uint32_t smooth) {
  if (!vidstab) return "deshake";
  return "vidstabtransform=input=transforms.trf:smoothing=" + std::to_string(smooth) +
         ":optzoom=1:interpol=bicubic,unsharp=5:5:0.8:3:3:0.4";
}

std::vector<std::string> extract(const std::string& input, const ExtractSettings& settings, const fs::path& in_dir) {
  std::vector<std::string> args;
  const std::optional<double> start = first_frame(settings.origin, settings.frames_start);
  if (keeps_file_times(settings.origin, settings.frames_start)) args.emplace_back("-copyts");
  args.push_back("-i");
  args.push_back(input);
  std::vector<std::string> filters;
  if (settings.read_as_bt709) filters.emplace_back(kReadAsBt709);
  if (settings.stabilize) {
    if (!settings.stabilisation_input.empty()) filters.push_back(settings.stabilisation_input);
    filters.push_back(stabilize_filter(settings.vidstab, settings.smooth));
  }
  // Each frame is the source as shown at its instant: a variable-rate source's frames are not
  // spread evenly over its length, and a picture that starts after its sound gets its first
  // frame until then, as players show it. The filter then gives every frame itself. Its grid
  // runs from its start_time: from where the frames start, it is the picture's own, and each
  // frame comes out whole in its place.
  std::string fps = "fps=" + settings.rate;
  const auto frames_per_second = frame_rate_value(settings.rate);
  if (start && !settings.frames_carry_duration && frames_per_second) {
    // The picture ends where its stream does, at its last frame's instant, where the filter would
    // drop that frame: the grid starts a little early and the end is rounded up.
    fps += ":start_time=" + seconds_text(*start - kDurationlessLead / *frames_per_second) + ":eof_action=pass";
  } else if (start) {
    fps += ":start_time=" + seconds_text(*start);
  }
  filters.push_back(std::move(fps));
  args.push_back("-vf");
  args.push_back(join(filters, ","));
  for (const char* a : {"-fps_mode", "passthrough"}) args.emplace_back(a);
  args.push_back(frame_pattern(in_dir));
  args.push_back("-y");
  return args;
}

std::vector<std::string> super_resolution(const fs::path& in_dir, const fs::path& out_dir, const EngineModel& engine,
                                          const fs::path& models_dir, std::int32_t gpu) {
  std::vector<std::string> args{"-i", in_dir.string(), "-o", out_dir.string(), "-n", engine.name, "-s",
                                std::to_string(engine.engine_scale), "-f", "png", "-m", models_dir.string(),
                                "-j", "4:3:4"};
  add_gpu(args, gpu);
  return args;
}

std::vector<std::string> interpolation(const fs::path& frames_dir, const fs::path& rife_dir, const fs::path& rife_model,
                                       std::uint64_t target, std::uint32_t frame_width, std::int32_t gpu) {
  // Wide frames need the engine's tiling ("-u") and fewer threads to fit in GPU memory.
  const bool wide = frame_width >= 2000;
  std::vector<std::string> args{"-i", frames_dir.string(), "-o", rife_dir.string(), "-m", rife_model.string(),
                                "-n", std::to_string(target), "-f", "frame_%08d.png", "-j",
                                wide ? "2:2:2" : "4:3:4"};
  add_gpu(args, gpu);
  if (wide) args.push_back("-u");
  return args;
}

std::vector<std::string> merge(const MergeSettings& settings, const fs::path& frames_dir, const std::string& input,
                               const std::string& output) {
  const bool file_times = keeps_file_times(settings.origin, settings.frames_start);
  // The frames start where the extraction started them, on the picture's grid, and the export
  // at the origin, its sound as far from its picture as in the source.
  const MergeOffsets offsets =
      file_times ? merge_offsets(*settings.origin, *first_frame(settings.origin, settings.frames_start),
                                 frame_rate_value(settings.fps).value_or(30))
                 : MergeOffsets{};
  std::vector<std::string> args;
  if (file_times) args.emplace_back("-copyts");
  args.push_back("-framerate");
  args.push_back(settings.fps);
  add_offset(args, "-itsoffset", offsets.frames);
  args.push_back("-i");
  args.push_back(frame_pattern(frames_dir));
  add_offset(args, "-itsoffset", offsets.source);
  args.push_back("-i");
  args.push_back(input);
  if (!settings.video_filter.empty()) {
    args.push_back("-vf");
    args.emplace_back(settings.video_filter);
  }
  for (const char* a : {"-map", "0:v:0", "-map", "1:a:0?", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-colorspace",
                        "bt709", "-color_primaries"})
    args.emplace_back(a);
  args.emplace_back(export_primaries(settings.colour));
  args.emplace_back("-color_trc");
  args.emplace_back(export_transfer(settings.colour.transfer));
  for (const char* a : {"-crf", "16", "-c:a"}) args.emplace_back(a);
  args.emplace_back(settings.audio.codec);
  if (settings.audio.pad) {
    args.emplace_back("-af");
    args.emplace_back("apad");
  }
  args.emplace_back("-shortest");
  add_offset(args, "-output_ts_offset", offsets.output);
  args.emplace_back("-f");
  args.emplace_back("mp4");
  args.push_back(output);
  args.push_back("-y");
  return args;
}

}  // namespace job_args
}  // namespace quillow
