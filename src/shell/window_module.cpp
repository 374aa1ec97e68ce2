// The cheap queries of the window, app and webview modules.
#include <algorithm>

#include "shell/shell_core.h"

namespace quillow::shell {
namespace {

using nlohmann::json;

// The window a call asks about: the one named by its "label" argument, else its own.
ShellWindow* target_window(ModuleCall& call) {
  // A "label" argument that is not a string is ignored, and the caller's own window is used.
  if (call.args.is_object() && call.args.contains("label") && call.args["label"].is_string()) {
    ShellWindow* w = call.shell.window(call.args["label"].get<std::string>());
    // The error is sent here, and callers then return true so that route() does not also answer
    // not-found.
    if (!w) call.reply.err("window not found");
    return w;
  }
  return &call.window;
}

// Returns the first configured window with this label, or null when none matches.
const WindowConfig* config_of(const Shell& shell, const std::string& label) {
  const auto& ws = shell.context().windows;
  auto it = std::ranges::find_if(ws, [&](const WindowConfig& c) { return c.label == label; });
  return it == ws.end() ? nullptr : &*it;
}

// GTK sizes are logical; multiplying by the scale gives device pixels, so 800×600 at scale 2 gives
// 1600×1200.
json size_json(int w, int h, int scale) { return {{"width", w * scale}, {"height", h * scale}}; }
json point_json(int x, int y, int scale) { return {{"x", x * scale}, {"y", y * scale}}; }

bool has_state(GtkWindow* window, GdkWindowState state) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // An unrealized window has no GdkWindow, so every state reads as false.
  return gdk && (gdk_window_get_state(gdk) & state) != 0;
}

class WindowModule final : public Module {
 public:
  std::string_view name() const override { return "window"; }

  bool handle(ModuleCall& call) override {
    const std::string_view c = call.command;
    if (c == "get_all_windows") {
      json labels = json::array();
      // Labels come in window creation order.
      for (const auto& w : call.shell.windows()) labels.push_back(w->label);
      call.reply.ok(labels.dump());
      return true;
    }
    static constexpr std::string_view known[] = {
        "title",         "inner_size",     "outer_size",     "inner_position", "outer_position",
        "scale_factor",  "is_maximized",   "is_minimized",   "is_fullscreen",  "is_focused",
        "is_decorated",  "is_resizable",   "is_maximizable", "is_minimizable", "is_closable",
        "is_visible",    "is_enabled",     "is_always_on_top", "theme",        "internal_toggle_maximize"};
    // Unknown commands return false before target_window runs, so they get route()'s not-found
    // answer rather than a window error.
    if (std::ranges::find(known, c) == std::end(known)) return false;
    ShellWindow* w = target_window(call);
    // target_window has already sent the error.
    if (!w) return true;
    GtkWindow* win = w->window;
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(win));
    const WindowConfig* config = config_of(call.shell, w->label);
    json r;
    if (c == "title") {
      // A window with no title yields "".
      r = gtk_window_get_title(win) ? gtk_window_get_title(win) : "";
    } else if (c == "inner_size") {
      int width = 0, height = 0;
      gtk_window_get_size(win, &width, &height);
      r = size_json(width, height, scale);
    } else if (c == "outer_size" || c == "outer_position") {
      GdkRectangle frame{};
      // The frame includes decorations; before the window is realized the rectangle stays all
      // zero.
      if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win))) gdk_window_get_frame_extents(gdk, &frame);
      r = c == "outer_size" ? size_json(frame.width, frame.height, scale) : point_json(frame.x, frame.y, scale);
    } else if (c == "inner_position") {
      int x = 0, y = 0;
      // The client area's top-left in root coordinates; 0,0 before realization.
      if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win))) gdk_window_get_origin(gdk, &x, &y);
      r = point_json(x, y, scale);
    } else if (c == "scale_factor") {
      // Sent as a double, so scale 2 dumps as 2.0.
      r = static_cast<double>(scale);
    } else if (c == "is_maximized") {
      r = static_cast<bool>(gtk_window_is_maximized(win));
    } else if (c == "is_minimized") {
      r = has_state(win, GDK_WINDOW_STATE_ICONIFIED);
    } else if (c == "is_fullscreen") {
      r = has_state(win, GDK_WINDOW_STATE_FULLSCREEN);
    } else if (c == "is_always_on_top") {
      r = has_state(win, GDK_WINDOW_STATE_ABOVE);
    } else if (c == "is_focused") {
      r = static_cast<bool>(gtk_window_is_active(win));
    } else if (c == "is_decorated") {
      r = static_cast<bool>(gtk_window_get_decorated(win));
    } else if (c == "is_resizable") {
      r = static_cast<bool>(gtk_window_get_resizable(win));
    } else if (c == "is_maximizable") {
      // Needs both flags; with no configuration for the label, the answer is true.
      r = config ? config->maximizable && config->resizable : true;
    } else if (c == "is_minimizable") {
      // Taken from the configuration only; GTK is not asked.
      r = config ? config->minimizable : true;
    } else if (c == "is_closable") {
      r = static_cast<bool>(gtk_window_get_deletable(win));
    } else if (c == "is_visible") {
      r = static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(win)));
    } else if (c == "is_enabled") {
      r = static_cast<bool>(gtk_widget_get_sensitive(GTK_WIDGET(win)));
    } else if (c == "theme") {
      gboolean dark = FALSE;
      // Reads the global GTK preference, not any styling of this window.
      g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
      r = dark ? "dark" : "light";
    } else if (c == "internal_toggle_maximize") {
      // Toggles only by the same rule as is_maximizable; otherwise nothing changes.
      if (!config || (config->maximizable && config->resizable)) {
        if (gtk_window_is_maximized(win))
          gtk_window_unmaximize(win);
        else
          gtk_window_maximize(win);
      }
    }
    // Commands that set no value, such as the toggle, answer "null".
    call.reply.ok(r.dump());
    return true;
  }
};

