/*
 * Helpers for folders of frame images and for ffmpeg/ffprobe output. PNG frames are counted,
 * listed and renumbered in name order to frame_00000001.png upward. Frames that block a target
 * name are moved aside rather than overwritten. Probe helpers run a tool through cmd(...).output()
 * and return empty, zero or missing values when it fails, so callers see a failure like an empty
 * answer. The number parsers accept a text only when all of it matches, and parse_float turns
 * out-of-range values into infinity or zero instead of failing.
 */
#include "upscale/frame_tools.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <utility>

#include "core/text.h"
#include "procutil/cmd.h"

namespace quillow {
namespace fs = std::filesystem;
namespace {

// The extension is what follows the name's last dot, unless that dot is its first character.
bool is_png_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // "a.png" matches; ".png" has no extension and "a.PNG" fails, since the comparison is
  // case-sensitive.
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "png";
}

std::string lossy_trimmed(std::string_view bytes) {
  // Invalid UTF-8 is replaced before trimming, so odd tool output still parses.
  const std::string text = utf8_lossy(bytes);
  return std::string(trim_unicode(text));
}

template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
  // from_chars takes no '+', so it is stripped here; a '-' stays and fails, because from_chars
  // allows a minus only for signed types.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing text such as "12px" is rejected, and an overflow comes back as result_out_of_range.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Renames without ever replacing an existing entry.
bool rename_no_replace(const fs::path& from, const fs::path& to) {
  // With RENAME_NOREPLACE the call fails with EEXIST when `to` already exists.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Only a missing flag or system call leads to the fallback; any other error, EEXIST included,
  // fails with errno kept.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link fails when the name is taken.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

}  // namespace

std::size_t count_pngs(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  // A missing or unreadable folder counts as 0; names are matched without checking the entry type.
  if (dir == nullptr) return 0;
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (is_png_name(entry->d_name)) ++count;
  }
  ::closedir(dir);
  return count;
}

std::vector<fs::path> png_paths(fs::directory_iterator listing) {
  std::vector<fs::path> paths;
  std::error_code ec;
  // Increments with an error code, so the first error ends the loop without an exception and
  // returns the paths found so far.
  for (auto it = std::move(listing); it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (is_png_name(path.filename().native())) paths.push_back(path);
  }
  return paths;
}

std::string frame_name(std::uint64_t number) {
  char buf[40];
  // Zero-padded to eight digits: 7 gives "frame_00000007.png"; larger numbers get more digits.
  std::snprintf(buf, sizeof buf, "frame_%08llu.png", static_cast<unsigned long long>(number));
  return buf;
}

// Returns the number of PNGs handled, not the number renamed; 0 when the folder cannot be read or
// holds none.
std::size_t renumber_frames(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator listing(folder, ec);
  if (ec) return 0;
  std::vector<fs::path> paths = png_paths(std::move(listing));
  if (paths.empty()) return 0;
  // Byte order of the full paths, so "b10.png" sorts before "b9.png".
  std::sort(paths.begin(), paths.end());

  // Where each entry whose turn has not come yet sits now, so that a frame whose name a
  // file earlier in the order needs is moved aside first, never overwritten.
  std::unordered_map<std::string, std::size_t> pending;
  for (std::size_t i = 0; i < paths.size(); ++i) pending.emplace(paths[i].native(), i);
  std::uint64_t aside_serial = 0;

  for (std::size_t i = 0; i < paths.size(); ++i) {
    // The current entry leaves pending before its own rename, so it never counts as blocking
    // itself.
    pending.erase(paths[i].native());
    const fs::path target = folder / frame_name(i + 1);
    // A file already named for its place is left alone.
    if (target == paths[i]) continue;
    // Sorted [a.png, frame_00000001.png]: a.png needs frame_00000001.png, still pending as j=1, so
    // that file moves to .renumber-1.tmp first; on its own turn it is renamed from there to
    // frame_00000002.png.
    if (auto blocker = pending.find(target.native()); blocker != pending.end()) {
      const std::size_t j = blocker->second;
      // Up to 100 aside names are tried, skipping taken ones (EEXIST); any other error stops
      // trying, and the rename below then fails because the target is still taken.
      for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path aside = folder / (".renumber-" + std::to_string(++aside_serial) + ".tmp");
        if (rename_no_replace(paths[j], aside)) {
          pending.erase(blocker);
          // paths and pending follow the new name, so the blocker's own turn starts from the aside
          // file.
          paths[j] = aside;
          pending.emplace(aside.native(), j);
          break;
        }
        if (errno != EEXIST) break;
      }
    }
    rename_no_replace(paths[i], target);  // a failed rename leaves the file where it is
  }
  return paths.size();
}

