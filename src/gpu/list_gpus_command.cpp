/*
 * Builds the GPU list by comparing Windows' discrete adapter names with the devices the engine
 * reports. list_gpus runs PowerShell and a first probe, then has driver_repair write manifests for
 * the adapters that probe missed. It probes again only when some vendor was repaired, because the
 * repair changes the environment of later children. gpu_list_json turns the result into the reply
 * that cmd_list_gpus returns.
 */
#include "gpu/list_gpus.h"

#include <algorithm>

#include "core/json_text.h"
#include "core/text.h"
#include "gpu/commands.h"
#include "gpu/driver_repair.h"
#include "gpu/gpu_info.h"
#include "gpu/name_rules.h"
#include "gpu/probe.h"
#include "procutil/bin_path.h"
#include "procutil/cmd.h"

namespace quillow {
namespace {

// Windows' discrete adapter names, in its order; empty when PowerShell cannot start.
std::vector<std::string> discrete_adapters() {
  auto run = cmd("powershell")
                 .args({"-NoProfile", "-Command", "Get-CimInstance Win32_VideoController | Select-Object -ExpandProperty Name"})
                 .output();
  if (!run) return {};
  std::vector<std::string> adapters = output_lines(utf8_lossy(run->stdout_bytes));
  // Integrated and software adapters are dropped here, so only discrete ones can ever be reported
  // missing.
  std::erase_if(adapters, [](const std::string& name) { return !is_discrete(name); });
  return adapters;
}

std::vector<std::string> names_of(const std::vector<ProbedGpu>& probe) {
  std::vector<std::string> names;
  names.reserve(probe.size());
  for (const auto& gpu : probe) names.push_back(gpu.name);
  return names;
}

std::string json_text_array(const std::vector<std::string>& items) {
  std::string out;
  append_json_string_array(out, items);
  return out;
}

}  // namespace

GpuList list_gpus(const AppHandle& app) {
  const auto engine = bin_path(app, "realesrgan-ncnn-vulkan");
  const auto adapters = discrete_adapters();

  auto probe = probe_gpus(engine, "a");
  auto missing = missing_gpus(adapters, names_of(probe));

  RepairOutcome repair;
  if (!missing.empty()) repair = repair_vulkan_drivers(app, missing);

  if (!repair.repaired.empty()) {
    // Children made from now on carry the new manifests, this probe included.
    auto probe2 = probe_gpus(engine, "b");
    // The second probe is kept only when it sees more devices than the first; otherwise no name
    // counts as repaired, even though manifests were written.
    if (probe2.size() > probe.size()) {
      probe = std::move(probe2);
      missing = missing_gpus(adapters, names_of(probe));
      // A name stays in repaired only if the new probe matches it, so repaired and missing never
      // share a name.
      std::erase_if(repair.repaired, [&](const std::string& name) {
        return std::find(missing.begin(), missing.end(), name) != missing.end();
      });
    } else {
      repair.repaired.clear();
    }
  }

  GpuList list;
  list.no_driver = std::move(repair.no_driver);
  // With no device, the list is a single entry with id -1, named by gpu_info. missing and repaired
  // stay empty, while no_driver is still reported.
  if (probe.empty()) {
    list.gpus.push_back({-1, gpu_info(), true});
    list.preferred = -1;
    list.fallback = true;
    return list;
  }
  for (auto& gpu : probe) {
    const bool discrete = is_discrete(gpu.name);
    list.gpus.push_back({gpu.id, std::move(gpu.name), discrete});
  }
  const auto first_discrete =
      std::find_if(list.gpus.begin(), list.gpus.end(), [](const GpuEntry& e) { return e.discrete; });
  // Probe ids are sorted, so with entries 0 "Intel(R) UHD Graphics" and 1 "NVIDIA GeForce RTX
  // 3060", preferred is 1. With no discrete entry, it is the lowest id.
  list.preferred = first_discrete != list.gpus.end() ? first_discrete->id : list.gpus.front().id;
  list.missing = std::move(missing);
  list.repaired = std::move(repair.repaired);
  list.fallback = false;
  return list;
}

std::string gpu_list_json(const GpuList& list) {
  std::string gpus = "[";
  for (std::size_t i = 0; i < list.gpus.size(); ++i) {
    if (i) gpus += ',';
    JsonObjectWriter entry(gpus);
    // Members are written in alphabetical order, and so are the reply's below; reordering these
    // calls changes the output text.
    entry.flag("discrete", list.gpus[i].discrete).signed_number("id", list.gpus[i].id).text("name", list.gpus[i].name);
    entry.finish();
  }
  gpus += ']';

  std::string out;
  JsonObjectWriter reply(out);
  reply.flag("fallback", list.fallback)
      .raw("gpus", gpus)
      .raw("missing", json_text_array(list.missing))
      .raw("no_driver", json_text_array(list.no_driver))
      .signed_number("preferred", list.preferred)
      .raw("repaired", json_text_array(list.repaired));
  reply.finish();
  return out;
}

Reply cmd_list_gpus(const AppHandle& app) { return gpu_list_json(list_gpus(app)); }

}  // namespace quillow
