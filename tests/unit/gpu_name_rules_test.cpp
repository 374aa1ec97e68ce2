#include "gpu/name_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gpu/unicode_upper.h"

namespace quillow {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Names = std::vector<std::string>;

TEST(UnicodeUpper, UsesTheFullMappingAcrossAllEncodedLengths) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"geforce rtx", "GEFORCE RTX"},
      {"straße", "STRASSE"},                      // one character becomes two
      {"\xEF\xAC\x81repro", "FIREPRO"},           // the ligature fi
      {"\xCE\x90", "\xCE\x99\xCC\x88\xCC\x81"},   // iota with dialytika and tonos: three
      {"\xC4\xB1ntel", "INTEL"},                  // dotless i
      {"\xC7\x85", "\xC7\x84"},                   // title case DŽ goes to upper case
      {"\xEA\xAD\xB0", "\xE1\x8E\xA0"},           // Cherokee small a
      {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"},   // Deseret: four bytes each way
      {"\xE2\x84\xAA", "\xE2\x84\xAA"},           // Kelvin sign stays
      {"\xE4\xB8\xAD GPU", "\xE4\xB8\xAD GPU"},   // uncased text unchanged
      {"a\xFF" "b", "A\xEF\xBF\xBD" "B"},         // invalid byte read as U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(to_upper_full(c.in), c.out) << c.in;
}

TEST(OutputLines, TrimsAndDropsEmptyLinesAndTheNameHeader) {
  EXPECT_THAT(output_lines("Name\r\nNVIDIA GeForce RTX 3060\r\n\r\nIntel(R) UHD Graphics 770\r\n"),
              ElementsAre("NVIDIA GeForce RTX 3060", "Intel(R) UHD Graphics 770"));
  // Any ASCII letter case of the header, Unicode White_Space around it, a last line without
  // a line feed; a header with a non-ASCII letter is a name.
  EXPECT_THAT(output_lines("  NAME \t\n\xE3\x80\x80nAmE\xC2\xA0\n\xEF\xBD\x8E" "ame\nLast"),
              ElementsAre("\xEF\xBD\x8E" "ame", "Last"));
  EXPECT_THAT(output_lines(""), IsEmpty());
  EXPECT_THAT(output_lines("Name\r\r\n  \r\r\n"), IsEmpty());
}

TEST(Pick, PrefersTheFirstBrandLineElseTheFirstLine) {
  EXPECT_EQ(pick("Intel(R) UHD Graphics 770\r\nNVIDIA GeForce RTX 3060\r\n"), "NVIDIA GeForce RTX 3060");
  EXPECT_EQ(pick("Intel(R) UHD Graphics 770\nMicrosoft Basic Render Driver\n"), "Intel(R) UHD Graphics 770");
  // The markers are case-sensitive.
  EXPECT_EQ(pick("Name  \r\r\nIntel(R) UHD Graphics 770\nradeon rx 6600\n"), "Intel(R) UHD Graphics 770");
  // Any marker counts, not only the first of the list.
  EXPECT_EQ(pick("Microsoft Basic Render Driver\nIntel(R) Arc(TM) A770 Graphics\n"), "Intel(R) Arc(TM) A770 Graphics");
  EXPECT_EQ(pick("Name\r\n\r\n"), std::nullopt);
  EXPECT_EQ(pick(""), std::nullopt);
}

TEST(IsDiscrete, ClassifiesByMarkersWithExclusionsFirst) {
  struct Case {
    const char* name;
    bool discrete;
  } cases[] = {
      {"NVIDIA GeForce RTX 3060", true},
      {"AMD Radeon RX 6600", true},
      {"Quadro P2000", true},
      {"Intel Arc A770", true},
      {"nvidia tesla t4", true},  // upper-cased before the tests
      {"Intel(R) UHD Graphics 770", false},
      {"Intel(R) Iris(R) Xe Graphics", false},
      {"AMD Radeon(TM) Graphics", false},
      {"Microsoft Basic Render Driver", false},
      {"llvmpipe (LLVM 15.0.7, 256 bits)", false},
      {"Intel(R) Arc(TM) A770 Graphics", false},  // "ARC " needs the blank
      {"NVIDIA RTX with HD Graphics", false},     // an exclusion wins
      {"Generic Display Adapter", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_discrete(c.name), c.discrete) << c.name;
}

TEST(GpuTokens, KeepsAsciiWordsOfTwoOrMoreWithoutNoise) {
  EXPECT_THAT(gpu_tokens("NVIDIA GeForce RTX 3060 Laptop GPU"),
              ElementsAre("NVIDIA", "GEFORCE", "RTX", "3060", "LAPTOP"));
  EXPECT_THAT(gpu_tokens("Intel(R) Arc(TM) A770 Graphics"), ElementsAre("INTEL", "ARC", "TM", "A770"));
  // Upper-casing comes first, so a ligature and sharp s turn into letters; any other
  // non-ASCII character is one separator, whatever its length in bytes.
  EXPECT_THAT(gpu_tokens("AMD \xEF\xAC\x81repro Stra\xC3\x9F" "e"), ElementsAre("AMD", "FIREPRO", "STRASSE"));
  EXPECT_THAT(gpu_tokens("RTX\xE2\x84\xA2" "4090\xC2\xA0video-series x Rtx"), ElementsAre("RTX", "4090", "RTX"));
  EXPECT_THAT(gpu_tokens("  - ( ) "), IsEmpty());
}

TEST(MissingGpus, NeedsTwoSharedTokensCountedOverTheProbedName) {
  struct Case {
    Names adapters, probed, missing;
  } cases[] = {
      {{"AMD Radeon RX 6600"}, {"AMD Radeon(TM) Graphics"}, {}},
      {{"NVIDIA RTX"}, {"RTX RTX"}, {}},  // a repeated probed token counts twice
      {{"NVIDIA GeForce RTX 3060"}, {"NVIDIA Tesla"}, {"NVIDIA GeForce RTX 3060"}},
      {{"RTX RTX"}, {"RTX Quadro"}, {"RTX RTX"}},  // a repeated adapter token does not
      {{"Intel Arc A770", "NVIDIA GeForce RTX 3060", "AMD Radeon RX 6600"},
       {"llvmpipe (LLVM 15.0.6, 256 bits)", "NVIDIA GeForce RTX 3060 Laptop GPU"},
       {"Intel Arc A770", "AMD Radeon RX 6600"}},  // copies, in the adapters' order
      {{"A B C"}, {}, {"A B C"}},
      {{}, {"NVIDIA GeForce RTX 3060"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(missing_gpus(c.adapters, c.probed), c.missing);
}

}  // namespace
}  // namespace quillow
