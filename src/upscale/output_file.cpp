#include "upscale/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <utility>

#include "core/text.h"
#include "platform/end_register.h"

namespace quillow {
namespace fs = std::filesystem;
namespace {

// As many links as the system itself follows before it gives up with ELOOP.
constexpr int kMaxLinkHops = 40;
constexpr int kNameAttempts = 16;

std::error_code last_error() { return {errno, std::system_category()}; }

// The file that writing to `path` reaches: the end of its chain of symbolic links.
std::expected<fs::path, std::error_code> link_destination(fs::path path) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    std::error_code ec;
    if (!fs::is_symlink(path, ec)) return path;
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) return std::unexpected(ec);
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

// What follows the name's last dot, the dot included: the part by which ffmpeg picks a format.
std::string extension_of(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(dot);
}

std::string random_hex() {
  std::random_device device;
  const std::uint64_t value = (std::uint64_t{device()} << 32) ^ device();
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(value));
  return buf;
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
  if (holds_nul(a) || holds_nul(b)) return false;
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::expected<StagedOutput, std::error_code> StagedOutput::create(const fs::path& output, const fs::path& base) {
  if (holds_nul(output.native())) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  auto destination = link_destination(output.is_absolute() ? output : base / output);
  if (!destination) return std::unexpected(destination.error());
  struct stat earlier {};
  const bool replaces = ::stat(destination->c_str(), &earlier) == 0 && S_ISREG(earlier.st_mode);

  // Created exclusively under a random name, so that no file of the user's is ever taken over,
  // and put on the register in one step with its making, so that the program's end either
  // removes it or keeps it from being made; it never removes a file that it did not make.
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    fs::path staged = destination->parent_path() / (".quillow-" + random_hex() + extension_of(*destination));
    int open_error = ECANCELED;  // unless it is tried
    const int registered = staged_outputs().make_and_add(staged, [&] {
      const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      open_error = fd < 0 ? errno : 0;
      if (fd < 0) return false;
      // Written in place, the earlier file would have kept its permissions.
      if (replaces) ::fchmod(fd, earlier.st_mode & 0777);
      ::close(fd);
      return true;
    });
    if (registered >= 0) return StagedOutput(std::move(*destination), std::move(staged), registered);
    if (open_error == EEXIST) continue;
    if (open_error == ECANCELED) return std::unexpected(std::make_error_code(std::errc::operation_canceled));
    return std::unexpected(std::error_code(open_error, std::system_category()));
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

StagedOutput::StagedOutput(StagedOutput&& other) noexcept
    : destination_(std::move(other.destination_)),
      staged_(std::exchange(other.staged_, {})),
      registered_(std::exchange(other.registered_, -1)) {}

// Unlinked before its entry goes: in the other order, a process ended in between would leave it.
StagedOutput::~StagedOutput() {
  if (!staged_.empty()) ::unlink(staged_.c_str());
  staged_outputs().drop(registered_);
}

std::error_code StagedOutput::commit() {
  if (::rename(staged_.c_str(), destination_.c_str()) != 0) return last_error();
  staged_.clear();
  staged_outputs().drop(std::exchange(registered_, -1));
  return {};
}

}  // namespace quillow