class AppModule final : public Module {
 public:
  std::string_view name() const override { return "app"; }

  bool handle(ModuleCall& call) override {
    const Identity& id = call.shell.context().identity;
    json r;
    // Answers come from the configured identity; any other name returns false so route() answers
    // not-found.
    if (call.command == "name")
      r = id.product_name;
    else if (call.command == "version")
      r = id.version;
    else if (call.command == "identifier")
      r = id.identifier;
    else
      return false;
    call.reply.ok(r.dump());
    return true;
  }
};

class WebviewModule final : public Module {
 public:
  std::string_view name() const override { return "webview"; }

  bool handle(ModuleCall& call) override {
    const std::string_view c = call.command;
    if (c == "get_all_webviews") {
      json views = json::array();
      // Each window has exactly one web view, so the webview label repeats the window label.
      for (const auto& w : call.shell.windows()) views.push_back({{"label", w->label}, {"windowLabel", w->label}});
      call.reply.ok(views.dump());
      return true;
    }
    if (c != "webview_size" && c != "webview_position") return false;
    ShellWindow* w = target_window(call);
    if (!w) return true;
    GtkAllocation a{};
    // The allocation is the view's area within its window in logical pixels, scaled below like the
    // window queries.
    gtk_widget_get_allocation(GTK_WIDGET(w->view), &a);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->view));
    call.reply.ok((c == "webview_size" ? size_json(a.width, a.height, scale) : point_json(a.x, a.y, scale)).dump());
    return true;
  }
};

}  // namespace

std::unique_ptr<Module> window_module() { return std::make_unique<WindowModule>(); }
std::unique_ptr<Module> app_module() { return std::make_unique<AppModule>(); }
std::unique_ptr<Module> webview_module() { return std::make_unique<WebviewModule>(); }

}  // namespace quillow::shell
