/*
 * Gives every download function a fixed result: an empty payload and label, the target itself as
 * its part path, zero percent, and a failure from ensure_model, while download_err returns the
 * message without broadcasting.
 */
#include "models/download.h"

namespace quillow {

std::string download_payload(std::string_view, float, std::string_view, bool, bool) { return "{}"; }
void emit_download(const AppHandle&, std::string_view, float, std::string_view, bool, bool) {}
std::string download_err(const AppHandle&, std::string_view, std::string_view message) { return std::string(message); }
std::string source_label(std::string_view, std::size_t, std::size_t) { return {}; }
std::filesystem::path part_path(const std::filesystem::path& target) { return target; }
float download_percent(std::uint64_t, std::uint64_t) { return 0; }
Result<std::filesystem::path> ensure_model(const AppHandle&, const ModelInfo&, std::chrono::milliseconds) {
  return fail("ensure_model is not built yet");
}

}  // namespace quillow
