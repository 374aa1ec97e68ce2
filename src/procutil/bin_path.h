#pragma once
// Finds a tool, or a tool's data folder, in the bin folder installed beside the executable.
#include <filesystem>
#include <string_view>

#include "core/app_handle.h"

namespace quillow {

// Tries bin/<name> and bin/<name>.exe beside the executable, then under the current folder
// (returned relative); falls back to the relative bin/<name>. Existence is the only test.
std::filesystem::path bin_path(const AppHandle& app, std::string_view name);

}  // namespace quillow
