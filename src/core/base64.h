#pragma once
// Standard base64 (RFC 4648 section 4): "=" padding, no line breaks.
#include <string>
#include <string_view>

namespace quillow {

std::string base64_encode(std::string_view bytes);

}  // namespace quillow
