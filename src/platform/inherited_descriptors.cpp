#include "platform/inherited_descriptors.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace quillow {
namespace {

constexpr int kFirstAboveStandard = 3;

// Close-on-exec is the only descriptor flag there is.
void mark_close_on_exec(int fd) noexcept { ::fcntl(fd, F_SETFD, FD_CLOEXEC); }

// A descriptor number from its /proc/self/fd entry name; -1 for "." and "..".
int descriptor_number(const char* name) noexcept {
  if (*name == '\0') return -1;
  long n = 0;
  for (const char* c = name; *c; ++c) {
    if (*c < '0' || *c > '9' || n > 100000000) return -1;
    n = n * 10 + (*c - '0');
  }
  return static_cast<int>(n);
}

// The kernel's record of one directory entry, as getdents64 fills it.
struct DirectoryEntry {
  std::uint64_t inode;
  std::int64_t next_offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

}  // namespace

namespace detail {

bool mark_range_close_on_exec() noexcept {
  // Linux 5.11 and later.
  return ::syscall(SYS_close_range, kFirstAboveStandard, ~0U, CLOSE_RANGE_CLOEXEC) == 0;
}

bool mark_listed_close_on_exec() noexcept {
  const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  // Marking changes no entry of the listing, as closing would while it is read.
  alignas(DirectoryEntry) char buffer[4096];
  bool listed = true;
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) listed = false;
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const DirectoryEntry*>(buffer + at);
      const int fd = descriptor_number(entry->name);
      if (fd >= kFirstAboveStandard && fd != dir) mark_close_on_exec(fd);
      at += entry->length;
    }
  }
  ::close(dir);
  return listed;
}

void mark_each_below_limit_close_on_exec(int fd_limit) noexcept {
  for (int fd = kFirstAboveStandard; fd < fd_limit; ++fd) mark_close_on_exec(fd);
}

}  // namespace detail

void keep_only_standard_streams_across_exec(int fd_limit) noexcept {
  if (detail::mark_range_close_on_exec()) return;
  if (detail::mark_listed_close_on_exec()) return;
  detail::mark_each_below_limit_close_on_exec(fd_limit);
}

}  // namespace quillow
