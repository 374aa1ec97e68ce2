#pragma once
// What the system tells of a path without opening it (symbolic links followed).
#include <cstdint>
#include <filesystem>
#include <optional>

namespace quillow {

// The length of the file at `path`, or none when its metadata cannot be read.
std::optional<std::uint64_t> file_size_of(const std::filesystem::path& path);

// Whether the metadata of `path` can be read: it names a file, folder or anything else.
bool metadata_readable(const std::filesystem::path& path);

}  // namespace quillow
