#pragma once
// The GPU list: the devices the upscale engine can use, the one to preselect, and the discrete
// adapters of Windows that stay unusable or were made usable by a driver repair.
#include <cstdint>
#include <string>
#include <vector>

#include "core/app_handle.h"

namespace quillow {

struct GpuEntry {
  std::int32_t id;  // the engine's device index; -1 for the fallback entry
  std::string name;
  bool discrete;
};

struct GpuList {
  std::vector<GpuEntry> gpus;
  std::int32_t preferred = -1;
  std::vector<std::string> missing;
  std::vector<std::string> repaired;
  std::vector<std::string> no_driver;
  bool fallback = false;
};

// PowerShell's discrete adapters against the engine's probe, with a driver repair and a
// second probe when an adapter is missing; blocks for every tool run.
GpuList list_gpus(const AppHandle& app);

// Compact JSON with every object's members in sorted order.
std::string gpu_list_json(const GpuList& list);

}  // namespace quillow