std::string multiply_fps(std::string_view fps, std::uint8_t factor) {
  // A factor below 2 leaves the rate unchanged.
  if (factor < 2) return std::string(fps);
  if (const std::size_t slash = fps.find('/'); slash != std::string_view::npos) {
    if (auto num = parse_u64(trim_unicode(fps.substr(0, slash)))) {
      std::uint64_t product;
      // A product beyond 64 bits has no faithful text; the rate stays as it was.
      if (__builtin_mul_overflow(*num, static_cast<std::uint64_t>(factor), &product)) {
        return std::string(fps);
      }
      // "30000/1001" with factor 2 gives "60000/1001": only the numerator is multiplied, and the
      // denominator is kept as trimmed text.
      return std::to_string(product) + "/" + std::string(trim_unicode(fps.substr(slash + 1)));
    }
  }
  // A rate like "29.97/1" has no integer numerator and fails here too because of the '/', so it
  // comes back unchanged; "25" with factor 2 gives "50".
  if (auto value = parse_float(trim_unicode(fps))) {
    const double product = static_cast<double>(factor) * *value;
    if (std::isnan(product)) return "NaN";
    if (std::isinf(product)) return product < 0 ? "-inf" : "inf";
    // Room for the longest shortest-form fixed text of any double, which runs to about 330
    // characters for the smallest subnormal.
    char buf[400];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, product, std::chars_format::fixed);
    if (ec == std::errc()) return std::string(buf, end);
  }
  return std::string(fps);
}

// "-v 0" silences the log and csv=p=0 prints the bare value; a tool failure or non-numeric output
// gives 0.
std::uint32_t probe_width(const fs::path& ffprobe, const fs::path& file) {
  Command probe = cmd(ffprobe);
  probe.args({"-v", "0", "-select_streams", "v:0", "-show_entries", "stream=width", "-of", "csv=p=0",
              file.string()});
  auto out = probe.output();
  if (!out) return 0;
  return parse_u32(lossy_trimmed(out->stdout_bytes)).value_or(0);
}

bool ffmpeg_has_filter(const fs::path& ffmpeg, std::string_view name) {
  Command list = cmd(ffmpeg);
  list.args({"-hide_banner", "-filters"});
  auto out = list.output();
  if (!out) return false;
  const std::string text = utf8_lossy(out->stdout_bytes);
  for (std::string_view line : split_lines(text)) {
    const auto pieces = split_unicode_whitespace(line);
    // Filter list lines hold flags first and the name second, so the name is matched as the second
    // whitespace field.
    if (pieces.size() >= 2 && pieces[1] == name) return true;
  }
  return false;
}

