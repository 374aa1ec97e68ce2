/*
 * Tests reading device lines printed by the upscaling engine, and probe_gpus. probe_gpus writes a
 * fixed one-pixel PNG into the temp folder, under a name built from the process id and the given
 * tag, and runs the engine on it with probe arguments. It then reads device lines from standard
 * error and then standard output, and removes both the input and the output image.
 */
#include "gpu/probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/folders.h"
#include "procutil/cmd.h"
#include "support/file_text.h"
#include "support/scoped_state.h"
#include "support/temp_folder.h"

namespace quillow {
// Lets gtest print a ProbedGpu in failure messages.
void PrintTo(const ProbedGpu& g, std::ostream* os) { *os << "{" << g.id << ", " << g.name << "}"; }

namespace {
namespace fs = std::filesystem;
using testing::file_contents;
using testing::ScopedEnv;

// This engine script's device output comes from the STANDIN_DEVICES and STANDIN_DEVICES_STDOUT
// variables.
const fs::path kEngine = fs::path(QUILLOW_TEST_TOOLS_DIR) / "realesrgan-ncnn-vulkan";


TEST(ReadProbedGpus, TakesTheIdAndNameOfEachDeviceLine) {
  // A line must begin with '[' after leading blanks, followed by a decimal int32 with an optional
  // sign, a separator and a non-empty name. The name ends at the first ']'. A repeated id keeps
  // its first name, and results come back in id order. An id outside int32 drops the line.
  struct Case {
    const char* text;
    std::vector<ProbedGpu> gpus;
  } cases[] = {
      {"[0 NVIDIA GeForce RTX 3060]  queueC=2[8]  queueG=0[16]  queueT=1[2]", {{0, "NVIDIA GeForce RTX 3060"}}},
      {"[0 First]\n[0 Second]  queueC=0[1]\n", {{0, "First"}}},
      {"[1 B]\r\n[0 A]\r\n", {{0, "A"}, {1, "B"}}},
      {"[+2 Name]\n[-1 Name]\n[-2147483648 Low]\n[2147483647 High]",
       {{-2147483647 - 1, "Low"}, {-1, "Name"}, {2, "Name"}, {2147483647, "High"}}},
      {"[2147483648 Name]\n[-2147483649 Name]\n[x Name]\n[+ Name]\n[- Name]\n[1x Name]\n[0x1 Name]", {}},
      {"[ 3 Name]\n[3]\n[3 ]\n[3\tName]\n[3 \t ]", {}},
      {"[3\t Name \t]", {{3, "Name"}}},  // the id is trimmed of the tab, the name of its blanks
      {" \t[4 Lead]\nx [5 Text before]\n[6 No close\n", {{4, "Lead"}}},
      {"[0 Card [rev 2]] queueC=0[1]", {{0, "Card [rev 2"}}},
      {"[0 \xE6\x98\xBE\xE5\x8D\xA1\xE3\x80\x80]", {{0, "\xE6\x98\xBE\xE5\x8D\xA1"}}},  // Unicode trim
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_probed_gpus(c.text), c.gpus) << c.text;
}

TEST(ProbeGpus, RunsTheEngineOnceWithTheProbeArgumentsAndRemovesItsFiles) {
  testing::TempFolder work;
  const fs::path log = work.path() / "argv.jsonl";
  ScopedEnv argv_log("STANDIN_ARGV_LOG", log.string());
  ScopedEnv devices("STANDIN_DEVICES", "[1 NVIDIA GeForce RTX 3060]  queueC=2[8]\n[0 Intel(R) UHD Graphics 770]  queueC=0[1]");
  // STANDIN_DEVICES_STDOUT and VK_ADD_DRIVER_FILES are unset, so only standard error carries
  // devices and the engine should see no added driver files.
  ScopedEnv stdout_devices("STANDIN_DEVICES_STDOUT", std::nullopt);
  ScopedEnv vk("VK_ADD_DRIVER_FILES", std::nullopt);

  const auto gpus = probe_gpus(kEngine, "a");
  // The engine printed id 1 first, but the result is sorted by id.
  EXPECT_EQ(gpus, (std::vector<ProbedGpu>{{0, "Intel(R) UHD Graphics 770"}, {1, "NVIDIA GeForce RTX 3060"}}));

  std::ifstream lines(log);
  std::vector<nlohmann::json> runs;
  for (std::string line; std::getline(lines, line);) runs.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(runs.size(), 1u);
  const auto tmp = temp_dir();
  ASSERT_TRUE(tmp);
  const std::string pid = std::to_string(process_id());
  const std::string in = (*tmp / ("quillow_probe_" + pid + "_a.png")).string();
  const std::string out = (*tmp / ("quillow_probe_out_" + pid + "_a.png")).string();
  // The file names carry the process id and the tag "a", so concurrent probes with different tags
  // do not share files.
  EXPECT_EQ(runs[0]["argv"], nlohmann::json({"-i", in, "-o", out, "-n", "probe", "-g", "1000"}));
  EXPECT_TRUE(runs[0]["vk_add_driver_files"].is_null());
  // Both the input and the output image are gone after the run.
  EXPECT_FALSE(fs::exists(in));
  EXPECT_FALSE(fs::exists(out));
}

TEST(ProbeGpus, ReadsStandardErrorBeforeStandardOutput) {
  ScopedEnv devices("STANDIN_DEVICES", "[0 From stderr]");
  ScopedEnv stdout_devices("STANDIN_DEVICES_STDOUT", "[0 From stdout]\n[2 Only on stdout]\n");
  // Standard error is read first, so its id 0 wins over the one on standard output, while id 2,
  // found only on standard output, is added.
  EXPECT_EQ(probe_gpus(kEngine, "a"), (std::vector<ProbedGpu>{{0, "From stderr"}, {2, "Only on stdout"}}));
}

TEST(ProbeGpus, GivesTheEngineABlackOnePixelPngAndClearsLeftovers) {
  testing::TempFolder work;
  const fs::path copy = work.path() / "seen.png";
  // An engine that keeps a copy of its input, leaves an output image and prints one device
  // line and an invalid UTF-8 byte.
  const fs::path engine = work.path() / "engine";
  // With the argv order -i in -o out, $2 is the input and $4 the output. The script keeps a copy
  // of the input, leaves an output image, prints one line holding an invalid byte, and exits 255.
  std::ofstream(engine) << "#!/bin/sh\ncp \"$2\" '" << copy.string() << "'\ncp \"$2\" \"$4\"\n"
                        << "printf '[0 Dev\\377ice]\\n' >&2\nexit 255\n";
  fs::permissions(engine, fs::perms::owner_all);
  const auto tmp = temp_dir();
  ASSERT_TRUE(tmp);
  const fs::path in = *tmp / ("quillow_probe_" + std::to_string(process_id()) + "_zz.png");
  // An old file with the input's name is replaced by the probe image and removed afterwards.
  std::ofstream(in) << "an old file of the same name";

  // The invalid byte is read as U+FFFD, and the nonzero exit status does not stop the lines from
  // being read.
  EXPECT_EQ(probe_gpus(engine, "zz"), (std::vector<ProbedGpu>{{0, "Dev\xEF\xBF\xBDice"}}));
  EXPECT_FALSE(fs::exists(in));
  EXPECT_FALSE(fs::exists(*tmp / ("quillow_probe_out_" + std::to_string(process_id()) + "_zz.png")));

  const std::string png = file_contents(copy);
  EXPECT_EQ(png, kProbePng);
  EXPECT_EQ(png.size(), 67u);
  // The real decoder, checking every chunk's CRC, reads one black greyscale pixel.
  auto decoded = Command("ffmpeg")
                     .args({"-v", "error", "-err_detect", "crccheck+explode", "-i", copy.string(), "-f", "rawvideo",
                            "-pix_fmt", "gray", "-"})
                     .output();
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_TRUE(decoded->status.success()) << decoded->stderr_bytes;
  EXPECT_EQ(decoded->stdout_bytes, std::string(1, '\0'));
}

TEST(ProbeGpus, IsEmptyWhenTheEngineCannotStartOrListsNothing) {
  testing::TempFolder work;
  // An engine that cannot start and an empty device list both give an empty result.
  EXPECT_TRUE(probe_gpus(work.path() / "no-such-engine", "a").empty());
  ScopedEnv devices("STANDIN_DEVICES", "");
  EXPECT_TRUE(probe_gpus(kEngine, "a").empty());
}

}  // namespace
}  // namespace quillow
