/*
 * Tests the frame and media helpers. These cover counting and listing PNG entries, eight-digit
 * frame names, renumbering frames by the byte order of their names, multiplying frame-rate text,
 * splitting a probe output line, and strict number parsing. They also cover locale-free fixed
 * formatting, plus width and filter probes that run the ffmpeg and ffprobe found under /usr/bin.
 */
#include "upscale/frame_tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/file_text.h"
#include "support/temp_folder.h"

namespace quillow {
namespace {
namespace fs = std::filesystem;
using testing::TempFolder;
using testing::file_contents;
using testing::put_file;

// Every entry of the folder with its content (folders as "<dir>").
std::map<std::string, std::string> folder_contents(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    // Folders are marked "<dir>" instead of being read, so a renumbering that leaves a folder
    // behind still shows up in the comparison.
    out[e.path().filename().string()] = e.is_directory() ? "<dir>" : file_contents(e.path());
  }
  return out;
}

TEST(CountPngs, CountsOnlyExactPngExtensionsOfTheFolderItself) {
  TempFolder t;
  // Only a.png has the exact extension ".png". std::filesystem gives ".png" no extension,
  // "frame.png." the extension ".", and "b.PNG" differs in case.
  for (const char* name : {"a.png", "b.PNG", ".png", "c.png.tmp", "png", "frame.png."}) put_file(t.path() / name, "x");
  fs::create_directory(t.path() / "d.png");
  put_file(t.path() / "d.png" / "inner.png", "x");  // sub-folders are not looked into
  EXPECT_EQ(count_pngs(t.path()), 2u);                 // a.png and the folder d.png
  // A missing folder and a regular file both answer 0 instead of throwing.
  EXPECT_EQ(count_pngs(t.path() / "missing"), 0u);
  EXPECT_EQ(count_pngs(t.path() / "a.png"), 0u);  // not a folder
}

TEST(PngPaths, GivesFullPathsOfPngEntries) {
  TempFolder t;
  put_file(t.path() / "x.png", "x");
  put_file(t.path() / "y.txt", "y");
  // png_paths filters the given directory_iterator, so y.txt is left out.
  const auto paths = png_paths(fs::directory_iterator(t.path()));
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0], t.path() / "x.png");
}

TEST(FrameName, PadsToEightDigitsAndWritesLongerNumbersInFull) {
  EXPECT_EQ(frame_name(1), "frame_00000001.png");
  EXPECT_EQ(frame_name(123456789), "frame_123456789.png");
}

struct RenumberCase {
  const char* what;
  std::vector<std::string> names;     // each file holds its own original name
  std::vector<std::string> expected;  // original names in the order frame_00000001.png onward
};

