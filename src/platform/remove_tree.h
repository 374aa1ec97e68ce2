#pragma once
// Removal of a folder with everything in it, while others may remove or rename in it too.
#include <filesystem>

namespace quillow {

// Removes `path` (a folder with all it holds, or a file; a symbolic link itself, never what it
// leads to). An entry that vanishes meanwhile is gone, not an error, and a folder that gains
// entries while it is emptied is emptied again, so that a tree that another thread removes at
// the same time, or renames in, goes all the same. True once nothing is left at `path`; false
// when an entry cannot be removed (or entries keep coming for as long as it tries).
bool remove_tree(const std::filesystem::path& path) noexcept;

}  // namespace quillow
