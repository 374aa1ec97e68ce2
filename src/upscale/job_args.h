#pragma once
// The upscale job's rules and tool command lines, kept apart from the running of the tools.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "upscale/frame_tools.h"
#include "upscale/source_rules.h"

namespace quillow {

inline constexpr std::string_view kFastModelFamily = "realesr-animevideov3";

// Which engine model runs, at which scale, for a requested job scale.
struct EngineModel {
  std::uint32_t requested_scale = 2;  // the job's scale clamped to 2..4
  std::string name;                   // engine model name ("-n")
  std::uint32_t engine_scale = 4;     // engine scale ("-s")
  bool downscale = false;             // the merge scales the engine's frames down
};

// The fast family runs natively at the requested scale as "<family>-x<scale>" (whatever
// follows the family's name in `model`); every other model runs at 4x.
EngineModel engine_model_for(std::string_view model, std::uint8_t scale);

// scale=trunc(iw*R/2E)*2:trunc(ih*R/2E)*2:flags=lanczos, R the requested and E the engine scale.
std::string downscale_filter(std::uint32_t requested_scale, std::uint32_t engine_scale);

// The merge's video filter. H.264 in 4:2:0 needs an even size: the frames are scaled down to
// the job's scale when the engine ran above it, else an odd last column or row is dropped. The
// RGB frames become YCbCr by the BT.709 matrix that the stream is tagged with (players take an
// untagged HD picture for BT.709, so the default BT.601 shifts every colour), and they get the
// source's pixel aspect back, which the engines' PNGs do not carry.
std::string merge_filter(const EngineModel& engine, bool super_resolved, std::uint32_t frame_width,
                         std::uint32_t frame_height, const std::optional<PixelAspect>& aspect);

namespace job_args {

// What the job needs to know of the source's first video stream before it extracts: its rate
// and average rate, its coded size, pixel format, colour tags and start, as "key=value" lines.
std::vector<std::string> source_probe(const std::string& input);
// The codec name, start and length of the source's first audio stream (nothing printed when it
// has none), as "key=value" lines; Matroska gives the length only as a tag.
std::vector<std::string> audio_probe(const std::string& input);
// The duration of the first packet of the source's first video stream, as a "key=value" line.
std::vector<std::string> first_packet_probe(const std::string& input);
// Whether that packet has a duration. An MPEG-TS whose H.264 gives a time base for its rate
// (90000 fps) leaves every frame without one, and ffmpeg then ends its picture at the instant its
// last frame starts.
bool frames_carry_duration(const ProbeValues& first_packet);
// The merge's audio codec for a source audio codec: "copy" for the codecs that ffmpeg's MP4
// muxer takes as they are (and for a source without audio), "aac" for the others.
std::string_view merge_audio_codec(std::string_view source_codec);

// How the merge writes the sound: copied, or encoded and padded with silence to the picture's
// end ("-shortest" then ends the export with the picture, not with the sound).
struct MergeAudio {
  std::string_view codec = "copy";
  bool pad = false;
};
// Copied where it can be, unless it ends before the picture by more than a frame (or its end is
// unknown): copied, it would end the export there. Times in seconds from the file's start.
MergeAudio merge_audio(const ProbeValues& audio, std::optional<double> origin, double picture_end,
                       double frame_duration);
// When the sound of an audio_probe ends, in seconds from `origin`; none when it tells no length.
std::optional<double> sound_end(const ProbeValues& audio, std::optional<double> origin);

// Where the export's timeline starts: at the earlier start of the source's first video and
// first audio stream (stream=start_time of source_probe and audio_probe); none when neither is
// known. ffmpeg counts a file's times from its first stream of any kind, and its MPEG-TS
// reading from the first stream that the run uses, so that a picture that starts after its
// sound (or before it) would come out shifted by the difference, and a data stream that starts
// early would add a still start. Where it is not 0, the job's runs keep the file's own times
// (-copyts) and put the frames and the sound on them from this start.
std::optional<double> timeline_origin(const ProbeValues& video, const ProbeValues& audio);
// Whether the runs keep the file's own times (-copyts): not for a file whose streams and frames
// start at 0 (most MP4, MOV and Matroska files), whose times ffmpeg counts from 0 either way.
bool keeps_file_times(const std::optional<double>& origin, const std::optional<double>& frames_start);

// Where the extracted frames start on the file's clock: the last instant of the picture's own
// grid (its first frame, stream=start_time of source_probe, less whole frames of `rate`) that is
// not before `origin`. A DVD or broadcast picture often starts a fraction of a frame after its
// sound; a grid counted from the origin would move every frame by that fraction, drop the first
// and show the others early. A start within a millisecond of the origin (stamps are rounded to
// their time base) is taken as the origin; so is every start when the picture's is unknown.
double frames_start(double origin, const ProbeValues& video, std::string_view rate);

// The -itsoffset of the merge's frames and of its source, and its -output_ts_offset, that put
// the first frame at `frames_start` and the export's 0 at `origin` (both on the file's clock),
// the frames played at `rate` frames a second. ffmpeg rounds an input's offset to its stream's
// time base, which for the frames is a frame: so they are moved by whole frames, at least as
// far as they must come after the origin, the source is moved to them, and the export back to
// the origin, less half a millisecond for the rounding of the source's offset. Neither input
// then has a stamp below zero, where ffmpeg drops the frames and a stream copy's first packets,
// and the source's offset is never that of its first stream, which ffmpeg would take as its own
// and move an MPEG-TS to the first stream that the run uses.
struct MergeOffsets {
  double frames = 0;
  double source = 0;
  double output = 0;
};
MergeOffsets merge_offsets(double origin, double frames_start, double rate);

// `stabilisation_input` as stabilisation_input for vidstab.
std::vector<std::string> stabilize_detect(const std::string& input, std::string_view stabilisation_input);
// The extraction's stabilisation filter; `vidstab` false means the single-pass deshake filter.
std::string stabilize_filter(bool vidstab, std::uint32_t smooth);
// How the extraction reads the source: stabilised or not (made what the stabilisation filter
// takes by `stabilisation_input`, as stabilisation_input gives it for the mode), told that
// untagged frames are BT.709, and the rate at which it writes them (extraction_rate), which the
// merge plays them at. The fps filter writes each frame as the
// source shows it at that frame's instant, from `origin` on, so that the frames stay with the
// sound also where the source's rate varies or its picture starts after its sound; the grid is
// the picture's own from `frames_start`.
struct ExtractSettings {
  bool stabilize = false;
  bool vidstab = false;
  std::uint32_t smooth = 30;
  std::string stabilisation_input{};
  bool read_as_bt709 = false;
  std::string rate = "30";
  bool frames_carry_duration = true;  // frames_carry_duration of the source's first packet
  std::optional<double> frames_start = std::nullopt;  // none: at the origin
  std::optional<double> origin;
};
std::vector<std::string> extract(const std::string& input, const ExtractSettings& settings,
                                 const std::filesystem::path& in_dir);
std::vector<std::string> super_resolution(const std::filesystem::path& in_dir, const std::filesystem::path& out_dir,
                                          const EngineModel& engine, const std::filesystem::path& models_dir,
                                          std::int32_t gpu);
std::vector<std::string> interpolation(const std::filesystem::path& frames_dir, const std::filesystem::path& rife_dir,
                                       const std::filesystem::path& rife_model, std::uint64_t target,
                                       std::uint32_t frame_width, std::int32_t gpu);
// `video_filter` as merge_filter; `audio` as merge_audio; `colour` the source's tags, of which
// the export keeps the primaries and transfer; `origin` and `frames_start` the extraction's. The
// format is named, so that an output path without the ".mp4" extension still gets the MP4.
struct MergeSettings {
  std::string fps;
  std::string_view video_filter;
  MergeAudio audio;
  SourceColour colour;
  std::optional<double> frames_start = std::nullopt;  // none: at the origin
  std::optional<double> origin;
};
std::vector<std::string> merge(const MergeSettings& settings, const std::filesystem::path& frames_dir,
                               const std::string& input, const std::string& output);

}  // namespace job_args
}  // namespace quillow
