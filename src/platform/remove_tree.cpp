#include "platform/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillow {
namespace {

// How often a folder is emptied again when entries keep appearing in it: only a tool that
// outlives the program's end makes new entries; a job's renames run out long before.
constexpr int kEmptyingPasses = 64;

bool remove_entry(int parent, const char* name);

// Removes what the folder open at `fd` holds; closes `fd`.
void empty_folder(int fd) {
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    // A failure shows when the folder itself cannot be removed.
    remove_entry(::dirfd(listing), entry->d_name);
  }
  ::closedir(listing);
}

bool remove_entry(int parent, const char* name) {
  for (int pass = 0; pass < kEmptyingPasses; ++pass) {
    if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return true;
    // Folders refuse unlink with EISDIR (Linux) or EPERM (POSIX).
    if (errno != EISDIR && errno != EPERM) return false;
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return true;
      if (errno == ENOTDIR) continue;  // a file after all: it took the folder's place meanwhile
      return false;
    }
    empty_folder(fd);
    if (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
    if (errno != ENOTEMPTY && errno != EEXIST) return false;
  }
  return false;
}

}  // namespace

bool remove_tree(const std::filesystem::path& path) noexcept { return remove_entry(AT_FDCWD, path.c_str()); }

}  // namespace quillow
