#pragma once
// The scripts that run in the page before its own script: the core one defines
// window.__SHELL__ (core and event), the dialog module's adds its section and replaces alert
// and confirm.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/call.h"

namespace quillow::shell {

// The script-message channel that carries every call of the page.
inline constexpr const char* kBridgeChannel = "quillowBridge";
// The page-side functions through which the shell delivers events and settles calls.
inline constexpr std::string_view kEventDelivery = "__SHELL_EVENTS__";
inline constexpr std::string_view kReplyDelivery = "__SHELL_REPLY__";

// `file_base` is the local-file address that convertFileSrc puts before "/" and the
// percent-encoded path (empty when local files are off).
std::string core_start_script(std::string_view file_base);
std::string_view dialog_start_script();

// The start of a script that calls the page-side `function` when the page has it, up to its
// opening parenthesis; `reserve` is room for the arguments.
std::string page_call_start(std::string_view function, std::size_t reserve);

// The script that settles the call `id` of the page whose token is `token` with `reply`.
std::string reply_script(std::string_view token, std::uint64_t id, const Reply& reply);

}  // namespace quillow::shell
