#pragma once
// Asks the upscale engine which Vulkan devices it sees, by running it once on a tiny image
// with a device index no machine has, and reading the device lines it prints.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillow {

struct ProbedGpu {
  std::int32_t id;   // the engine's device index, as its -g option takes it
  std::string name;  // trimmed, never empty
  bool operator==(const ProbedGpu&) const = default;
};

// The probe's input image: a black 1 x 1 greyscale PNG.
extern const std::string_view kProbePng;

// The devices of the engine's output lines "[<id> <name>]...", first line of an id winning,
// in ascending id order.
std::vector<ProbedGpu> read_probed_gpus(std::string_view text);

// Runs the engine in probe mode and reads its devices; empty when it cannot be started or
// prints no device line. The tag keeps the temporary files of two probes apart.
std::vector<ProbedGpu> probe_gpus(const std::filesystem::path& engine, std::string_view tag);

}  // namespace quillow
