/*
 * Exercises the completeness checks for PNG files, MP4 files and numbered frame folders by writing
 * byte strings into a temporary folder and reading the verdict. Small builders produce big-endian
 * 32-bit lengths, MP4 boxes with a chosen payload and a minimal PNG, which the cases then cut,
 * extend or corrupt. A PNG counts as whole only when it ends exactly with its end chunk. An MP4
 * counts as whole when its boxes cover the file and include the index box. The frame check reports
 * missing and truncated frames by count and first name.
 */
#include "upscale/media_checks.h"

#include <gtest/gtest.h>

#include <string>

#include "support/file_text.h"
#include "support/temp_folder.h"

namespace quillow {
namespace {
using testing::put_file;
using testing::TempFolder;

// Most significant byte first: be32(13) gives the bytes 0,0,0,13, the length layout both PNG
// chunks and MP4 boxes use.
std::string be32(std::uint32_t v) {
  return {char(v >> 24), char((v >> 16) & 0xff), char((v >> 8) & 0xff), char(v & 0xff)};
}

// The size field counts its own 8 header bytes (4 for the length, 4 for the type), so box("ftyp",
// 24) is 32 bytes long and declares 32.
std::string box(std::string_view type, std::size_t payload) {
  return be32(std::uint32_t(8 + payload)) + std::string(type) + std::string(payload, 'x');
}

// A PNG as an encoder writes it: signature, header, one data chunk, end (CRCs are not read).
std::string png() {
  std::string s = "\x89PNG\r\n\x1a\n";
  s += be32(13) + "IHDR" + std::string(13, '\1') + "crc!";
  s += be32(5) + "IDAT" + "data!" + "crc!";
  // The explicit length of 12 is needed because the literal starts with NUL bytes, which would
  // otherwise end the string at once.
  s += std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  return s;
}

TEST(MediaChecks, APngIsWholeOnlyWhenWrittenToItsEnd) {
  TempFolder dir;
  const std::string whole = png();
  const std::pair<std::string, bool> cases[] = {
      {whole, true},
      {whole + "trailing", false},
      {whole.substr(0, whole.size() - 1), false},  // cut inside the end chunk
      {whole.substr(0, 40), false},
      {"", false},
      {"GIF89a" + whole.substr(6), false},
  };
  for (const auto& [bytes, want] : cases) {
    put_file(dir.path() / "f.png", bytes);
    EXPECT_EQ(png_is_whole(dir.path() / "f.png"), want) << bytes.size();
  }
  // A missing path and a folder both read as not whole rather than raising an error.
  EXPECT_FALSE(png_is_whole(dir.path() / "missing.png"));
  EXPECT_FALSE(png_is_whole(dir.path()));
}

TEST(MediaChecks, AnMp4IsWholeWhenItsBoxesFillItAndItHasItsIndex) {
  TempFolder dir;
  const std::string ftyp = box("ftyp", 24), mdat = box("mdat", 1000), moov = box("moov", 300);
  // A size field of 1 means a 64-bit size follows the type; the 8 bytes give 0x3f8 = 1016, the 16
  // header bytes plus the 1000 payload bytes.
  const std::string large_mdat = be32(1) + "mdat" + std::string("\0\0\0\0\0\0\x03\xf8", 8) + std::string(1000, 'x');
  // A size of 0 marks a box that runs to the end of the file. A declared size of 4 is smaller than
  // the 8-byte header and must be refused.
  const std::pair<std::string, bool> cases[] = {
      {ftyp + box("free", 0) + mdat + moov, true},
      {ftyp + large_mdat + moov, true},
      {ftyp + moov + be32(0) + "mdat" + std::string(50, 'x'), true},  // the last box runs to the end
      {ftyp + mdat, false},                                            // the index was never written
      {ftyp + mdat + moov.substr(0, 200), false},                      // cut inside the index
      {ftyp + mdat + moov.substr(0, 4), false},
      {mdat + moov, false},
      {ftyp + be32(4) + "mdat" + moov, false},
      {"", false},
  };
  for (const auto& [bytes, want] : cases) {
    put_file(dir.path() / "f.mp4", bytes);
    EXPECT_EQ(mp4_is_whole(dir.path() / "f.mp4"), want) << bytes.size();
  }
  EXPECT_FALSE(mp4_is_whole(dir.path() / "missing.mp4"));
}

TEST(MediaChecks, AFrameFolderShortfallNamesWhatIsMissingAndWhatIsCut) {
  TempFolder dir;
  // With an empty folder all three expected frames are missing, and the first missing name is
  // numbered from 1 with eight digits.
  EXPECT_EQ(frames_shortfall(dir.path(), 3), "缺少 3/3 帧(首个 frame_00000001.png)");
  for (const char* name : {"frame_00000001.png", "frame_00000002.png", "frame_00000004.png"})
    put_file(dir.path() / name, png());
  // Frames 1 and 2 are present and whole; frame 4 lies beyond the expected count and is not
  // reported.
  EXPECT_EQ(frames_shortfall(dir.path(), 2), "");
  put_file(dir.path() / "frame_00000005.png", "");
  put_file(dir.path() / "frame_00000007.png", png().substr(0, 30));
  // Of 8 expected frames, 3, 6 and 8 are absent (three missing), while 5 is empty and 7 is cut off
  // after 30 bytes (two incomplete); frames 1, 2 and 4 are whole.
  EXPECT_EQ(frames_shortfall(dir.path(), 8),
            "缺少 3/8 帧(首个 frame_00000003.png); 2 帧不完整(首个 frame_00000005.png)");
}

}  // namespace
}  // namespace quillow
