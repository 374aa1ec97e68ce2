#pragma once
// The display text of an operating-system error: "<system message> (os error N)".
#include <string>
#include <system_error>

namespace quillow {

std::string os_error_text(int code);
// For the error of the last failed system call.
std::string last_os_error_text();
std::string os_error_text(const std::error_code& ec);

}  // namespace quillow
