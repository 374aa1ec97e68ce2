/*
 * Tests gpu_info and cmd_gpu_info with a PATH that holds only the chosen tool scripts. The scripts
 * are linked from the tests' tools folder, and each run logs its argv as one JSON line. PowerShell
 * is asked first, wmic only when PowerShell gives no line, and the default name comes back when
 * neither gives one. cmd_gpu_info replies with that name as a JSON string.
 */
#include "gpu/gpu_info.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

#include "gpu/commands.h"
#include "support/scoped_state.h"
#include "support/temp_folder.h"

namespace quillow {
namespace {
namespace fs = std::filesystem;
using testing::ScopedEnv;

// A PATH that holds only the chosen adapter-name stand-ins (and the system's programs, for
// the stand-ins' interpreter), with their outputs and an argv log.
class AdapterTools {
 public:
  // A tool whose flag is false gets no link in the tools folder, so starting it fails.
  AdapterTools(bool powershell, bool wmic)
      : path_("PATH", (folder_.path() / "tools").string() + ":/usr/bin:/bin"),
        log_("STANDIN_ARGV_LOG", (folder_.path() / "argv.jsonl").string()) {
    fs::create_directories(folder_.path() / "tools");
    for (auto [wanted, name] : {std::pair{powershell, "powershell"}, std::pair{wmic, "wmic"}})
      if (wanted) fs::create_symlink(fs::path(QUILLOW_TEST_TOOLS_DIR) / name, folder_.path() / "tools" / name);
  }
  std::vector<nlohmann::json> runs() const {
    std::vector<nlohmann::json> runs;
    std::ifstream in(folder_.path() / "argv.jsonl");
    // Each line of argv.jsonl is parsed on its own. A file that was never written yields no runs.
    for (std::string line; std::getline(in, line);) runs.push_back(nlohmann::json::parse(line));
    return runs;
  }

 private:
  testing::TempFolder folder_;
  ScopedEnv path_, log_;
};

const nlohmann::json kPowershellArgv = {"-NoProfile", "-Command",
                                        "Get-CimInstance Win32_VideoController | Select-Object -ExpandProperty Name"};
const nlohmann::json kWmicArgv = {"path", "win32_VideoController", "get", "name"};

TEST(GpuInfo, TakesPowershellsPickAndDoesNotRunWmic) {
  AdapterTools tools(true, true);
  {
    // The Intel line comes first, yet the NVIDIA line is the one picked.
    ScopedEnv names("STANDIN_ADAPTERS", "Intel(R) UHD Graphics 770\nNVIDIA GeForce RTX 3060");
    EXPECT_EQ(gpu_info(), "NVIDIA GeForce RTX 3060");
  }
  {
    ScopedEnv names("STANDIN_ADAPTERS", "Intel(R) UHD Graphics 770");
    EXPECT_EQ(gpu_info(), "Intel(R) UHD Graphics 770");
  }
  const auto runs = tools.runs();
  // Two calls mean two PowerShell runs and none of wmic, because PowerShell gave a line both
  // times.
  ASSERT_EQ(runs.size(), 2u);
  for (const auto& run : runs) {
    EXPECT_EQ(run["tool"], "powershell");
    EXPECT_EQ(run["argv"], kPowershellArgv);
  }
}

TEST(GpuInfo, FallsBackToWmicWhenPowershellYieldsNoLine) {
  // STANDIN_WMIC_ADAPTERS feeds only the wmic output, so the answer here can only come from wmic.
  ScopedEnv wmic_names("STANDIN_WMIC_ADAPTERS", "AMD Radeon RX 6600");
  {
    AdapterTools tools(false, true);  // PowerShell cannot be started
    EXPECT_EQ(gpu_info(), "AMD Radeon RX 6600");
    const auto runs = tools.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["argv"], kWmicArgv);
  }
  {
    AdapterTools tools(true, true);
    ScopedEnv powershell_names("STANDIN_POWERSHELL_ADAPTERS", "");  // starts, prints nothing
    EXPECT_EQ(gpu_info(), "AMD Radeon RX 6600");
    const auto runs = tools.runs();
    // PowerShell is logged first, then wmic, showing the fallback happens only after PowerShell's
    // empty output.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0]["tool"], "powershell");
    EXPECT_EQ(runs[1]["tool"], "wmic");
  }
}

TEST(GpuInfo, AnswersTheDefaultNameWhenNeitherToolYieldsALine) {
  {
    AdapterTools tools(false, false);
    // With neither tool on PATH, gpu_info answers the default name.
    EXPECT_EQ(gpu_info(), "默认 GPU");
  }
  AdapterTools tools(true, true);
  ScopedEnv names("STANDIN_ADAPTERS", "");
  EXPECT_EQ(cmd_gpu_info(), Reply("\"默认 GPU\""));
}

TEST(CmdGpuInfo, RepliesWithTheNameAsAJsonString) {
  AdapterTools tools(true, false);
  ScopedEnv names("STANDIN_ADAPTERS", "NVIDIA \"Quoted\" \\ RTX\t");
  // The trailing tab is trimmed, and the quotes and backslash are escaped as JSON.
  EXPECT_EQ(cmd_gpu_info(), Reply(R"("NVIDIA \"Quoted\" \\ RTX")"));
}

}  // namespace
}  // namespace quillow
