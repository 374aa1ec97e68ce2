#pragma once
// One display name for the machine's GPU, from what Windows reports.
#include <string>

namespace quillow {

inline constexpr const char* kDefaultGpuName = "默认 GPU";

// PowerShell's adapter names, else wmic's, through `pick`; else the default name.
std::string gpu_info();

}  // namespace quillow
