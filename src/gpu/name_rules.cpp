/*
 * Parses tool output and compares adapter names. kept_lines is the shared line filter behind
 * output_lines and pick, and both run utf8_lossy first because the trim and split helpers need
 * valid UTF-8. gpu_tokens reduces a name to ASCII words, and missing_gpus matches adapters against
 * probed names by those words.
 */
#include "gpu/name_rules.h"

#include <algorithm>
#include <array>

#include "core/text.h"
#include "gpu/unicode_upper.h"

namespace quillow {
namespace {

bool is_name_header(std::string_view line) { return equals_ascii_ignoring_case(line, "name"); }

// The lines the line rules keep, as views into `text`.
std::vector<std::string_view> kept_lines(std::string_view text) {
  std::vector<std::string_view> kept;
  for (std::string_view line : split_lines(text)) {
    line = trim_unicode(line);
    if (line.empty() || is_name_header(line)) continue;
    kept.push_back(line);
  }
  return kept;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> markers) {
  return std::any_of(markers.begin(), markers.end(),
                     [&](std::string_view m) { return text.find(m) != std::string_view::npos; });
}

bool is_ascii_alnum(char32_t cp) {
  return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9');
}

}  // namespace

std::vector<std::string> output_lines(std::string_view text) {
  // The kept views point into `valid`, so they are copied into strings before it goes out of
  // scope.
  const std::string valid = utf8_lossy(text);
  std::vector<std::string> lines;
  for (std::string_view line : kept_lines(valid)) lines.emplace_back(line);
  return lines;
}

std::optional<std::string> pick(std::string_view text) {
  const std::string valid = utf8_lossy(text);
  const auto lines = kept_lines(valid);
  if (lines.empty()) return std::nullopt;
  for (std::string_view line : lines)
    if (contains_any(line, {"NVIDIA", "GeForce", "RTX", "Radeon", "AMD", "Arc"})) return std::string(line);
  return std::string(lines.front());
}

bool is_discrete(std::string_view name) {
  const std::string upper = to_upper_full(name);
  // An exclusion wins over any brand marker, and upper-casing first makes both lists case-blind.
  if (contains_any(upper, {"UHD GRAPHICS", "HD GRAPHICS", "IRIS", "RADEON(TM) GRAPHICS", "LLVMPIPE",
                           "MICROSOFT BASIC", "SOFTWARE"}))
    return false;
  return contains_any(upper, {"NVIDIA", "GEFORCE", "RTX", "GTX", "QUADRO", "TESLA", "RADEON RX", "ARC "});
}

std::vector<std::string> gpu_tokens(std::string_view name) {
  const std::string upper = to_upper_full(name);
  std::string words;
  words.reserve(upper.size());
  std::size_t pos = 0;
  while (pos < upper.size()) {
    const char32_t cp = next_code_point(upper, pos);
    // Each non-alphanumeric code point, multi-byte ones too, becomes one space. "NVIDIA GeForce
    // RTX 3060 Laptop GPU" yields NVIDIA, GEFORCE, RTX, 3060 and LAPTOP, with GPU dropped below.
    words.push_back(is_ascii_alnum(cp) ? static_cast<char>(cp) : ' ');
  }
  std::vector<std::string> tokens;
  for (std::string_view piece : split_unicode_whitespace(words)) {
    // Single-byte pieces, such as the R of "(R)", are dropped.
    if (piece.size() < 2) continue;
    if (piece == "GPU" || piece == "VIDEO" || piece == "SERIES" || piece == "GRAPHICS") continue;
    tokens.emplace_back(piece);
  }
  return tokens;
}

std::vector<std::string> missing_gpus(const std::vector<std::string>& adapters,
                                      const std::vector<std::string>& probed) {
  std::vector<std::vector<std::string>> probed_tokens;
  probed_tokens.reserve(probed.size());
  for (const auto& p : probed) probed_tokens.push_back(gpu_tokens(p));

  std::vector<std::string> missing;
  for (const auto& adapter : adapters) {
    const auto adapter_tokens = gpu_tokens(adapter);
    const auto matches = [&](const std::vector<std::string>& tokens) {
      // Counts the probed tokens found among the adapter's, so a probed token that repeats counts
      // once per repeat. "NVIDIA GeForce RTX 3060" shares four tokens with the laptop adapter
      // above and so matches it.
      const auto hits = std::count_if(tokens.begin(), tokens.end(), [&](const std::string& t) {
        return std::find(adapter_tokens.begin(), adapter_tokens.end(), t) != adapter_tokens.end();
      });
      return hits >= 2;
    };
    if (std::none_of(probed_tokens.begin(), probed_tokens.end(), matches)) missing.push_back(adapter);
  }
  return missing;
}

}  // namespace quillow
