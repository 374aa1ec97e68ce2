#pragma once
#include "shell/asset_table.h"
#include "shell/config.h"

namespace quillow {

// The program's fixed configuration: identity, the window "main", the page's security
// settings and permissions, the embedded page and the window icon. Every value is a
// build-time constant.
shell::AppContext app_context();

// The embedded front end, packed at build time from frontend/.
const shell::AssetTable& frontend_assets();

}  // namespace quillow
