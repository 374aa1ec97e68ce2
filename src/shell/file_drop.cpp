// Files dropped on a window become the shell://drag-drop event. The page's DOM drag events go
// on as usual (it draws its own drop feedback); the paths come from the drag's uri-list.
#include "shell/file_drop.h"

#include <optional>
#include <string>
#include <utility>

#include "core/json_text.h"
#include "core/text.h"
#include "shell/message_box.h"
#include "shell/path_filter.h"
#include "shell/shell_core.h"

namespace quillow::shell {
namespace {

constexpr const char* kUriList = "text/uri-list";

// Holds a reference on the drag being tracked, so that a later drag cannot reuse its address.
void remember_drag(ShellWindow& w, GdkDragContext* context) {
  if (context) g_object_ref(context);
  if (w.drag) g_object_unref(w.drag);
  w.drag = context;
}

// The usable paths still arrive when some of the drop's paths are refused; a drop with none
// left sends no event, only the message.
void broadcast_drop(ShellWindow& w) {
  w.drop_waiting = false;
  if (w.drag_paths.empty()) return;
  const SortedPaths paths = std::exchange(w.drag_paths, {});
  remember_drag(w, nullptr);
  show_refused_paths(*w.shell, w.window, paths.refused);
  if (!paths.usable.empty()) w.shell->broadcast("shell://drag-drop", drop_payload(paths.usable));
}

// WebKit asks for the drag's data while the pointer moves; keep the paths it names.
void on_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                      gpointer user) {
  auto* w = static_cast<ShellWindow*>(user);
  GdkAtom target = gtk_selection_data_get_target(data);
  char* name = gdk_atom_name(target);
  const bool is_uri_list = name && std::string_view(name) == kUriList;
  g_free(name);
  if (!is_uri_list) return;
  const guchar* bytes = gtk_selection_data_get_data(data);
  const gint length = gtk_selection_data_get_length(data);
  std::string text = bytes && length > 0 ? std::string(reinterpret_cast<const char*>(bytes), length) : "";
  remember_drag(*w, context);
  w->drag_paths = paths_from_uri_list(text.c_str());
  if (w->drop_waiting) broadcast_drop(*w);
}

// Runs before WebKit's own handler and lets it go on (returns FALSE).
gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer user) {
  auto* w = static_cast<ShellWindow*>(user);
  if (w->drag == context && !w->drag_paths.empty()) {
    broadcast_drop(*w);
  } else {
    GdkAtom uri_list = gdk_atom_intern_static_string(kUriList);
    GList* targets = gdk_drag_context_list_targets(context);
    if (g_list_find(targets, uri_list)) {
      w->drop_waiting = true;
      gtk_drag_get_data(widget, context, uri_list, time);
    }
  }
  return FALSE;
}

// The bytes that a URI part's escapes stand for (RFC 3986 2.1), or nothing when an escape is
// malformed.
std::optional<std::string> unescaped(std::string_view part) {
  GBytes* bytes = g_uri_unescape_bytes(part.data(), static_cast<gssize>(part.size()), nullptr, nullptr);
  if (!bytes) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data ? data : "", size);
  g_bytes_unref(bytes);
  return text;
}

// Whether the authority of a file URI (RFC 8089 2) names this machine: none at all,
// "localhost", or this machine's own name.
bool names_this_machine(std::string_view authority) {
  const std::string host = unescaped(authority).value_or(std::string(authority));
  if (host.empty() || equals_ascii_ignoring_case(host, "localhost")) return true;
  char* own = g_ascii_strdown(g_get_host_name(), -1);
  const bool ours = equals_ascii_ignoring_case(host, own);
  g_free(own);
  return ours;
}

enum class UriKind { local, refused, skipped };

// What one dropped URI names: a local path (`path` set), a refusal (`refusal` set), or nothing
// the drop is about (another scheme, or a file URI that GLib cannot read as a path).
struct DroppedUri {
  UriKind kind = UriKind::skipped;
  std::string path;
  Refusal refusal = Refusal::not_utf8;
};

DroppedUri read_dropped_uri(const char* uri) {
  DroppedUri dropped;
  char* scheme = g_uri_parse_scheme(uri);
  const bool is_file = scheme && equals_ascii_ignoring_case(scheme, "file");
  g_free(scheme);
  if (!is_file) return dropped;
  // GLib reads "file://host/x" as the local /x and hands the host aside: a file of another
  // machine must not stand for the local file of the same name.
  const std::string_view rest = std::string_view(uri).substr(5);  // after "file:"
  std::string_view path_part = rest;
  if (rest.starts_with("//")) {
    const std::size_t slash = rest.find('/', 2);
    const std::string_view authority = rest.substr(2, slash == std::string_view::npos ? slash : slash - 2);
    if (!names_this_machine(authority)) {
      dropped.kind = UriKind::refused;
      dropped.refusal = Refusal::other_host;
      return dropped;
    }
    path_part = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  if (char* path = g_filename_from_uri(uri, nullptr, nullptr)) {
    dropped.kind = UriKind::local;
    dropped.path = path;
    g_free(path);
    return dropped;
  }
  // GLib refuses a path that decodes to a NUL; the user still chose a file and hears why it
  // cannot be used. (GLib reads a '?' as part of the path, and refuses any '#'.)
  path_part = path_part.substr(0, path_part.find('#'));
  if (holds_nul(unescaped(path_part).value_or(std::string()))) {
    dropped.kind = UriKind::refused;
    dropped.refusal = Refusal::nul;
  }
  return dropped;
}

}  // namespace

SortedPaths paths_from_uri_list(const char* uri_list) {
  SortedPaths paths;
  if (!uri_list) return paths;
  char** uris = g_uri_list_extract_uris(uri_list);
  for (char** u = uris; u && *u; ++u) {
    DroppedUri dropped = read_dropped_uri(*u);
    switch (dropped.kind) {
      case UriKind::local: add_path(paths, std::move(dropped.path)); break;
      case UriKind::refused: paths.refused.push_back({dropped.refusal, *u}); break;
      case UriKind::skipped: break;
    }
  }
  g_strfreev(uris);
  return paths;
}

std::string drop_payload(const std::vector<std::string>& paths) {
  std::string out = "{\"paths\":";
  append_json_string_array(out, paths);
  out += '}';
  return out;
}

void connect_file_drop(ShellWindow& window) {
  g_signal_connect(window.view, "drag-data-received", G_CALLBACK(on_data_received), &window);
  g_signal_connect(window.view, "drag-drop", G_CALLBACK(on_drop), &window);
}

}  // namespace quillow::shell
