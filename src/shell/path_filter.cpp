/*
 * Splits paths into usable and refused ones by UTF-8 validity, and turns the refusals into a user
 * message with one line per path.
 */
#include "shell/path_filter.h"

#include "core/text.h"

namespace quillow::shell {
namespace {

const char* refusal_text(Refusal reason) {
  switch (reason) {
    case Refusal::not_utf8: return "无法使用该文件,它的路径不是有效的 UTF-8 文本: ";
    case Refusal::other_host: return "无法使用该文件,它不在本机上: ";
    case Refusal::nul: return "无法使用该文件,它的路径含有空字符: ";
  }
  // Reached only for a value outside the named cases; the empty prefix then leaves just the quoted
  // path on that line.
  return "";
}

}  // namespace

void add_path(SortedPaths& sorted, std::string path) {
  if (is_valid_utf8(path))
    sorted.usable.push_back(std::move(path));
  else
    sorted.refused.push_back({Refusal::not_utf8, std::move(path)});
}

SortedPaths sort_paths(std::vector<std::string> paths) {
  SortedPaths sorted;
  for (std::string& path : paths) add_path(sorted, std::move(path));
  return sorted;
}

std::string refused_paths_text(const std::vector<RefusedPath>& refused) {
  std::string text;
  for (const RefusedPath& path : refused) {
    // The newline goes before every entry but the first, so the text has no trailing newline.
    if (!text.empty()) text += '\n';
    text += refusal_text(path.reason);
    text += utf8_lossy(path.shown);
  }
  return text;
}

}  // namespace quillow::shell
