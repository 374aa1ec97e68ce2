/*
 * Builds and picks apart URLs of the embedded-asset origin, and decodes percent-encoded local-file
 * paths.
 */
#include "shell/origins.h"

namespace quillow::shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view strip_query(std::string_view s) {
  const std::size_t cut = s.find_first_of("?#");
  return cut == std::string_view::npos ? s : s.substr(0, cut);
}

// The rest of `url` after `origin` when the URL is of that origin ("" for the bare origin).
bool after_origin(std::string_view url, std::string_view origin, std::string_view& rest) {
  if (!url.starts_with(origin)) return false;
  rest = url.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace

std::string asset_url(std::string_view page) {
  std::string url(kAssetOrigin);
  url += '/';
  url += page;
  return url;
}

bool is_local_page_url(std::string_view url) {
  std::string_view rest;
  return after_origin(url, kAssetOrigin, rest);
}

Result<std::filesystem::path> decode_file_path(std::string_view encoded) {
  std::string path;
  path.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    if (c == '%') {
      // Two characters must follow '%': for "ab%4", i is 2 and i+2 equals the size 4, so the
      // escape is cut short and fails.
      if (i + 2 >= encoded.size()) return fail("bad escape in a local-file address");
      const int h = hex_value(encoded[i + 1]), l = hex_value(encoded[i + 2]);
      if (h < 0 || l < 0) return fail("bad escape in a local-file address");
      c = static_cast<char>(h * 16 + l);
      i += 2;
    }
    // Checked after decoding, so both a raw NUL and "%00" fail.
    if (c == '\0') return fail("bad escape in a local-file address");
    path += c;
  }
  // Empty input fails here; "%2Fhome" decodes to "/home" and passes, while "home" fails.
  if (path.empty() || path.front() != '/') return fail("local-file address without an absolute path");
  return std::filesystem::path(path);
}

Result<std::string> asset_path(std::string_view url) {
  std::string_view rest;
  if (!after_origin(url, kAssetOrigin, rest)) return fail("not an embedded-asset URL");
  rest = strip_query(rest);
  return std::string(rest.empty() ? "/" : rest);
}

}  // namespace quillow::shell
