#include "shell/path_filter.h"

#include "core/text.h"

namespace quillow::shell {

SortedPaths sort_paths(std::vector<std::string> paths) {
  SortedPaths sorted;
  for (std::string& path : paths) (is_valid_utf8(path) ? sorted.usable : sorted.refused).push_back(std::move(path));
  return sorted;
}

std::string refused_paths_text(const std::vector<std::string>& refused) {
  std::string text;
  for (const std::string& path : refused) {
    if (!text.empty()) text += '\n';
    text += "无法使用该文件,它的路径不是有效的 UTF-8 文本: ";
    text += utf8_lossy(path);
  }
  return text;
}

}  // namespace quillow::shell
