#pragma once
// Folders the program takes from the system.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/result.h"

namespace quillow {

inline constexpr const char* kAppIdentifier = "com.tarnwick.quillow";

// The program's temporary folder: a private per-user folder (mode 0700, owned by the user,
// never a symlink) inside the system's temporary folder, so that fixed file names inside it
// cannot be pre-planted by another user. Made on demand.
Result<std::filesystem::path> temp_dir();

// The user's data folder ($XDG_DATA_HOME, else ~/.local/share) joined with the identifier,
// or none when neither is known. Not created.
std::optional<std::filesystem::path> default_app_data_dir();

// The folder of the running executable (from /proc/self/exe), or none.
std::optional<std::filesystem::path> executable_dir();

std::uint32_t process_id();

}  // namespace quillow
