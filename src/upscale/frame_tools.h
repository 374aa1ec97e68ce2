#pragma once
// Frame folders and the small questions the upscale job asks ffmpeg and ffprobe. Every function
// blocks its caller, keeps no state and answers in every case; none reports an error.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "upscale/source_rules.h"

namespace quillow {

// The number of entries of `folder` (not its sub-folders) whose extension is exactly "png";
// 0 when the folder cannot be listed. Reads names only.
std::size_t count_pngs(const std::filesystem::path& folder);

// In listing order, the full paths of the PNG entries of an open listing; unreadable entries
// are skipped.
std::vector<std::filesystem::path> png_paths(std::filesystem::directory_iterator listing);

// "frame_{:08}.png".
std::string frame_name(std::uint64_t number);

// Renames the PNG entries of `folder`, in ascending path order, to frame_00000001.png upward,
// never overwriting an entry that is still to be renamed. Returns the number of PNG entries
// found (0 when the folder cannot be listed or holds none).
std::size_t renumber_frames(const std::filesystem::path& folder);

// The frame rate text multiplied by `factor` ("30000/1001" x2 = "60000/1001", "29.97" x2 =
// "59.94"); the text unchanged when it cannot be multiplied.
std::string multiply_fps(std::string_view fps, std::uint8_t factor);

// The width of the first video stream of `file` as ffprobe prints it; 0 when unknown.
std::uint32_t probe_width(const std::filesystem::path& ffprobe, const std::filesystem::path& file);

// True when `ffmpeg -hide_banner -filters` lists a filter named exactly `name`.
bool ffmpeg_has_filter(const std::filesystem::path& ffmpeg, std::string_view name);

// The fields of the first line that a CSV probe printed, each trimmed. ffprobe adds a field for
// a stream's side data, so a turned video's frame rates come as "30000/1001,30000/1001," and an
// empty line.
std::vector<std::string> probe_line_fields(std::string_view probe_stdout);

// Runs ffprobe with `args` and gives probe_line_fields of its output; none when it cannot be
// started. The exit status is not looked at.
std::vector<std::string> probe_fields(const std::filesystem::path& ffprobe, std::vector<std::string> args);

// The "key=value" lines of a probe run with "-of" "default=noprint_wrappers=1", each value
// trimmed; a later line of a key wins, and keys it did not print are absent. Unlike a CSV line,
// this does not depend on the order in which ffprobe prints its entries.
using ProbeValues = std::map<std::string, std::string, std::less<>>;
ProbeValues probe_key_values(std::string_view probe_stdout);
// Runs ffprobe with `args` and reads its output so; empty when it cannot be started.
ProbeValues probe_values(const std::filesystem::path& ffprobe, std::vector<std::string> args);
// The value of `key`, empty when it was not printed.
std::string_view value_of(const ProbeValues& values, std::string_view key);

// reads_as_bt709 of a probe that printed the stream's color_space, width and height.
bool probe_reads_as_bt709(const ProbeValues& values);

// The size and pixel shape of an image or of a video's first stream.
struct FrameGeometry {
  std::uint32_t width = 0;   // 0 when unknown
  std::uint32_t height = 0;  // 0 when unknown
  std::optional<PixelAspect> aspect;  // none when unknown
};
FrameGeometry probe_geometry(const std::filesystem::path& ffprobe, const std::filesystem::path& file);

// The times that a probe of "packet=pts_time" printed as CSV, one packet a line; lines without a
// time ("N/A", blank) are skipped.
std::vector<double> probe_packet_times(std::string_view probe_stdout);
// The mean frame rate of the first video stream of `input` as measured_rate_text, from the times
// of its packets in its first minute; none when they give no rate. Reads the file's packets,
// decodes nothing.
std::optional<std::string> measure_frame_rate(const std::filesystem::path& ffprobe, const std::string& input);
// The rate of a stream that a probe gave these two rates for (extraction_rate), measured when
// neither is a frame rate; none when no rate can be found.
std::optional<std::string> stream_frame_rate(const std::filesystem::path& ffprobe, const std::string& input,
                                             std::string_view stream_rate, std::string_view average_rate);

// Number texts as the tools print them.
// Unsigned decimal: optional "+", then only digits, within the type's range.
std::optional<std::uint32_t> parse_u32(std::string_view text);
std::optional<std::uint64_t> parse_u64(std::string_view text);
// Decimal floating point: optional sign, digits with an optional point and exponent, or
// inf / infinity / nan in any letter case.
std::optional<double> parse_float(std::string_view text);
// The same, when the value is finite.
std::optional<double> parse_finite(std::string_view text);
// A length as Matroska's tags give it, "HH:MM:SS.fraction", in seconds; none for anything else.
std::optional<double> clock_seconds(std::string_view text);
// The value rounded to `decimals` fraction digits, an exact tie going to the even digit;
// "inf", "-inf" and "NaN" for the values that are not finite.
std::string fixed_text(double value, int decimals);

}  // namespace quillow
