#pragma once
#include <filesystem>
#include <string_view>

namespace quillow::shell {

// The content type of a file by its extension (case-insensitive); "application/octet-stream"
// for anything unknown.
std::string_view mime_type_for(const std::filesystem::path& path);

}  // namespace quillow::shell
