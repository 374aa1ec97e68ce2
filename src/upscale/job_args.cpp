#include "upscale/job_args.h"

#include <algorithm>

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

// A file whose streams start at 0 (most MP4, MOV and Matroska files) needs none of the care
// for its own times: ffmpeg counts them from 0 either way.
bool keeps_file_times(const std::optional<double>& origin) { return origin && *origin != 0; }

// Seconds as ffprobe prints them, to the microsecond ffmpeg counts in.
std::string seconds_text(double seconds) { return fixed_text(seconds == 0 ? 0.0 : seconds, 6); }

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

std::vector<std::string> source_probe(const std::string& input) {
  return {"-v", "0", "-select_streams", "v:0", "-show_entries",
          "stream=r_frame_rate,avg_frame_rate,width,height,pix_fmt,color_space,color_primaries,color_transfer,"
          "start_time",
          "-of", "default=noprint_wrappers=1", input};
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
  if (keeps_file_times(settings.origin)) args.emplace_back("-copyts");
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
  // frame until then, as players show it. The filter then gives every frame itself.
  std::string fps = "fps=" + settings.rate;
  if (settings.origin) fps += ":start_time=" + seconds_text(*settings.origin);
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
  const bool file_times = keeps_file_times(settings.origin);
  std::vector<std::string> args;
  if (file_times) args.emplace_back("-copyts");
  args.push_back("-framerate");
  args.push_back(settings.fps);
  // The frames start where the extraction started them: at the file's first stream.
  if (file_times) {
    args.emplace_back("-itsoffset");
    args.push_back(seconds_text(*settings.origin));
  }
  for (std::string a : {std::string("-i"), frame_pattern(frames_dir), std::string("-i"), input}) args.push_back(a);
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
  // The export starts at 0, its sound as far from its picture as in the source.
  if (file_times) {
    args.emplace_back("-output_ts_offset");
    args.push_back(seconds_text(-*settings.origin));
  }
  args.emplace_back("-f");
  args.emplace_back("mp4");
  args.push_back(output);
  args.push_back("-y");
  return args;
}

}  // namespace job_args
}  // namespace quillow
