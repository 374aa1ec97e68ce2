/*
 * Looks up a named tool under bin beside the executable first, made absolute where possible, then
 * under bin in the current folder.
 */
#include "procutil/bin_path.h"

#include <string>

#include "platform/file_status.h"

namespace quillow {
namespace fs = std::filesystem;
fs::path bin_path(const AppHandle& app, std::string_view name) {
  const std::string bare(name);
  const std::string candidates[] = {bare, bare + ".exe"};
  if (auto exe_dir = app.exe_dir()) {
    for (const auto& c : candidates) {
      fs::path p = *exe_dir / "bin" / c;
      if (metadata_readable(p)) {
        std::error_code ec;
        fs::path absolute = fs::absolute(p, ec);
        // If absolute() fails, the path beside the executable is still returned as built.
        return ec ? p : absolute;
      }
    }
  }
  for (const auto& c : candidates) {
    fs::path p = fs::path("bin") / c;
    if (metadata_readable(p)) return p;
  }
  return fs::path("bin") / bare;
}

}  // namespace quillow
