#pragma once
// The local models folder: where it is, how files are checked, and which catalogue paths may be
// joined to it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "models/catalogue.h"

namespace quillow {

// The application-data folder joined with "models", or "./models" when there is none. Not created.
std::filesystem::path models_root(const AppHandle& app);

// The relative path a catalogue `name` or `file` stands for, with "/" and "\" both separating
// folders; none when the value could leave the models folder (a root, a drive or other prefix, a
// ".." component, a NUL character, or no name at all).
std::optional<std::filesystem::path> catalogue_path(std::string_view value);

// The SHA-256 of the file's content as 64 lower-case hex characters, or none when it cannot be read.
std::optional<std::string> sha256_file(const std::filesystem::path& path);

// Whether the file on disk at `path` is what the catalogue describes: its hash when given, else
// its length when given; with neither, any file passes.
bool matches_catalogue(const std::filesystem::path& path, const ModelFile& file);

// Whether every file of the list is present in the models folder and valid (the hash when given,
// else the size when given, else mere presence). An empty list is cached.
bool is_cached(const AppHandle& app, const std::vector<ModelFile>& files);

}  // namespace quillow
