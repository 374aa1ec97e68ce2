/*
 * Checks a file path against the scope's allow and deny glob patterns.
 */
#include "shell/config.h"

#include <algorithm>

#include "shell/glob.h"

namespace quillow::shell {

bool LocalFileScope::allows(const std::filesystem::path& absolute_path) const {
  // Normalized first, so the patterns see "/a/b/../c" as "/a/c".
  const std::string path = absolute_path.lexically_normal().string();
  auto matches = [&](const std::string& pattern) { return glob_match(pattern, path); };
  return std::ranges::any_of(allow, matches) && std::ranges::none_of(deny, matches);
}

}  // namespace quillow::shell
