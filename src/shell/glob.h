#pragma once
#include <string_view>

namespace quillow::shell {

// Glob match of a whole text: "**" matches any run of characters, "/" included; "*" any run
// without "/"; "?" one character other than "/"; every other character itself.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace quillow::shell
