#include "platform/open_default.h"

#include <gio/gio.h>

namespace quillow {
namespace {

Status launch_uri(const char* uri) {
  GError* error = nullptr;
  // GIO hands the URI to the registered default handler and does not wait for it.
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    std::string text = error ? error->message : "cannot open";
    if (error) g_error_free(error);
    return fail(text);
  }
  return {};
}

}  // namespace

Status open_url_with_default(const std::string& url) { return launch_uri(url.c_str()); }

Status open_path_with_default(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  Status status = launch_uri(uri);
  g_free(uri);
  g_object_unref(file);
  return status;
}

}  // namespace quillow
