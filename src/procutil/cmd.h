#pragma once
// The one factory of child processes: no console window, and the Vulkan driver manifests that
// GPU detection wrote, once it has written them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/process.h"

namespace quillow {

inline constexpr std::uint32_t CREATE_NO_WINDOW = 0x08000000;
inline constexpr const char* kVkAddDriverFiles = "VK_ADD_DRIVER_FILES";

// Sets the creation flags to CREATE_NO_WINDOW, replacing any others.
Command& silent(Command& command);

// A new command for a program path or bare name; VK_ADD_DRIVER_FILES is added when
// EXTRA_DRIVER_FILES is set at this moment.
Command cmd(const std::filesystem::path& program);

// The process-wide, set-once list of ";"-joined Vulkan driver manifest paths.
namespace EXTRA_DRIVER_FILES {
// Sets the value once; later calls (and an empty text) change nothing. True when this call set it.
bool set(std::string joined);
// The value, or none while it is not set. Readers see it unset or complete, never in between.
std::optional<std::string> get();
}  // namespace EXTRA_DRIVER_FILES

}  // namespace quillow