std::vector<std::string> probe_line_fields(std::string_view probe_stdout) {
  const std::string text = utf8_lossy(probe_stdout);
  // Only the first line counts; empty output still gives one empty field.
  const std::string_view line = std::string_view(text).substr(0, text.find('\n'));
  std::vector<std::string> fields;
  for (std::size_t start = 0;;) {
    const std::size_t comma = line.find(',', start);
    fields.emplace_back(trim_unicode(line.substr(start, comma == std::string_view::npos ? line.npos : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return fields;
}

std::vector<std::string> probe_fields(const fs::path& ffprobe, std::vector<std::string> args) {
  auto out = cmd(ffprobe).args(std::move(args)).output();
  if (!out) return {};
  return probe_line_fields(out->stdout_bytes);
}

ProbeValues probe_key_values(std::string_view probe_stdout) {
  ProbeValues values;
  const std::string text = utf8_lossy(probe_stdout);
  for (std::string_view line : split_lines(text)) {
    const std::size_t eq = line.find('=');
    // Lines without '=' or starting with it are skipped; a repeated key keeps its last value, and
    // only the value is trimmed.
    if (eq == std::string_view::npos || eq == 0) continue;
    values.insert_or_assign(std::string(line.substr(0, eq)), std::string(trim_unicode(line.substr(eq + 1))));
  }
  return values;
}

ProbeValues probe_values(const fs::path& ffprobe, std::vector<std::string> args) {
  auto out = cmd(ffprobe).args(std::move(args)).output();
  if (!out) return {};
  return probe_key_values(out->stdout_bytes);
}

std::string_view value_of(const ProbeValues& values, std::string_view key) {
  const auto it = values.find(key);
  // A missing key gives an empty view, which parse_u32 turns into no value.
  return it == values.end() ? std::string_view() : std::string_view(it->second);
}

bool probe_reads_as_bt709(const ProbeValues& values) {
  // A missing or invalid width or height is passed on as 0.
  return reads_as_bt709(value_of(values, "color_space"), parse_u32(value_of(values, "width")).value_or(0),
                        parse_u32(value_of(values, "height")).value_or(0));
}

FrameGeometry probe_geometry(const fs::path& ffprobe, const fs::path& file) {
  const auto fields = probe_fields(ffprobe, {"-v", "0", "-select_streams", "v:0", "-show_entries",
                                             "stream=width,height,sample_aspect_ratio", "-of", "csv=p=0",
                                             file.string()});
  FrameGeometry g;
  // Fewer than three fields, including a tool failure, leaves the default geometry.
  if (fields.size() < 3) return g;
  g.width = parse_u32(fields[0]).value_or(0);
  g.height = parse_u32(fields[1]).value_or(0);
  g.aspect = parse_pixel_aspect(fields[2]);
  return g;
}

std::vector<double> probe_packet_times(std::string_view probe_stdout) {
  std::vector<double> times;
  const std::string text = utf8_lossy(probe_stdout);
  for (std::string_view line : split_lines(text)) {
    // Only each line's first comma field is read; lines such as "N/A" or with non-finite values
    // are skipped.
    const std::string_view field = trim_unicode(line.substr(0, line.find(',')));
    if (auto t = parse_finite(field)) times.push_back(*t);
  }
  return times;
}

std::optional<std::string> measure_frame_rate(const fs::path& ffprobe, const std::string& input) {
  // A minute of packets tells the rate as well as the whole file would, at a fixed cost.
  auto out = cmd(ffprobe)
                 .args({"-v", "0", "-select_streams", "v:0", "-read_intervals", "%+60", "-show_entries",
                        "packet=pts_time", "-of", "csv=p=0", input})
                 .output();
  if (!out) return std::nullopt;
  const std::vector<double> times = probe_packet_times(out->stdout_bytes);
  const auto rate = mean_frame_rate(times);
  // No rate comes back when the packet times yield none.
  if (!rate) return std::nullopt;
  return measured_rate_text(*rate);
}

std::optional<std::string> stream_frame_rate(const fs::path& ffprobe, const std::string& input,
                                             std::string_view stream_rate, std::string_view average_rate) {
  // Declared rates are preferred; ffprobe is run only when extraction_rate gives none.
  if (auto rate = extraction_rate(stream_rate, average_rate)) return std::string(*rate);
  return measure_frame_rate(ffprobe, input);
}

std::optional<std::uint32_t> parse_u32(std::string_view text) { return parse_unsigned<std::uint32_t>(text); }
std::optional<std::uint64_t> parse_u64(std::string_view text) { return parse_unsigned<std::uint64_t>(text); }

std::optional<double> parse_float(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Word forms are matched case-insensitively after the sign, so "-Infinity" gives -HUGE_VAL and
  // "NaN" gives NaN.
  if (equals_ascii_ignoring_case(text, "inf") || equals_ascii_ignoring_case(text, "infinity")) {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (equals_ascii_ignoring_case(text, "nan")) return negative ? -NAN : NAN;

  // Digits with an optional point (at least one digit on one side), then an optional exponent.
  std::size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++int_digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  const std::size_t mantissa_end = i;
  long long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
    const std::size_t exp_start = i;
    while (i < text.size() && is_digit(text[i])) {
      // Exponent digits stop adding up past 10^9, so a long exponent cannot overflow; the value is
      // already far outside a double's range.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
      ++i;
    }
    if (i == exp_start) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (i != text.size()) return std::nullopt;

  double value = 0;
  // The sign has already been removed; it is applied at the end.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value,
                                         std::chars_format::general);
  // The place counts from the decimal point: "12e400" gives place 2 and magnitude 402, which
  // becomes infinity; "0.001e-400" gives place -2 and magnitude -402, which becomes zero.
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: the nearest value is infinity or zero. The decimal
    // magnitude is the place of the first significant digit plus the exponent.
    const std::string_view mantissa = text.substr(0, mantissa_end);
    long long place = 0;
    bool found = false;
    long long position = static_cast<long long>(int_digits);
    for (char c : mantissa) {
      if (c == '.') continue;
      if (c != '0') {
        place = position;
        found = true;
        break;
      }
      --position;
    }
    // A positive sum means the value is at least 1, so out-of-range can only mean overflow;
    // otherwise it has underflowed to zero.
    value = found && place + exponent > 0 ? HUGE_VAL : 0.0;
  } else if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<double> parse_finite(std::string_view text) {
  const auto value = parse_float(text);
  // Rejects infinities and NaN as well as text that does not parse.
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

// "01:02:03.5" gives 3600 + 120 + 3.5 = 3723.5. Hours are unbounded u32 values, minutes must be
// below 60 and seconds in [0, 60); a third colon lands in the seconds field and fails.
std::optional<double> clock_seconds(std::string_view text) {
  text = trim_unicode(text);
  const std::size_t first = text.find(':');
  const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto hours = parse_u32(text.substr(0, first));
  const auto minutes = parse_u32(text.substr(first + 1, second - first - 1));
  const auto seconds = parse_finite(text.substr(second + 1));
  if (!hours || !minutes || *minutes >= 60 || !seconds || *seconds < 0 || *seconds >= 60)
    return std::nullopt;
  return *hours * 3600.0 + *minutes * 60.0 + *seconds;
}

std::string fixed_text(double value, int decimals) {
  // The words match those of multiply_fps, so either way the same value prints the same text.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // to_chars: exact rounding of the binary value (ties to even) and no locale.
  char buf[400];
  const auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, std::clamp(decimals, 0, 17));
  if (ec != std::errc()) return "NaN";
  return std::string(buf, end);
}

}  // namespace quillow
