/*
 * Runs the engine on a one-pixel image with a device index no machine has, and collects the device
 * lines it prints. probe_gpus registers both temporary files with the program's end before writing
 * the input, then runs the engine and removes the files. It hands stderr followed by stdout to
 * read_probed_gpus. parse_id accepts only plain decimal ids that fit in 32 bits.
 */
#include "gpu/probe.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <system_error>

#include "core/text.h"
#include "platform/end_register.h"
#include "platform/folders.h"
#include "procutil/cmd.h"

namespace quillow {
namespace fs = std::filesystem;
namespace {

constexpr char kPngBytes[] =
    "\x89PNG\r\n\x1A\n"
    "\x00\x00\x00\x0DIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x00\x00\x00\x00\x3A\x7E\x9B\x55"
    "\x00\x00\x00\x0AIDAT\x78\x9C\x63\x60\x00\x00\x00\x02\x00\x01\x48\xAF\xA4\x71"
    "\x00\x00\x00\x00IEND\xAE\x42\x60\x82";

// An optional sign, then ASCII digits only, within the 32-bit signed range.
std::optional<std::int32_t> parse_id(std::string_view text) {
  bool negative = false;
  // A lone sign leaves the text empty, and it is rejected below.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::int64_t magnitude = 0;
  for (char c : text) {
    magnitude = magnitude * 10 + (c - '0');
    // Checking against 2^31 inside the loop keeps the product bounded. "-2147483648" passes, while
    // "2147483648" gets through here but fails the range check below.
    if (magnitude > 2147483648LL) return std::nullopt;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > 2147483647LL) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

void write_file(const fs::path& path, std::string_view bytes) {
  // Truncates, so an existing file of that name ends up holding exactly these bytes.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

const std::string_view kProbePng(kPngBytes, sizeof(kPngBytes) - 1);

std::vector<ProbedGpu> read_probed_gpus(std::string_view text) {
  std::vector<ProbedGpu> gpus;
  for (std::string_view line : split_lines(text)) {
    line = trim_unicode(line);
    if (line.empty() || line.front() != '[') continue;
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos) continue;
    const std::string_view inner = line.substr(1, close - 1);
    // The id is the text up to the first blank: "[0 NVIDIA GeForce RTX 3060]" gives id 0 and that
    // name, and anything after ']' is ignored.
    const std::size_t blank = inner.find(' ');
    const std::string_view first = inner.substr(0, blank);
    const std::string_view rest = blank == std::string_view::npos ? std::string_view() : inner.substr(blank + 1);
    const auto id = parse_id(trim_unicode(first));
    if (!id) continue;
    const std::string_view name = trim_unicode(rest);
    if (name.empty()) continue;
    // An id seen before is skipped, so its first line wins. Since ids are unique, the sort below
    // never faces equal keys.
    if (std::any_of(gpus.begin(), gpus.end(), [&](const ProbedGpu& g) { return g.id == *id; })) continue;
    gpus.push_back({*id, std::string(name)});
  }
  std::sort(gpus.begin(), gpus.end(), [](const ProbedGpu& a, const ProbedGpu& b) { return a.id < b.id; });
  return gpus;
}

std::vector<ProbedGpu> probe_gpus(const fs::path& engine, std::string_view tag) {
  // The process ID and the tag keep this probe's file names apart from other processes and from
  // the second probe.
  const std::string suffix = std::to_string(process_id()) + "_" + std::string(tag) + ".png";
  // Without our private temporary folder nothing is written: the engine still prints its
  // devices, it just finds no input image.
  const auto tmp = temp_dir();
  std::error_code no_system_temp;
  const fs::path folder = tmp ? *tmp : fs::temp_directory_path(no_system_temp);
  const fs::path in = folder / ("quillow_probe_" + suffix);
  const fs::path out = folder / ("quillow_probe_out_" + suffix);
  // The program's end removes both while the probe runs, and once it has begun the image is not
  // written (nor does the engine start).
  std::optional<RegisteredPath> in_entry, out_entry;
  if (tmp) {
    in_entry.emplace(temporary_files(), in);
    out_entry.emplace(temporary_files(), out);
    temporary_files().make([&] { write_file(in, kProbePng); });
  }

  auto run = cmd(engine).args({"-i", in.string(), "-o", out.string(), "-n", "probe", "-g", "1000"}).output();

  if (tmp) {
    std::error_code ignored;
    // Removal runs whether or not the engine started, and its errors are ignored.
    fs::remove(in, ignored);
    fs::remove(out, ignored);
  }
  if (!run) return {};
  // stderr is read first, so when both streams name the same id, the stderr line wins.
  return read_probed_gpus(utf8_lossy(run->stderr_bytes) + utf8_lossy(run->stdout_bytes));
}

}  // namespace quillow
