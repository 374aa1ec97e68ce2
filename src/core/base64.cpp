#include "core/base64.h"

namespace quillow {

std::string base64_encode(std::string_view) { return {}; }

}  // namespace quillow
