#pragma once
// Paths from the system are bytes, while the page takes text. A path that is not valid UTF-8
// is refused rather than altered, so the page never acts on a file other than the one chosen.
#include <string>
#include <vector>

namespace quillow::shell {

struct SortedPaths {
  std::vector<std::string> usable;   // valid UTF-8, in the order given
  std::vector<std::string> refused;  // the others, in the order given
};

SortedPaths sort_paths(std::vector<std::string> paths);

// The user's message about refused paths: one line per path, each shown decoded lossily.
std::string refused_paths_text(const std::vector<std::string>& refused);

}  // namespace quillow::shell
