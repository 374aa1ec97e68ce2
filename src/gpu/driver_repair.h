#pragma once
// Makes a discrete GPU that the engine misses usable by our own child processes: finds the
// vendor's Vulkan driver library, writes a loader driver manifest for it into the
// application-data folder and hands the manifests to every later child (VK_ADD_DRIVER_FILES).
// The system's own driver registration is never touched.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "core/result.h"

namespace quillow {

struct VendorDlls {
  std::string_view vendor;
  std::vector<std::string_view> libraries;  // tried in this order
};

// Vendor to the file names of its Vulkan driver library.
extern const std::array<VendorDlls, 3> VULKAN_DRIVER_DLLS;

// "NVIDIA", "AMD", "INTEL", or none.
std::optional<std::string_view> gpu_vendor(std::string_view name);

// The vendor's driver library in %SystemRoot%\System32, else the most recently modified copy in
// the driver store (the one listed first among equal times); none when there is none.
std::optional<std::filesystem::path> find_driver_dll(std::string_view vendor);

// Writes icd_<vendor>.json into `dir` (made when missing) and returns its path as text.
Result<std::string> write_icd_manifest(const std::filesystem::path& dir, std::string_view vendor,
                                       const std::filesystem::path& library);

struct RepairOutcome {
  std::vector<std::string> repaired;   // a manifest was written for the name's vendor
  std::vector<std::string> no_driver;  // no library found, or the manifest could not be written
};

// One attempt per vendor of the missing adapter names; the first call that writes manifests
// fixes EXTRA_DRIVER_FILES for the rest of the process.
RepairOutcome repair_vulkan_drivers(const AppHandle& app, const std::vector<std::string>& missing);

}  // namespace quillow
