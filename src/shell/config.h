#pragma once
// The application's fixed configuration record, handed to the shell once at start-up.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/acl.h"
#include "shell/asset_table.h"

namespace quillow::shell {

struct SemanticVersion {
  unsigned major = 0, minor = 0, patch = 0;
  std::string pre_release, build;
};

struct Identity {
  std::string product_name;
  std::string version;
  SemanticVersion semver;
  std::string identifier;
};

struct PackageInfo {
  std::string name, version, description, short_name;
};

struct WindowConfig {
  std::string label;
  std::string page;  // an embedded asset, loaded through the embedded-asset scheme
  std::string title;
  int width = 800, height = 600;  // inner size, logical pixels
  std::optional<int> min_width, min_height;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, visible = true, focus = true;
  bool fullscreen = false, maximized = false, always_on_top = false, centered = false;
  bool file_drop = true;
};

// Glob patterns on a file's absolute path: readable when one allow pattern matches and no
// deny pattern does.
struct LocalFileScope {
  std::vector<std::string> allow, deny;
  bool allows(const std::filesystem::path& absolute_path) const;
};

struct SecurityConfig {
  std::optional<std::string> content_security_policy;  // none: nothing is sent or written
  bool local_files = true;
  LocalFileScope local_file_scope;
};

struct WindowIcon {
  int width = 0, height = 0;
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes, top row first
};

struct AppContext {
  Identity identity;
  PackageInfo package;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  bool global_api = true;  // the start scripts define window.__SHELL__
  const AssetTable* assets = nullptr;
  WindowIcon icon;
  AclTable acl;
};

}  // namespace quillow::shell
