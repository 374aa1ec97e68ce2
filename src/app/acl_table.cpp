/*
 * Builds the permission table handed to the shell from the constant lists below. Each command in
 * kAllowed becomes one entry keyed "plugin:<module>|<command>", granted to the window "main" with
 * the grant's flag set to true. Keys that also appear in kGrantedTwice get a second, identical
 * grant. The table is rebuilt on every call, and its entries follow the order of the lists.
 */
#include "app/acl_table.h"

#include <initializer_list>
#include <string_view>

namespace quillow {
namespace {

// One module and the command names it allows; kAllowed lists modules and commands in the order the
// table's entries take.
struct ModuleGrants {
  std::string_view module;
  std::initializer_list<std::string_view> commands;
};

// Every command that the granted permission sets cover, module by module.
const ModuleGrants kAllowed[] = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
      "version", "shell_version"}},
    {"dialog", {"message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
      "text"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
      "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
      "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
      "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
      "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
};

// The capability grants these once more on top of the default sets; the resolved table keeps
// both identical grants.
constexpr std::string_view kGrantedTwice[] = {
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen",
    "plugin:event|unlisten", "plugin:dialog|open", "plugin:dialog|save",
};

}  // namespace

shell::AclTable resolved_acl_table() {
  // A single grant value that is copied into every entry.
  const shell::AclGrant grant{"main", true};
  std::vector<shell::AclEntry> entries;
  for (const ModuleGrants& m : kAllowed) {
    for (std::string_view command : m.commands) {
      shell::AclEntry e;
      // For example, module "dialog" and command "open" give the key "plugin:dialog|open".
      e.key = "plugin:" + std::string(m.module) + "|" + std::string(command);
      e.grants.push_back(grant);
      // Each key is scanned against all six twice-granted keys. "plugin:dialog|open" ends with two
      // grants, while "plugin:dialog|message" keeps one.
      for (std::string_view twice : kGrantedTwice)
        if (twice == e.key) e.grants.push_back(grant);
      entries.push_back(std::move(e));
    }
  }
  // The entries are moved into the table, so the vector is not copied.
  return shell::AclTable(std::move(entries));
}

}  // namespace quillow
