#pragma once
// The two URL schemes of the shell and what counts as the local page.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quillow::shell {

// The embedded page is served from quillow://localhost/.
inline constexpr std::string_view kAssetScheme = "quillow";
inline constexpr std::string_view kAssetOrigin = "quillow://localhost";

// The URL of an embedded asset ("index.html" -> "quillow://localhost/index.html").
std::string asset_url(std::string_view page);

// Whether a URL belongs to the embedded page's origin.
bool is_local_page_url(std::string_view url);

// A percent-encoded absolute path (encodeURIComponent of it), decoded. Fails for a bad escape,
// a NUL byte or a path that is not absolute.
Result<std::filesystem::path> decode_file_path(std::string_view encoded);

// The path of an embedded-asset URL ("/index.html"), without query or fragment.
Result<std::string> asset_path(std::string_view url);

}  // namespace quillow::shell