TEST(RenumberFrames, NumbersFromOneWithoutGapsAndKeepsEveryImage) {
  // Renumbering sorts by the bytes of the names: "Z.png" (0x5A) comes before "frame_" (0x66), and
  // "frame_10" before "frame_9" because '1' < '9'. In the case numbered from 0, each target name
  // is also a source name, so the renames must not overwrite a frame that is still to be moved.
  const RenumberCase cases[] = {
      {"already in order",
       {"frame_00000001.png", "frame_00000002.png", "frame_00000003.png", "frame_00000004.png", "frame_00000005.png"},
       {"frame_00000001.png", "frame_00000002.png", "frame_00000003.png", "frame_00000004.png", "frame_00000005.png"}},
      {"gaps",
       {"frame_00000002.png", "frame_00000003.png", "frame_00000007.png"},
       {"frame_00000002.png", "frame_00000003.png", "frame_00000007.png"}},
      {"numbered from 0",
       {"frame_00000000.png", "frame_00000001.png", "frame_00000002.png", "frame_00000003.png"},
       {"frame_00000000.png", "frame_00000001.png", "frame_00000002.png", "frame_00000003.png"}},
      {"a stray PNG that sorts first",
       {"a.png", "frame_00000001.png", "frame_00000002.png"},
       {"a.png", "frame_00000001.png", "frame_00000002.png"}},
      {"byte order, not numeric order",
       {"frame_9.png", "frame_10.png", "Z.png"},
       {"Z.png", "frame_10.png", "frame_9.png"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder t;
    for (const auto& n : c.names) put_file(t.path() / n, n);
    // A non-PNG file must be neither counted nor renamed.
    put_file(t.path() / "notes.txt", "kept");

    EXPECT_EQ(renumber_frames(t.path()), c.names.size());

    std::map<std::string, std::string> want{{"notes.txt", "kept"}};
    // The i-th name in expected must end up as frame_name(i + 1), holding that file's original
    // content.
    for (std::size_t i = 0; i < c.expected.size(); ++i) want[frame_name(i + 1)] = c.expected[i];
    EXPECT_EQ(folder_contents(t.path()), want);
  }
}

TEST(RenumberFrames, AnswersZeroWithoutFrames) {
  TempFolder empty;
  put_file(empty.path() / "x.txt", "x");
  EXPECT_EQ(renumber_frames(empty.path()), 0u);
  // A missing folder answers 0 as well.
  EXPECT_EQ(renumber_frames(empty.path() / "missing"), 0u);
}

TEST(MultiplyFps, MultipliesFractionsAndDecimals) {
  struct Case {
    const char* fps;
    std::uint8_t factor;
    const char* want;
  };
  // Only a plain unsigned numerator is multiplied, and the denominator text is copied. A negative
  // or missing numerator, non-number text, non-finite values, and a factor of 0 or 1 leave the
  // text as it was. Decimals, including negative ones, are multiplied. 9223372036854775807 x2 =
  // 18446744073709551614 still fits in 64 bits, while 9223372036854775808 x2 = 2^64 does not, so
  // that text stays.
  const Case cases[] = {
      {"30000/1001", 2, "60000/1001"},
      {"30/1", 4, "120/1"},
      {" 24 / 1 ", 2, "48/1"},
      {"+30/1", 2, "60/1"},
      {"30/", 2, "60/"},
      {"30/x", 2, "60/x"},  // the denominator is copied, not read
      {"29.97", 2, "59.94"},
      {"25", 4, "100"},
      {"1e3", 2, "2000"},
      {"-2.5", 2, "-5"},
      {"inf", 2, "inf"},
      {"NaN", 2, "NaN"},
      {"-30/1", 2, "-30/1"},
      {"/1", 2, "/1"},
      {"abc", 2, "abc"},
      {"", 2, ""},
      {"30000/1001", 1, "30000/1001"},
      {"30000/1001", 0, "30000/1001"},
      {"9223372036854775807/1", 2, "18446744073709551614/1"},
      // A product beyond 64 bits would wrap into a wrong rate: the text stays as it was.
      {"9223372036854775808/1", 2, "9223372036854775808/1"},
      {"18446744073709551615/1001", 4, "18446744073709551615/1001"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(multiply_fps(c.fps, c.factor), c.want) << c.fps << " x" << int(c.factor);
  }
}

TEST(ProbeLineFields, TheFieldsOfTheFirstLineTrimmed) {
  // A stream's rate and its average; a turned video adds a field for its side data.
  EXPECT_EQ(probe_line_fields("90000/1, 8100000/267383\n"), (std::vector<std::string>{"90000/1", "8100000/267383"}));
  EXPECT_EQ(probe_line_fields("25/1,25/1,\n\n"), (std::vector<std::string>{"25/1", "25/1", ""}));
  EXPECT_EQ(probe_line_fields(""), (std::vector<std::string>{""}));
}

TEST(NumberTexts, ReadUnsignedAndFloatingPointLikeTheToolsPrintThem) {
  EXPECT_EQ(parse_u32("+640"), 640u);
  EXPECT_EQ(parse_u32("4294967295"), 4294967295u);
  // A leading '+' is accepted. A leading blank, '-', a fraction, hex, and 4294967296 (2^32) are
  // all rejected.
  for (const char* bad : {"", "+", "-1", "4294967296", "1.5", "N/A", " 1", "0x10"}) {
    EXPECT_FALSE(parse_u32(bad).has_value()) << bad;
  }
  const std::pair<const char*, double> good[] = {
      {"1.", 1.0}, {".5", 0.5}, {"+2e3", 2000.0}, {"-1E-2", -0.01}, {"007", 7.0}, {"1e400", HUGE_VAL}, {"1e-400", 0.0}};
  for (const auto& [text, value] : good) {
    ASSERT_TRUE(parse_float(text).has_value()) << text;
    EXPECT_EQ(*parse_float(text), value) << text;
  }
  EXPECT_TRUE(std::isinf(*parse_float("-Infinity")));
  EXPECT_TRUE(std::isnan(*parse_float("nAn")));
  // The parser rejects a NaN payload, a hex float, a trailing blank, a partial "infinity" and a
  // decimal comma.
  for (const char* bad : {"", ".", "e5", "1e", "1e+", "+-1", "nan(1)", "0x1p3", "1 ", "infinit", "1,5"}) {
    EXPECT_FALSE(parse_float(bad).has_value()) << bad;
  }
}

TEST(FixedText, RoundsTiesToEvenWithoutLocale) {
  // Ties go to even: 2.5 gives 2, 3.5 gives 4, 12.5 gives 12. A negative value that rounds to zero
  // keeps its sign. 240.4f widens to a double just under 240.4, and it still prints 240.
  const std::pair<double, const char*> whole[] = {{0.4, "0"}, {2.5, "2"}, {3.5, "4"}, {12.5, "12"},
                                                   {-0.4, "-0"}, {240.4f, "240"}, {1e20, "100000000000000000000"}};
  for (const auto& [v, want] : whole) EXPECT_EQ(fixed_text(v, 0), want) << v;
  EXPECT_EQ(fixed_text(0.5, 2), "0.50");
  // 0.125 is an exact binary tie, so it rounds to the even digit, 0.12.
  EXPECT_EQ(fixed_text(0.125, 2), "0.12");
  EXPECT_EQ(fixed_text(NAN, 0), "NaN");
  // Non-finite values are written as "NaN" and "-inf", not through printf.
  EXPECT_EQ(fixed_text(-HUGE_VAL, 0), "-inf");
}

// The fixture needs ffmpeg and ffprobe installed at these fixed paths.
class ProbeTools : public ::testing::Test {
 protected:
  const fs::path ffmpeg = "/usr/bin/ffmpeg";
  const fs::path ffprobe = "/usr/bin/ffprobe";
  TempFolder t;
};

TEST_F(ProbeTools, ProbeWidthReadsTheFirstVideoStream) {
  const fs::path png = t.path() / "wide.png";
  // The lavfi colour source writes a one-frame red PNG that is 2000 pixels wide and 2 high.
  auto made = Command(ffmpeg)
                  .args({"-v", "error", "-f", "lavfi", "-i", "color=c=red:s=2000x2", "-frames:v", "1", png.string()})
                  .output();
  ASSERT_TRUE(made && made->status.success());
  EXPECT_EQ(probe_width(ffprobe, png), 2000u);

  put_file(t.path() / "text.png", "not an image");
  EXPECT_EQ(probe_width(ffprobe, t.path() / "text.png"), 0u);  // ffprobe prints nothing
  // An unreadable image and a missing ffprobe both answer 0.
  EXPECT_EQ(probe_width(t.path() / "no-ffprobe", png), 0u);
}

TEST_F(ProbeTools, FfmpegHasFilterMatchesTheNameColumnExactly) {
  EXPECT_TRUE(ffmpeg_has_filter(ffmpeg, "vidstabdetect"));
  EXPECT_TRUE(ffmpeg_has_filter(ffmpeg, "deshake"));
  // Matching is exact and case-sensitive. A prefix such as "vidstab" or text like "V->V" does not
  // count as a name.
  for (const char* not_a_name : {"VidStabDetect", "vidstab", "V->V"}) {
    EXPECT_FALSE(ffmpeg_has_filter(ffmpeg, not_a_name)) << not_a_name;
  }
  // An ffmpeg that cannot be started means no filter.
  EXPECT_FALSE(ffmpeg_has_filter(t.path() / "no-ffmpeg", "deshake"));
}

}  // namespace
}  // namespace quillow
