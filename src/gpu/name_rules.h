#pragma once
// Text rules for display-adapter names: Windows spells a device one way, the upscale engine
// another, and these rules let the two be compared. Pure functions, callable from any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillow {

// The lines of a tool's output, each trimmed of Unicode White_Space, without empty lines and
// without a "name" column header (ASCII case ignored), in order.
std::vector<std::string> output_lines(std::string_view text);

// The first kept line that names a well-known GPU brand, else the first kept line, else none.
std::optional<std::string> pick(std::string_view text);

// True for a discrete GPU's name; integrated and software renderers are excluded first.
bool is_discrete(std::string_view name);

// The name reduced to comparable words: upper-cased, ASCII letters and digits only, at least
// two bytes long, noise words dropped; in order, repeats kept.
std::vector<std::string> gpu_tokens(std::string_view name);

// The adapters that no probed name matches (a match shares at least two tokens), in order.
std::vector<std::string> missing_gpus(const std::vector<std::string>& adapters,
                                      const std::vector<std::string>& probed);

}  // namespace quillow
