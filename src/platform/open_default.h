#pragma once
// Opening a URL or a file with the user's default application, without waiting for it.
#include <filesystem>
#include <string>

#include "core/result.h"

namespace quillow {

// The text is handed over as one URI; nothing parses, quotes or expands it.
Status open_url_with_default(const std::string& url);
// Files open in their default application, folders in the file manager.
Status open_path_with_default(const std::filesystem::path& path);

}  // namespace quillow
