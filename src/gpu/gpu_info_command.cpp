#include "gpu/gpu_info.h"

#include "core/json_text.h"
#include "core/text.h"
#include "gpu/commands.h"
#include "gpu/name_rules.h"
#include "procutil/cmd.h"

namespace quillow {
namespace {

// The picked line of a tool's standard output; none when it cannot start or yields no line.
std::optional<std::string> pick_from(const char* program, std::vector<std::string> args) {
  auto run = cmd(program).args(std::move(args)).output();
  if (!run) return std::nullopt;
  return pick(utf8_lossy(run->stdout_bytes));
}

}  // namespace

std::string gpu_info() {
  if (auto name = pick_from("powershell", {"-NoProfile", "-Command",
                                           "Get-CimInstance Win32_VideoController | Select-Object -ExpandProperty Name"}))
    return *name;
  if (auto name = pick_from("wmic", {"path", "win32_VideoController", "get", "name"})) return *name;
  return kDefaultGpuName;
}

Reply cmd_gpu_info() {
  std::string reply;
  append_json_string(reply, gpu_info());
  return reply;
}

}  // namespace quillow
