/*
 * Checks whether files a tool wrote are complete by reading only their start, their end or their
 * box headers. A PNG must open with the signature and the header chunk and close with the end
 * chunk. An MP4 must be a chain of boxes that fills the file exactly, starts with ftyp and holds
 * both moov and mdat. frames_shortfall applies the PNG check to a numbered frame sequence and
 * reports, as user text, how many frames are missing or cut short and the first of each.
 */
#include "upscale/media_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "upscale/frame_tools.h"

namespace quillow {
namespace fs = std::filesystem;
namespace {

constexpr std::array<unsigned char, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// The end chunk: no data, its type, and the CRC of its type.
constexpr std::array<unsigned char, 12> kPngEnd{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};

// Owns a read-only descriptor; a failed open leaves fd_ negative, and size() then reports none, so
// the checks stop before reading.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  // The size of a regular file; none for anything else.
  std::optional<std::uint64_t> size() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
  }

  // Exactly `count` bytes at `offset`, or false.
  bool read_at(std::uint64_t offset, void* out, std::size_t count) const {
    auto* bytes = static_cast<unsigned char*>(out);
    while (count > 0) {
      // pread leaves the descriptor's position alone; a short read goes on from where it stopped,
      // EINTR retries, and 0 (end of file) or any other error fails the whole read.
      const ssize_t n = ::pread(fd_, bytes, count, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes += n;
      count -= static_cast<std::size_t>(n);
      offset += static_cast<std::uint64_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

// Reads `count` bytes as one unsigned big-endian number; up to 8 bytes fit the result, e.g. 00 00
// 00 0d gives 13.
std::uint64_t big_endian(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

bool png_is_whole(const fs::path& path) {
  const ReadOnlyFile file(path);
  const auto size = file.size();
  // Signature, the 13-byte header chunk, and the end chunk at the least.
  if (!size || *size < 8 + 25 + 12) return false;
  // head takes the signature, then the header chunk's 4-byte length and 4-byte type; tail takes
  // the last 12 bytes, where the end chunk must sit.
  unsigned char head[16];
  unsigned char tail[12];
  if (!file.read_at(0, head, sizeof head) || !file.read_at(*size - sizeof tail, tail, sizeof tail)) return false;
  return std::memcmp(head, kPngSignature.data(), 8) == 0 && big_endian(head + 8, 4) == 13 &&
         std::memcmp(head + 12, "IHDR", 4) == 0 && std::memcmp(tail, kPngEnd.data(), sizeof tail) == 0;
}

bool mp4_is_whole(const fs::path& path) {
  const ReadOnlyFile file(path);
  const auto size = file.size();
  if (!size) return false;
  bool first = true, has_index = false, has_media = false;
  std::uint64_t offset = 0;
  // A box's size includes its own header, so adding it steps to the next box; since no box may run
  // past the file, the walk ends exactly at its end.
  while (offset < *size) {
    unsigned char header[16];
    // Fewer than 8 bytes left cannot hold a box header, so stray trailing bytes fail the check.
    if (*size - offset < 8 || !file.read_at(offset, header, 8)) return false;
    std::uint64_t box = big_endian(header, 4);
    const std::string_view type(reinterpret_cast<const char*>(header + 4), 4);
    if (box == 1) {  // the size follows as 64 bits
      if (*size - offset < 16 || !file.read_at(offset + 8, header + 8, 8)) return false;
      box = big_endian(header + 8, 8);
      // A size too small to cover its own header would also stop the offset from advancing.
      if (box < 16) return false;
    } else if (box == 0) {  // the box runs to the end of the file
      box = *size - offset;
    } else if (box < 8) {
      return false;
    }
    if (box > *size - offset) return false;  // cut short
    if (first && type != "ftyp") return false;
    first = false;
    has_index = has_index || type == "moov";
    has_media = has_media || type == "mdat";
    offset += box;
  }
  return has_index && has_media;
}

std::string frames_shortfall(const fs::path& folder, std::uint64_t expected) {
  std::uint64_t missing = 0, broken = 0;
  std::string first_missing, first_broken;
  // An error from exists counts the frame as missing.
  for (std::uint64_t n = 1; n <= expected; ++n) {
    const std::string name = frame_name(n);
    std::error_code ec;
    if (!fs::exists(folder / name, ec)) {
      // The count is tested before it grows, so only the first name is kept.
      if (missing++ == 0) first_missing = name;
    } else if (!png_is_whole(folder / name)) {
      if (broken++ == 0) first_broken = name;
    }
  }
  std::string text;
  if (missing > 0)
    text += "缺少 " + std::to_string(missing) + "/" + std::to_string(expected) + " 帧(首个 " + first_missing + ")";
  if (broken > 0) {
    if (!text.empty()) text += "; ";
    text += std::to_string(broken) + " 帧不完整(首个 " + first_broken + ")";
  }
  // Empty means every expected frame is present and whole; with none expected it is empty.
  return text;
}

}  // namespace quillow
