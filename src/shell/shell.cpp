/*
 * Builds the GTK/WebKit desktop shell and runs it. Builder gathers the modules and the command
 * handler, and run() makes the calling thread the main thread, initializes GTK, starts a Shell and
 * runs the main loop. Shell::start registers the schemes, may start a loopback file server, then
 * creates each configured window with its start scripts and its policy, menu, load and destroy
 * handlers. Page messages reach route(): "plugin:" commands are checked against the ACL and go to
 * the named module, and all other commands go to the invoke handler, for the embedded page only.
 * Events go back through broadcast(), and DesktopApp posts them to the main thread so any thread
 * may emit. When the last window closes, the loop quits and run() ends the process.
 */
#include "shell/shell.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/dispatch.h"
#include "core/json_text.h"
#include "platform/folders.h"
#include "platform/program_end.h"
#include "shell/acl.h"
#include "shell/main_thread.h"
#include "shell/origins.h"
#include "shell/shell_core.h"
#include "shell/start_scripts.h"

namespace quillow::shell {
namespace {

// The program's application handle: broadcasts through the running shell from any thread.
class DesktopApp final : public AppHandle {
 public:
  // The Shell owns this handle through app_, so a strong reference back to the Shell would form a
  // cycle; a weak one lets the Shell be destroyed.
  explicit DesktopApp(std::weak_ptr<Shell> shell) : shell_(std::move(shell)) {}

  void emit(std::string_view event, std::string payload_json) const override {
    // The event name and payload are copied into the task, because the caller's view may be gone
    // by the time the main thread runs it.
    post_to_main([shell = shell_, event = std::string(event), payload = std::move(payload_json)] {
      // If the shell no longer exists, lock() yields null and the event is dropped.
      if (auto s = shell.lock()) s->broadcast(event, payload);
    });
  }
  std::optional<std::filesystem::path> app_data_dir() const override { return default_app_data_dir(); }
  std::optional<std::filesystem::path> exe_dir() const override { return executable_dir(); }
  std::string api_base() const override { return QUILLOW_API_BASE; }

 private:
  std::weak_ptr<Shell> shell_;
};

void add_start_script(WebKitUserContentManager* content, std::string_view source) {
  const std::string text(source);
  // Top frame only, at document start, so the script runs before any script of the page itself.
  WebKitUserScript* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  // The content manager holds the script once it is added, so the local reference is released.
  webkit_user_script_unref(script);
}

// Only the embedded page may be shown: every navigation elsewhere, and every new window, is
// refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // New windows are refused whatever their address; a navigation passes only with a URI naming
    // the local page. Returning TRUE marks the decision as taken, and FALSE leaves other decision
    // types, such as responses, to WebKit's default.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !uri || !is_local_page_url(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// The web view's own menu (Back, Reload, Show Controls, Save Image As ...) acts on a browser,
// not on this program: a reload during a job would lose its ring and its result.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // TRUE means the menu is never shown.
  return TRUE;
}

// A new page starts without listeners.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // Listener ids restart at 1 in each new page's script, so ids left from the previous page would
  // deliver events to unrelated handlers of the new one.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<ShellWindow*>(data)->listeners.clear();
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  // close_window frees the record that `w` points to, so `w` must not be used after this call.
  w->shell->close_window(*w);
}

void set_icon(GtkWindow* window, const WindowIcon& icon) {
  // The buffer must hold exactly width × height × 4 RGBA bytes; for example, 32×32 needs 4096
  // bytes. Any other size leaves the window without an icon.
  if (icon.width <= 0 || icon.rgba.size() != static_cast<std::size_t>(icon.width * icon.height * 4)) return;
  // Wraps the icon's pixels without copying them, so they are those of context_.icon, which the
  // shell keeps for its whole life.
  GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  gtk_window_set_icon(window, pixbuf);
  // The window keeps its own reference to the pixbuf, so the local references are dropped.
  g_object_unref(pixbuf);
  g_bytes_unref(bytes);
}

}  // namespace

bool ShellWindow::page_is_local() const {
  const char* uri = webkit_web_view_get_uri(view);
  // Before anything has loaded the URI is null, which counts as not local.
  return uri && is_local_page_url(uri);
}

