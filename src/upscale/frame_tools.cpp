#include "upscale/frame_tools.h"

namespace quillow {

std::size_t count_pngs(const std::filesystem::path&) { return 0; }
std::vector<std::filesystem::path> png_paths(std::filesystem::directory_iterator) { return {}; }
std::string frame_name(std::uint64_t) { return {}; }
std::size_t renumber_frames(const std::filesystem::path&) { return 0; }
std::string multiply_fps(std::string_view fps, std::uint8_t) { return std::string(fps); }
std::uint32_t probe_width(const std::filesystem::path&, const std::filesystem::path&) { return 0; }
bool ffmpeg_has_filter(const std::filesystem::path&, std::string_view) { return false; }
std::optional<std::uint32_t> parse_u32(std::string_view) { return std::nullopt; }
std::optional<std::uint64_t> parse_u64(std::string_view) { return std::nullopt; }
std::optional<double> parse_float(std::string_view) { return std::nullopt; }
std::string fixed_text(double, int) { return {}; }

}  // namespace quillow
