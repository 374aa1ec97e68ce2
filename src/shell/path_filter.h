#pragma once
// Paths from the system are bytes, while the page takes text. A path that is not valid UTF-8
// is refused rather than altered, so the page never acts on a file other than the one chosen;
// so is a dropped file that is not a local path at all.
#include <string>
#include <vector>

namespace quillow::shell {

// Why a chosen or dropped file cannot be used.
enum class Refusal {
  not_utf8,    // its path is not valid UTF-8 text
  other_host,  // a dropped file URI that names another machine
  nul,         // a dropped file URI whose decoded path holds a NUL
};

struct RefusedPath {
  Refusal reason;
  // What the message quotes, as bytes: the path (not_utf8), else the URI as dropped.
  std::string shown;
  bool operator==(const RefusedPath&) const = default;
};

struct SortedPaths {
  std::vector<std::string> usable;   // valid UTF-8, in the order given
  std::vector<RefusedPath> refused;  // the others, in the order given
  bool empty() const { return usable.empty() && refused.empty(); }
};

// Adds a path to the usable ones when it is valid UTF-8, else to the refused ones.
void add_path(SortedPaths& sorted, std::string path);

// Sorts paths by whether they are valid UTF-8.
SortedPaths sort_paths(std::vector<std::string> paths);

// The user's message about refused paths: one line per path, with its reason, each quoted
// decoded lossily.
std::string refused_paths_text(const std::vector<RefusedPath>& refused);

}  // namespace quillow::shell
