#include "app/open_commands.h"

#include <sys/stat.h>

#include <string_view>

#include "platform/open_default.h"

namespace quillow {
namespace {

// The system reads these texts as C strings, which end at the first NUL: a text holding one
// would open what stands before it.
bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

Reply cmd_open_url(const std::string& url) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) return fail("非法链接");
  if (holds_nul(url)) return fail("非法链接");
  if (auto opened = open_url_with_default(url); !opened) return fail(opened.error());
  return Reply("null");
}

Reply cmd_open_file(const std::string& path) {
  struct stat st {};
  // Any failure to read the metadata (missing, unreachable, malformed) means "no such file".
  if (path.empty() || holds_nul(path) || ::stat(path.c_str(), &st) != 0) return fail("文件不存在");
  if (auto opened = open_path_with_default(path); !opened) return fail(opened.error());
  return Reply("null");
}

}  // namespace quillow