std::string module_arg_error(std::string_view command, std::string_view key, std::string_view reason) {
  // For example, ("open", "path", "must be a string") gives "invalid args `path` for command
  // `open`: must be a string".
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

Shell::Shell(AppContext context, std::vector<std::unique_ptr<Module>> modules, InvokeHandler handler)
    : context_(std::move(context)), modules_(std::move(modules)), handler_(std::move(handler)) {}

ShellWindow* Shell::window(std::string_view label) {
  // Linear search that returns the first window with this label, or null.
  auto it = std::ranges::find_if(windows_, [&](const auto& w) { return w->label == label; });
  return it == windows_.end() ? nullptr : it->get();
}

Status Shell::start() {
  // weak_from_this yields a live reference only because run() creates the Shell with make_shared.
  app_ = std::make_shared<DesktopApp>(weak_from_this());
  if (!context_.assets) return fail("no embedded assets");
  if (context_.windows.empty()) return fail("no window configured");
  // The schemes and proxy settings go on the default context, which the web views created below
  // use, since they name no other.
  WebKitWebContext* web = webkit_web_context_get_default();
  register_schemes(web, *this);
  // The page loads nothing from the network: only its own origin and the loopback file server,
  // which a proxy must never see.
  webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(web),
                                                         WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
  // The server starts before any window is created, because the core start script embeds its base
  // URL.
  if (context_.security.local_files) {
    auto files = LocalFileServer::start(context_.security.local_file_scope, std::string(kAssetOrigin));
    if (!files) return fail(files.error());
    files_ = std::move(*files);
  }
  // Windows are created in configuration order; the first failure ends start() and leaves the
  // windows already made in place.
  for (const WindowConfig& config : context_.windows) {
    if (auto made = create_window(config); !made) return made;
  }
  return {};
}

Status Shell::create_window(const WindowConfig& config) {
  // The record stays at one heap address while it sits in windows_, because its raw pointer is the
  // data of the signal handlers connected below.
  auto w = std::make_unique<ShellWindow>();
  w->shell = this;
  w->label = config.label;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (context_.global_api) {
    // With local files off the base is empty, so convertFileSrc yields "/" followed by the encoded
    // path.
    add_start_script(content, core_start_script(files_ ? files_->base_url() : std::string()));
    for (const auto& m : modules_)
      if (!m->start_script().empty()) add_start_script(content, m->start_script());
  }
  // The bridge is attached to the content manager before the view is built from it.
  connect_bridge(*w, content);

  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  // The view holds the content manager from here on, so the local reference is released.
  g_object_unref(content);
  if (!w->view) return fail("cannot create the web view of window " + config.label);
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // These handlers carry the raw record pointer; close_window disconnects them by that pointer
  // before it frees the record.
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w.get());
  // This handler carries no data, so close_window has nothing to disconnect for it.
  g_signal_connect(w->view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  if (config.file_drop) connect_file_drop(*w);

  w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  if (!w->window) return fail("cannot create window " + config.label);
  gtk_window_set_title(w->window, config.title.c_str());
  gtk_window_set_default_size(w->window, config.width, config.height);
  // Hints are set only when a minimum is configured; an unset side becomes 0.
  if (config.min_width || config.min_height) {
    GdkGeometry hints{};
    hints.min_width = config.min_width.value_or(0);
    hints.min_height = config.min_height.value_or(0);
    gtk_window_set_geometry_hints(w->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(w->window, config.resizable);
  gtk_window_set_decorated(w->window, config.decorations);
  gtk_window_set_deletable(w->window, config.closable);
  gtk_window_set_keep_above(w->window, config.always_on_top);
  gtk_window_set_accept_focus(w->window, config.focus);
  if (config.centered) gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
  set_icon(w->window, context_.icon);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  // Runs when the window is destroyed, for example when the user closes it; the handler removes
  // the record.
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_window_destroy), w.get());

  // The page starts loading before the window is shown, and maximize and fullscreen are requested
  // before showing, so the window can first appear in that state.
  webkit_web_view_load_uri(w->view, asset_url(config.page).c_str());
  if (config.maximized) gtk_window_maximize(w->window);
  if (config.fullscreen) gtk_window_fullscreen(w->window);
  // A hidden window still loads its page and still counts in windows_, so it keeps the program
  // running.
  if (config.visible) gtk_widget_show_all(GTK_WIDGET(w->window));
  windows_.push_back(std::move(w));
  return {};
}

void Shell::close_window(ShellWindow& window) {
  // The web view outlives this record by a moment: cut its callbacks into it first.
  g_signal_handlers_disconnect_by_data(window.view, &window);
  // Handlers are disconnected on the view and on its content manager, where connect_bridge
  // attaches the bridge.
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(window.view), &window);
  std::erase_if(windows_, [&](const auto& w) { return w.get() == &window; });
  // Returns control from gtk_main to Builder::run, which ends the process.
  if (windows_.empty()) gtk_main_quit();
}

