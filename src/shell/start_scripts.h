#pragma once
// The scripts that run in the page before its own script: the core one defines
// window.__SHELL__ (core and event), the dialog module's adds its section and replaces alert
// and confirm.
#include <string>
#include <string_view>

namespace quillow::shell {

// The script-message channel that carries every call of the page.
inline constexpr const char* kBridgeChannel = "quillowBridge";
// The page-side function through which the shell delivers events.
inline constexpr std::string_view kEventDelivery = "__SHELL_EVENTS__";

// `file_base` is the local-file address that convertFileSrc puts before "/" and the
// percent-encoded path (empty when local files are off).
std::string core_start_script(std::string_view file_base);
std::string_view dialog_start_script();

}  // namespace quillow::shell
