/*
 * Locates the models folder, turns catalogue values into relative paths that stay inside it, and
 * checks files on disk against catalogue entries. is_cached joins each file's checked relative
 * path to models_root and hands it to matches_catalogue, which hashes the file with sha256_file
 * when a hash is listed and otherwise compares sizes.
 */
#include "models/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cctype>
#include <memory>
#include <system_error>
#include <vector>

namespace quillow {
namespace fs = std::filesystem;

namespace {

// Model files run to hundreds of megabytes: they are hashed in pieces of this size rather than
// read into memory whole.
constexpr std::size_t kHashChunk = 1u << 20;

// Closes the descriptor on every return path of sha256_file; a failed open (negative) is not
// closed.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

struct DigestFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

fs::path models_root(const AppHandle& app) {
  return app.app_data_dir().value_or(fs::path(".")) / "models";
}

std::optional<fs::path> catalogue_path(std::string_view value) {
  // A leading "/" or "\" would make the join drop the models folder.
  if (value.empty() || is_separator(value.front())) return std::nullopt;                // root
  if (value.find('\0') != std::string_view::npos) return std::nullopt;                  // cut short by the OS
  // "C:" is refused on every platform, not only where it names a drive.
  if (value.size() >= 2 && std::isalpha(static_cast<unsigned char>(value[0])) && value[1] == ':') {
    return std::nullopt;  // a drive
  }
  fs::path relative;
  std::size_t start = 0;
  // Each pass takes one part up to the next separator: "a//b/" yields "a", "", "b", "", and the
  // empty parts are skipped, giving "a/b".
  while (start <= value.size()) {
    std::size_t end = start;
    while (end < value.size() && !is_separator(value[end])) ++end;
    const std::string_view part = value.substr(start, end - start);
    // ".." is refused anywhere, even in "a/../b", which would stay inside.
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") relative /= fs::path(std::string(part));
    start = end + 1;
  }
  if (relative.empty()) return std::nullopt;  // it would name the models folder itself
  return relative;
}

std::optional<std::string> sha256_file(const fs::path& path) {
  const FdCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::nullopt;
  ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;

  std::vector<unsigned char> buffer(kHashChunk);
  for (;;) {
    const ssize_t got = ::read(file.fd, buffer.data(), buffer.size());
    if (got < 0) {
      // A read interrupted by a signal is retried.
      if (errno == EINTR) continue;
      return std::nullopt;  // a folder, no access, an I/O error
    }
    if (got == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(got)) != 1) return std::nullopt;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return std::nullopt;

  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // The high nibble comes first: byte 0x3c gives "3c", so a listed hash matches only in lower
    // case.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

bool matches_catalogue(const fs::path& path, const ModelFile& file) {
  // An unreadable file gives none, which equals no hash string.
  if (!file.sha256.empty()) return sha256_file(path) == file.sha256;
  // A size of zero counts as not given.
  if (file.size == 0) return true;
  std::error_code ec;
  const auto length = fs::file_size(path, ec);
  return !ec && length == file.size;
}

bool is_cached(const AppHandle& app, const std::vector<ModelFile>& files) {
  const fs::path root = models_root(app);
  for (const ModelFile& f : files) {
    const auto relative = catalogue_path(f.file);
    if (!relative) return false;
    const fs::path target = root / *relative;
    std::error_code ec;
    // A status error counts as absent.
    if (!fs::exists(fs::status(target, ec))) return false;
    if (!matches_catalogue(target, f)) return false;
  }
  return true;
}

}  // namespace quillow
