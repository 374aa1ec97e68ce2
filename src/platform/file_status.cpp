/*
 * Reads a path's size through stat, which follows symbolic links; any stat failure gives none.
 */
#include "platform/file_status.h"

#include <sys/stat.h>

namespace quillow {

std::optional<std::uint64_t> file_size_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// True exactly when stat succeeds, whatever kind of entry the path names.
bool metadata_readable(const std::filesystem::path& path) { return file_size_of(path).has_value(); }

}  // namespace quillow
