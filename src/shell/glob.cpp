#include "shell/glob.h"

#include <vector>

namespace quillow::shell {

bool glob_match(std::string_view pattern, std::string_view text) {
  // reach[j]: the pattern so far matches text[0, j). Walks the pattern once: O(|p| * |t|).
  const std::size_t n = text.size();
  std::vector<char> reach(n + 1, 0), next(n + 1, 0);
  reach[0] = 1;
  for (std::size_t i = 0; i < pattern.size();) {
    std::fill(next.begin(), next.end(), 0);
    if (pattern[i] == '*') {
      const bool any = i + 1 < pattern.size() && pattern[i + 1] == '*';
      // A star extends every reached prefix over characters it may cover.
      bool open = false;
      for (std::size_t j = 0; j <= n; ++j) {
        if (reach[j]) open = true;
        if (open) next[j] = 1;
        if (j < n && !any && text[j] == '/') open = false;
      }
      i += any ? 2 : 1;
    } else {
      for (std::size_t j = 0; j < n; ++j)
        if (reach[j] && (pattern[i] == '?' ? text[j] != '/' : text[j] == pattern[i])) next[j + 1] = 1;
      i += 1;
    }
    reach.swap(next);
  }
  return reach[n] != 0;
}

}  // namespace quillow::shell
