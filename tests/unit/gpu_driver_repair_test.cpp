#include "gpu/driver_repair.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "procutil/cmd.h"
#include "support/recording_app.h"
#include "support/scoped_state.h"
#include "support/temp_folder.h"

namespace quillow {
namespace {
namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::InFolder;

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "dll";
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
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
  EXPECT_EQ(read_file(dir / "icd_nvidia.json"),
            "{\n"
            "  \"file_format_version\": \"1.0.0\",\n"
            "  \"ICD\": {\n"
            "    \"library_path\": \"C:\\\\WINDOWS\\\\System32\\\\nvoglv64.dll\",\n"
            "    \"api_version\": \"1.3.0\"\n"
            "  }\n"
            "}\n");

  // Rewritten in place; a quote or control character in a file name cannot break the JSON.
  written = write_icd_manifest(dir, "NVIDIA", fs::path("/x/a\"b\n/\xFF.dll"));
  ASSERT_TRUE(written);
  EXPECT_NE(read_file(dir / "icd_nvidia.json").find("\"library_path\": \"/x/a\\\"b\\n/\xEF\xBF\xBD.dll\",\n"),
            std::string::npos);
}

TEST(WriteIcdManifest, FailsWhenTheFileCannotBeWritten) {
  testing::TempFolder data;
  touch(data.path() / "file");
  EXPECT_FALSE(write_icd_manifest(data.path() / "file", "AMD", "/lib.dll"));
  fs::create_directories(data.path() / "icd_intel.json");
  EXPECT_FALSE(write_icd_manifest(data.path(), "INTEL", "/lib.dll"));
}

// Only cases that write no manifest: a written one would fix EXTRA_DRIVER_FILES for this whole
// test process, so those run through the harness.
TEST(RepairVulkanDrivers, TriesEachVendorOnceAndListsWhatHasNoDriver) {
  FakeWindows win;
  testing::TempFolder data;
  touch(data.path() / "icd_amd.json" / "blocked");  // the AMD manifest cannot be written
  touch(win.system32() / "amdvlk64.dll");
  testing::RecordingApp app;
  app.data_dir = data.path();
  const auto outcome = repair_vulkan_drivers(
      app, {"Matrox G200", "NVIDIA GeForce RTX 3060", "NVIDIA GeForce RTX 4090", "AMD Radeon RX 6600", "Radeon RX 7900"});
  EXPECT_TRUE(outcome.repaired.empty());
  EXPECT_EQ(outcome.no_driver, (std::vector<std::string>{"NVIDIA GeForce RTX 3060", "AMD Radeon RX 6600"}));
  EXPECT_EQ(EXTRA_DRIVER_FILES::get(), std::nullopt);
}

}  // namespace
}  // namespace quillow
