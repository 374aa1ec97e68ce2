/*
 * Keeps the command entries sorted by key so that lookups are binary searches; a call is allowed
 * only when its key is found and one grant matches both the window glob and the page kind.
 */
#include "shell/acl.h"

#include <algorithm>

#include "shell/glob.h"

namespace quillow::shell {

AclTable::AclTable(std::vector<AclEntry> entries) : entries_(std::move(entries)) {
  // The sort is not stable, so among duplicate keys, which one find returns is unspecified.
  std::ranges::sort(entries_, {}, &AclEntry::key);
}

const AclEntry* AclTable::find(std::string_view key) const {
  auto it = std::ranges::lower_bound(entries_, key, {}, [](const AclEntry& e) { return std::string_view(e.key); });
  return (it != entries_.end() && it->key == key) ? &*it : nullptr;
}

bool AclTable::allows(std::string_view key, std::string_view window_label, bool page_is_local) const {
  const AclEntry* entry = find(key);
  if (!entry) return false;
  return std::ranges::any_of(entry->grants, [&](const AclGrant& g) {
    return (page_is_local || !g.local_pages_only) && glob_match(g.window_pattern, window_label);
  });
}

std::string acl_rejection_text(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

}  // namespace quillow::shell
