#include "platform/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/os_error.h"

namespace quillow {
namespace fs = std::filesystem;
namespace {

fs::path system_temp_dir() {
  const char* t = std::getenv("TMPDIR");
  if (t && *t && t[0] == '/') return t;
  return "/tmp";
}

// A folder that is ours alone: a real folder (not a link), owned by us, with no access for
// group or others.
bool is_private_folder(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::mutex g_temp_mu;
fs::path g_fallback;  // a folder made by mkdtemp when the usual name was taken by someone else

}  // namespace

Result<fs::path> temp_dir() {
  std::lock_guard lock(g_temp_mu);
  if (!g_fallback.empty() && is_private_folder(g_fallback)) return g_fallback;
  const fs::path base = system_temp_dir();
  const fs::path dir = base / ("quillow-" + std::to_string(::geteuid()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(last_os_error_text());
  if (is_private_folder(dir)) return dir;
  // The name exists but is not ours, or not private: use a fresh unpredictable folder.
  std::string templ = (base / ("quillow-" + std::to_string(::geteuid()) + "-XXXXXX")).string();
  if (::mkdtemp(templ.data()) == nullptr) return fail(last_os_error_text());
  g_fallback = templ;
  return g_fallback;
}

std::optional<fs::path> default_app_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return fs::path(xdg) / kAppIdentifier;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return fs::path(home) / ".local" / "share" / kAppIdentifier;
  return std::nullopt;
}

std::optional<fs::path> executable_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace quillow
