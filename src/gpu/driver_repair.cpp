#include "gpu/driver_repair.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "core/json_text.h"
#include "core/text.h"
#include "gpu/unicode_upper.h"
#include "platform/folders.h"
#include "platform/os_error.h"
#include "procutil/cmd.h"

namespace quillow {
namespace fs = std::filesystem;
namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> markers) {
  return std::any_of(markers.begin(), markers.end(),
                     [&](std::string_view m) { return text.find(m) != std::string_view::npos; });
}

// %SystemRoot% when it is set to valid Unicode; an empty value counts as unset, as it does on
// the system where the variable is defined.
fs::path system_root() {
  const char* value = std::getenv("SystemRoot");
  if (value && *value) {
    const std::string_view text(value);
    if (utf8_lossy(text) == text) return fs::path(text);
  }
  return fs::path("C:\\Windows");
}

bool is_existing_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::optional<fs::path> newest_in_driver_store(const fs::path& store, std::string_view library) {
  std::error_code ec;
  fs::directory_iterator it(store, ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> best;
  fs::file_time_type best_time{};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    fs::path candidate = it->path() / library;
    if (!is_existing_file(candidate)) continue;
    std::error_code time_ec;
    fs::file_time_type time = fs::last_write_time(candidate, time_ec);
    if (time_ec) time = fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point{});
    if (!best || time > best_time) {
      best = std::move(candidate);
      best_time = time;
    }
  }
  return best;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Writes `text` to a new file beside `file` and renames it over `file`: an engine that a
// concurrent GPU list starts reads the old manifest or the new one, never a half-written one.
// On failure the new file is removed and `file` is left as it was.
Status replace_file(const fs::path& file, std::string_view text) {
  static std::atomic<unsigned> counter{0};
  fs::path temp;
  int fd = -1;
  // The process ID and a counter keep writers apart; a leftover of a crashed writer with the
  // same ID is stepped over.
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = file;
    temp += ".tmp-" + std::to_string(process_id()) + "-" + std::to_string(counter++);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt >= 100)) return fail(last_os_error_text());
  }
  auto give_up = [&](std::string error) -> Status {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return fail(std::move(error));
  };
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return give_up(n < 0 ? last_os_error_text() : os_error_text(EIO));
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return give_up(last_os_error_text());
  if (::rename(temp.c_str(), file.c_str()) != 0) return give_up(last_os_error_text());
  return {};
}

std::string manifest_text(const fs::path& library) {
  // The library path as a JSON string: backslashes doubled, and quotes and control characters
  // escaped too, so that no file name can change the manifest's structure.
  std::string path_json;
  append_json_string(path_json, utf8_lossy(library.string()));
  std::string text =
      "{\n"
      "  \"file_format_version\": \"1.0.0\",\n"
      "  \"ICD\": {\n"
      "    \"library_path\": ";
  text += path_json;
  text +=
      ",\n"
      "    \"api_version\": \"1.3.0\"\n"
      "  }\n"
      "}\n";
  return text;
}

}  // namespace

const std::array<VendorDlls, 3> VULKAN_DRIVER_DLLS = {{
    {"NVIDIA", {"nvoglv64.dll"}},
    {"AMD", {"amdvlk64.dll", "amdvlkxt64.dll"}},
    {"INTEL", {"igvk64.dll"}},
}};

std::optional<std::string_view> gpu_vendor(std::string_view name) {
  const std::string upper = to_upper_full(name);
  if (contains_any(upper, {"NVIDIA", "GEFORCE", "RTX", "GTX", "QUADRO", "TESLA"})) return "NVIDIA";
  if (contains_any(upper, {"RADEON", "AMD", "FIREPRO"})) return "AMD";
  if (contains_any(upper, {"INTEL", "ARC "})) return "INTEL";
  return std::nullopt;
}

std::optional<fs::path> find_driver_dll(std::string_view vendor) {
  const auto row = std::find_if(VULKAN_DRIVER_DLLS.begin(), VULKAN_DRIVER_DLLS.end(),
                                [&](const VendorDlls& r) { return r.vendor == vendor; });
  if (row == VULKAN_DRIVER_DLLS.end()) return std::nullopt;
  for (std::string_view library : row->libraries) {
    const fs::path system32 = system_root() / "System32";
    fs::path direct = system32 / library;
    if (is_existing_file(direct)) return direct;
    if (auto found = newest_in_driver_store(system32 / "DriverStore" / "FileRepository", library)) return found;
  }
  return std::nullopt;
}

Result<std::string> write_icd_manifest(const fs::path& dir, std::string_view vendor, const fs::path& library) {
  // The manifest is UTF-8 text: a library path that is not valid UTF-8 would come out as
  // another path, one the loader cannot find, so no manifest is written for it.
  if (!is_valid_utf8(library.string())) return fail("library path is not valid UTF-8");
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  const fs::path file = dir / ("icd_" + lower_ascii(vendor) + ".json");
  if (!replace_file(file, manifest_text(library))) return fail("cannot write " + file.string());
  return utf8_lossy(file.string());
}

RepairOutcome repair_vulkan_drivers(const AppHandle& app, const std::vector<std::string>& missing) {
  const fs::path dir = app.app_data_dir().value_or(fs::path("."));
  std::vector<std::string_view> handled;
  std::vector<std::string> manifests;
  RepairOutcome outcome;
  for (const std::string& name : missing) {
    const auto vendor = gpu_vendor(name);
    if (!vendor) continue;
    if (std::find(handled.begin(), handled.end(), *vendor) != handled.end()) continue;
    handled.push_back(*vendor);
    const auto library = find_driver_dll(*vendor);
    if (!library) {
      outcome.no_driver.push_back(name);
      continue;
    }
    auto manifest = write_icd_manifest(dir, *vendor, *library);
    if (!manifest) {
      outcome.no_driver.push_back(name);
      continue;
    }
    manifests.push_back(std::move(*manifest));
    outcome.repaired.push_back(name);
  }
  if (!manifests.empty()) {
    std::string joined;
    for (const auto& m : manifests) {
      if (!joined.empty()) joined += ';';
      joined += m;
    }
    EXTRA_DRIVER_FILES::set(std::move(joined));
  }
  return outcome;
}

}  // namespace quillow
