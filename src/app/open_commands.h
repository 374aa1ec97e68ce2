#pragma once
// Opening a web address or a local file with the user's default application.
#include <string>

#include "app/call.h"

namespace quillow {

Reply cmd_open_url(const std::string& url);
Reply cmd_open_file(const std::string& path);

}  // namespace quillow
