#include "app/open_commands.h"

#include <sys/stat.h>

#include "core/text.h"
#include "platform/open_default.h"

namespace quillow {

Reply cmd_open_url(const std::string& url) {
  // A NUL would have the system open only what stands before it.
  if ((!url.starts_with("http://") && !url.starts_with("https://")) || holds_nul(url)) return fail("非法链接");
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
