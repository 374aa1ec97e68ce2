#include "gpu/driver_repair.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "procutil/cmd.h"
#include "support/file_text.h"
#include "support/recording_app.h"
#include "support/scoped_state.h"
#include "support/temp_folder.h"

namespace quillow {
namespace {
namespace fs = std::filesystem;
using testing::file_contents;
using testing::ScopedEnv;
using testing::InFolder;

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "dll";
}

// A Windows folder of the test's own: SystemRoot points at it.
class FakeWindows {
 public:
  FakeWindows() : env_("SystemRoot", root_.path().string()) {}
  fs::path system32() const { return root_.path() / "System32"; }
  fs::path store() const { return system32() / "DriverStore" / "FileRepository"; }

 private:
  testing::TempFolder root_;
  ScopedEnv env_;
};

void set_time(const fs::path& p, int seconds_after_epoch) {
  fs::last_write_time(p, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{} +
                                                                std::chrono::seconds(seconds_after_epoch)));
}

TEST(GpuVendor, TakesTheFirstVendorRowWithAHit) {
  struct Case {
    const char* name;
    std::optional<std::string_view> vendor;
  } cases[] = {
      {"NVIDIA GeForce RTX 3060", "NVIDIA"},
      {"Quadro P2000", "NVIDIA"},
      {"tesla t4", "NVIDIA"},
      {"AMD RTX hybrid", "NVIDIA"},  // the NVIDIA row is tested first
      {"Radeon Pro W6800", "AMD"},
      {"ATI FirePro W5100", "AMD"},
      {"Intel Arc A770", "INTEL"},
      {"Arc A380", "INTEL"},
      {"Intel(R) UHD Graphics 770", "INTEL"},
      {"Matrox G200", std::nullopt},
      {"Arc(TM) A770", std::nullopt},  // "ARC " needs the blank
  };
  for (const auto& c : cases) EXPECT_EQ(gpu_vendor(c.name), c.vendor) << c.name;
}

TEST(FindDriverDll, PrefersSystem32OverTheDriverStore) {
  FakeWindows win;
  touch(win.system32() / "nvoglv64.dll");
  touch(win.store() / "nv_dispi.inf_amd64_1" / "nvoglv64.dll");
  EXPECT_EQ(find_driver_dll("NVIDIA"), win.system32() / "nvoglv64.dll");
}

TEST(FindDriverDll, TakesTheNewestDriverStoreCopyAndTheFirstListedOnTies) {
  FakeWindows win;
  const fs::path older = win.store() / "u0001.inf_amd64_a" / "amdvlkxt64.dll";
  const fs::path newer = win.store() / "u0002.inf_amd64_b" / "amdvlkxt64.dll";
  touch(older);
  touch(newer);
  touch(win.store() / "u0003.inf_amd64_c" / "other.dll");
  fs::create_directories(win.store() / "u0004.inf_amd64_d" / "amdvlkxt64.dll");  // a folder: not a copy
  set_time(win.store() / "u0004.inf_amd64_d" / "amdvlkxt64.dll", 2000000000);
  set_time(older, 1000);
  set_time(newer, 2000);
  EXPECT_EQ(find_driver_dll("AMD"), newer);

  set_time(older, 3000);
  set_time(newer, 3000);
  fs::path first_listed;
  for (const auto& entry : fs::directory_iterator(win.store())) {
    if (fs::is_regular_file(entry.path() / "amdvlkxt64.dll")) {
      first_listed = entry.path() / "amdvlkxt64.dll";
      break;
    }
  }
  EXPECT_EQ(find_driver_dll("AMD"), first_listed);
}

TEST(FindDriverDll, TriesTheVendorsLibrariesInOrder) {
  FakeWindows win;
  touch(win.store() / "x.inf" / "amdvlkxt64.dll");
  touch(win.store() / "y.inf" / "amdvlk64.dll");
  EXPECT_EQ(find_driver_dll("AMD"), win.store() / "y.inf" / "amdvlk64.dll");
}

TEST(FindDriverDll, FindsNothingForFoldersMissingFilesOrUnknownVendors) {
  FakeWindows win;
  fs::create_directories(win.system32() / "igvk64.dll");
  EXPECT_EQ(find_driver_dll("INTEL"), std::nullopt);  // no driver store at all
  fs::create_directories(win.store() / "a.inf");
  EXPECT_EQ(find_driver_dll("NVIDIA"), std::nullopt);
  touch(win.system32() / "nvoglv64.dll");
  EXPECT_EQ(find_driver_dll("nvidia"), std::nullopt);
  EXPECT_EQ(find_driver_dll("MATROX"), std::nullopt);
}

TEST(FindDriverDll, FallsBackToTheDefaultWindowsFolder) {
  // Relative to the current folder here, "C:\Windows" is just a folder name.
  testing::TempFolder cwd;
  touch(cwd.path() / "C:\\Windows" / "System32" / "igvk64.dll");
  InFolder here(cwd.path());
  for (std::optional<std::string> root : {std::optional<std::string>(), std::optional<std::string>("\xFF\xFE"),
                                          std::optional<std::string>("")}) {
    ScopedEnv env("SystemRoot", root);
    EXPECT_EQ(find_driver_dll("INTEL"), fs::path("C:\\Windows") / "System32" / "igvk64.dll");
  }
}