// With listeners {3, 7} for "progress" and payload {"p":1}, the script is
// window.__SHELL_EVENTS__&&window.__SHELL_EVENTS__("progress","{\"p\":1}",[3,7]).
void Shell::broadcast(std::string_view event, std::string_view payload_json, const std::string* label) {
  for (const auto& w : windows_) {
    // A null label sends to every window; a label limits delivery to windows with that label.
    if (label && w->label != *label) continue;
    auto it = w->listeners.find(event);
    // Windows without listeners for this event get no script at all.
    if (it == w->listeners.end() || it->second.empty()) continue;
    std::string script = page_call_start(kEventDelivery, payload_json.size() + event.size() + 32);
    append_json_string(script, event);
    script += ',';
    // The payload travels as a JSON string literal, and the page parses it again; if that parse
    // fails, the page drops the event.
    append_json_string(script, payload_json);
    script += ",[";
    for (std::size_t i = 0; i < it->second.size(); ++i) {
      if (i) script += ',';
      script += std::to_string(it->second[i]);
    }
    script += "])";
    // No callback is given, so the script's result and any error it raises are ignored.
    webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

void Shell::route(ShellWindow& window, std::string_view message, Responder reply) {
  // Parses without exceptions; malformed text comes back as a discarded value.
  nlohmann::json parsed = nlohmann::json::parse(message, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string())
    return reply.err("invalid bridge message");
  const std::string command = parsed["cmd"].get<std::string>();
  // Missing args become an empty object; they can be moved out because parsed is not used again.
  nlohmann::json args = parsed.contains("args") ? std::move(parsed["args"]) : nlohmann::json::object();
  const bool local = window.page_is_local();

  constexpr std::string_view prefix = "plugin:";
  // For example, "plugin:window|title" names module "window" and command "title".
  if (command.starts_with(prefix)) {
    // The ACL is checked before module lookup, so a refused command gets the ACL text even when no
    // such module exists.
    if (!context_.acl.allows(command, window.label, local)) return reply.err(acl_rejection_text(command));
    const std::string_view rest = std::string_view(command).substr(prefix.size());
    // Without '|' the whole rest becomes the module name, but the call still ends at not-found.
    const std::size_t bar = rest.find('|');
    const std::string_view module_name = rest.substr(0, bar);
    auto module = std::ranges::find_if(modules_, [&](const auto& m) { return m->name() == module_name; });
    if (bar != std::string_view::npos && module != modules_.end()) {
      ModuleCall call{rest.substr(bar + 1), args, reply, window, *this};
      // true means the module has answered or will answer; false falls through to not-found.
      if ((*module)->handle(call)) return;
    }
    return reply.err(not_found_text(command));
  }

  // The program's own commands answer only the embedded page.
  if (!local) return reply.err(acl_rejection_text(command));
  Call call{command, std::move(args), reply, window.label, app_};
  // A missing handler, or one that returns false, produces the not-found answer.
  if (!handler_ || !handler_(std::move(call))) reply.err(not_found_text(command));
}

Builder::Builder() {
  // Core modules come first, and route() takes the first module whose name matches, so a plugin
  // reusing a core name is never reached.
  modules_.push_back(event_module());
  modules_.push_back(window_module());
  modules_.push_back(app_module());
  modules_.push_back(webview_module());
}

Builder& Builder::plugin(std::unique_ptr<Module> module) {
  modules_.push_back(std::move(module));
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  // Replaces any handler set earlier.
  handler_ = std::move(handler);
  return *this;
}

Status Builder::run(AppContext context) {
  // This must come first, before anything can post work to the main thread.
  mark_main_thread();
  end_program_work_on_ending_signals();
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  // The Builder's modules and handler move into the Shell, so the Builder is left empty.
  auto shell = std::make_shared<Shell>(std::move(context), std::move(modules_), std::move(handler_));
  if (auto started = shell->start(); !started) return started;
  gtk_main();
  // The last window has closed: the process ends here. Tasks still running end with it, after
  // their tools and what they leave behind.
  end_program_work();
  // Flushes every C stream, since _Exit need not flush them and runs no atexit handlers or
  // destructors; the Shell and GTK objects are never torn down.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace quillow::shell
