// Files dropped on a window become the shell://drag-drop event. The page's DOM drag events go
// on as usual (it draws its own drop feedback); the paths come from the drag's uri-list.
#include "shell/file_drop.h"

#include "core/json_text.h"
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
  const SortedPaths paths = sort_paths(std::move(w.drag_paths));
  w.drag_paths.clear();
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

}  // namespace

std::vector<std::string> paths_from_uri_list(const char* uri_list) {
  std::vector<std::string> paths;
  if (!uri_list) return paths;
  char** uris = g_uri_list_extract_uris(uri_list);
  for (char** u = uris; u && *u; ++u) {
    if (char* path = g_filename_from_uri(*u, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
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
