#pragma once
// The resolved table of module commands that a page may call, checked on every module call.
#include <string>
#include <string_view>
#include <vector>

namespace quillow::shell {

struct AclGrant {
  std::string window_pattern;  // glob on the window's label
  bool local_pages_only = true;
};

struct AclEntry {
  std::string key;  // "plugin:<module>|<command>"
  std::vector<AclGrant> grants;
};

class AclTable {
 public:
  AclTable() = default;
  explicit AclTable(std::vector<AclEntry> entries);

  const std::vector<AclEntry>& entries() const { return entries_; }
  const AclEntry* find(std::string_view key) const;
  // Allowed when the table has the key and one of its grants matches the calling window and
  // the kind of page that calls.
  bool allows(std::string_view key, std::string_view window_label, bool page_is_local) const;

 private:
  std::vector<AclEntry> entries_;  // sorted by key
};

std::string acl_rejection_text(std::string_view key);

}  // namespace quillow::shell
