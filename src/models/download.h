#pragma once
// Bringing a model's files into the models folder from their sources, with "model-download" events.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "core/result.h"
#include "models/catalogue.h"

namespace quillow {

inline constexpr std::string_view kDownloadEvent = "model-download";

// How long one download attempt may take, from connecting to the end of the body.
inline constexpr std::chrono::milliseconds kDownloadTimeout = std::chrono::minutes(30);

// The payload text of one "model-download" event.
std::string download_payload(std::string_view model, float percent, std::string_view message, bool done, bool error);

// Broadcasts one "model-download" event.
void emit_download(const AppHandle& app, std::string_view model, float percent, std::string_view message, bool done,
                   bool error);

// Broadcasts the failure event for `message` and returns the message as the error text.
std::string download_err(const AppHandle& app, std::string_view model, std::string_view message);

// The display label of source `i` (from 1) of a file with `n` sources.
std::string source_label(std::string_view url, std::size_t i, std::size_t n);

// The temporary path a download of `target` is written to: its extension replaced by "part".
std::filesystem::path part_path(const std::filesystem::path& target);

// The percent shown for `count` of `total` bytes: computed in single precision, at most 99.
float download_percent(std::uint64_t count, std::uint64_t total);

// Makes sure every file of the model is present and valid, downloading what is not, and returns
// the model's folder. `timeout` bounds each download attempt (tests shorten it).
Result<std::filesystem::path> ensure_model(const AppHandle& app, const ModelInfo& info,
                                           std::chrono::milliseconds timeout);
inline Result<std::filesystem::path> ensure_model(const AppHandle& app, const ModelInfo& info) {
  return ensure_model(app, info, kDownloadTimeout);
}

}  // namespace quillow