TEST(WriteIcdManifest, WritesTheSevenLinesWithBackslashesDoubled) {
  testing::TempFolder data;
  const fs::path dir = data.path() / "not" / "yet";
  auto written = write_icd_manifest(dir, "NVIDIA", fs::path("C:\\WINDOWS\\System32\\nvoglv64.dll"));
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, (dir / "icd_nvidia.json").string());
  EXPECT_EQ(file_contents(dir / "icd_nvidia.json"),
            "{\n"
            "  \"file_format_version\": \"1.0.0\",\n"
            "  \"ICD\": {\n"
            "    \"library_path\": \"C:\\\\WINDOWS\\\\System32\\\\nvoglv64.dll\",\n"
            "    \"api_version\": \"1.3.0\"\n"
            "  }\n"
            "}\n");

  // Rewritten; a quote or control character in a file name cannot break the JSON.
  written = write_icd_manifest(dir, "NVIDIA", fs::path("/x/a\"b\n/c.dll"));
  ASSERT_TRUE(written);
  EXPECT_NE(file_contents(dir / "icd_nvidia.json").find("\"library_path\": \"/x/a\\\"b\\n/c.dll\",\n"),
            std::string::npos);
  // A path that is not UTF-8 cannot be named in the manifest: the old one stays.
  const std::string before = file_contents(dir / "icd_nvidia.json");
  EXPECT_FALSE(write_icd_manifest(dir, "NVIDIA", fs::path("/x/\xFF.dll")));
  EXPECT_EQ(file_contents(dir / "icd_nvidia.json"), before);
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteIcdManifest, FailsWhenTheFileCannotBeWritten) {
  testing::TempFolder data;
  touch(data.path() / "file");
  EXPECT_FALSE(write_icd_manifest(data.path() / "file", "AMD", "/lib.dll"));
  fs::create_directories(data.path() / "icd_intel.json");
  EXPECT_FALSE(write_icd_manifest(data.path(), "INTEL", "/lib.dll"));
  EXPECT_EQ(names_in(data.path()), (std::vector<std::string>{"file", "icd_intel.json"}));
}

// A reader that opened the manifest before a rewrite (an engine that a concurrent GPU list
// started) goes on reading the whole old text: the new one replaces the file, not its bytes.
TEST(WriteIcdManifest, ReplacesTheFileSoAnOpenReaderKeepsTheWholeOldText) {
  testing::TempFolder data;
  const fs::path file = data.path() / "icd_nvidia.json";
  std::ofstream(file) << "old manifest\n";
  std::ifstream reader(file, std::ios::binary);
  ASSERT_TRUE(write_icd_manifest(data.path(), "NVIDIA", "/new/nvoglv64.dll"));
  std::stringstream seen;
  seen << reader.rdbuf();
  EXPECT_EQ(seen.str(), "old manifest\n");
  EXPECT_NE(file_contents(file).find("/new/nvoglv64.dll"), std::string::npos);
  EXPECT_EQ(names_in(data.path()), (std::vector<std::string>{"icd_nvidia.json"}));
}

// A write that stops half-way (here: the file size limit) leaves the old manifest whole and
// no temporary file behind. Run in a child process, whose limit ends with it.
TEST(WriteIcdManifest, AWriteThatFailsHalfWayLeavesTheOldManifest) {
  testing::TempFolder data;
  const fs::path file = data.path() / "icd_amd.json";
  std::ofstream(file) << "old manifest\n";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{40, 40};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const bool written = write_icd_manifest(data.path(), "AMD", "/lib/amdvlk64.dll").has_value();
    ::_exit(written ? 0 : 1);
  }
  int raw = 0;
  ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1) << "the failed write was reported as success";
  EXPECT_EQ(file_contents(file), "old manifest\n");
  EXPECT_EQ(names_in(data.path()), (std::vector<std::string>{"icd_amd.json"}));
}

// Only cases that write no manifest: a written one would fix EXTRA_DRIVER_FILES for this whole
// test process, so those run through the harness.
TEST(RepairVulkanDrivers, TriesEachVendorOnceAndListsWhatHasNoDriver) {
  FakeWindows win;
  testing::TempFolder data;
  touch(data.path() / "icd_amd.json" / "blocked");  // the AMD manifest cannot be written
  touch(win.system32() / "amdvlk64.dll");
  touch(win.store() / "intel\xFF" / "igvk64.dll");  // a path no manifest can name
  testing::RecordingApp app;
  app.data_dir = data.path();
  const auto outcome = repair_vulkan_drivers(app, {"Matrox G200", "NVIDIA GeForce RTX 3060", "NVIDIA GeForce RTX 4090",
                                                   "AMD Radeon RX 6600", "Radeon RX 7900", "Intel Arc A770"});
  EXPECT_TRUE(outcome.repaired.empty());
  EXPECT_EQ(outcome.no_driver,
            (std::vector<std::string>{"NVIDIA GeForce RTX 3060", "AMD Radeon RX 6600", "Intel Arc A770"}));
  EXPECT_FALSE(fs::exists(data.path() / "icd_intel.json"));
  EXPECT_EQ(EXTRA_DRIVER_FILES::get(), std::nullopt);
}

}  // namespace
}  // namespace quillow
