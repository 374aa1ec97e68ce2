// Native open and save dialogs with file-type filters, and non-blocking message boxes.
#include <filesystem>
#include <string>
#include <vector>

#include "core/json_text.h"
#include "core/text.h"
#include "shell/message_box.h"
#include "shell/path_filter.h"
#include "shell/shell_core.h"
#include "shell/start_scripts.h"

namespace quillow::shell {
namespace {

using nlohmann::json;

const json& options_of(const json& args) {
  static const json empty = json::object();
  if (args.is_object() && args.contains("options") && args["options"].is_object()) return args["options"];
  return empty;
}

bool flag(const json& o, const char* key) { return o.contains(key) && o[key].is_boolean() && o[key].get<bool>(); }

std::string text(const json& o, const char* key) {
  return o.contains(key) && o[key].is_string() ? o[key].get<std::string>() : std::string();
}

// "mp4" -> "*.[mM][pP]4": extensions match in any letter case, as users expect of a filter.
std::string extension_pattern(const std::string& extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (char ch : extension) {
    const bool lower = ch >= 'a' && ch <= 'z', upper = ch >= 'A' && ch <= 'Z';
    if (lower || upper) {
      const char l = lower ? ch : static_cast<char>(ch - 'A' + 'a');
      pattern += '[';
      pattern += l;
      pattern += static_cast<char>(l - 'a' + 'A');
      pattern += ']';
    } else if (ch == '*' || ch == '?' || ch == '[' || ch == ']' || ch == '\\') {
      pattern += '[';
      pattern += ch;
      pattern += ']';
    } else {
      pattern += ch;
    }
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const json& options) {
  if (!options.contains("filters") || !options["filters"].is_array()) return;
  for (const json& f : options["filters"]) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text(f, "name").c_str());
    if (f.contains("extensions") && f["extensions"].is_array())
      for (const json& e : f["extensions"])
        if (e.is_string()) gtk_file_filter_add_pattern(filter, extension_pattern(e.get<std::string>()).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

struct OpenDialog {
  GtkFileChooserNative* dialog;
  Responder reply;
  bool multiple;
  Shell& shell;
  std::string window_label;  // looked up again on answer: the window may be gone by then
};

std::string path_of(GFile* file) {
  char* p = g_file_get_path(file);
  std::string s = p ? p : "";
  g_free(p);
  return s;
}

std::vector<std::string> chosen_paths(GtkFileChooser* chooser, bool multiple) {
  std::vector<std::string> paths;
  if (multiple) {
    GSList* files = gtk_file_chooser_get_files(chooser);
    for (GSList* f = files; f; f = f->next) paths.push_back(path_of(G_FILE(f->data)));
    g_slist_free_full(files, g_object_unref);
  } else if (GFile* file = gtk_file_chooser_get_file(chooser)) {
    paths.push_back(path_of(file));
    g_object_unref(file);
  }
  return paths;
}

// A path that is not UTF-8 cannot reach the page unchanged: it is refused with a message box,
// and when nothing usable is left the page gets null, as for a cancel.
void on_response(GtkNativeDialog*, gint response, gpointer data) {
  auto* state = static_cast<OpenDialog*>(data);
  std::string reply = "null";
  if (response == GTK_RESPONSE_ACCEPT) {
    SortedPaths paths = sort_paths(chosen_paths(GTK_FILE_CHOOSER(state->dialog), state->multiple));
    ShellWindow* window = state->shell.window(state->window_label);
    show_refused_paths(state->shell, window ? window->window : nullptr, paths.refused);
    if (!paths.usable.empty()) {
      reply.clear();
      if (state->multiple)
        append_json_string_array(reply, paths.usable);
      else
        append_json_string(reply, paths.usable.front());
    }
  }
  state->reply.ok(std::move(reply));
  g_object_unref(state->dialog);
  delete state;
}

void show_chooser(ModuleCall& call, GtkFileChooserAction action) {
  const json& options = options_of(call.args);
  const bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  const std::string title = text(options, "title");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(),
                                                             call.window.window, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  const bool multiple = !save && flag(options, "multiple");
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, options);

  // A NUL would cut the page's text short into some other path; such a default is ignored.
  std::string default_text = text(options, "defaultPath");
  if (holds_nul(default_text)) default_text.clear();
  const std::filesystem::path default_path = default_text;
  if (!default_path.empty()) {
    std::error_code ec;
    if (std::filesystem::is_directory(default_path, ec)) {
      gtk_file_chooser_set_current_folder(chooser, default_path.c_str());
    } else if (save) {
      if (default_path.has_parent_path() && std::filesystem::is_directory(default_path.parent_path(), ec))
        gtk_file_chooser_set_current_folder(chooser, default_path.parent_path().c_str());
      gtk_file_chooser_set_current_name(chooser, default_path.filename().c_str());
    } else if (std::filesystem::exists(default_path, ec)) {
      gtk_file_chooser_set_filename(chooser, default_path.c_str());
    }
  }

  auto* state = new OpenDialog{dialog, call.reply, multiple, call.shell, call.window.label};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), state);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Shown beside the page and left to close itself; the call is answered once it is shown.
void show_message(ModuleCall& call) {
  if (!call.args.is_object() || !call.args.contains("message") || !call.args["message"].is_string())
    return call.reply.err(module_arg_error(call.command, "message",
                                           "command message missing required key message"));
  const std::string message = call.args["message"].get<std::string>();
  const std::string kind = text(call.args, "kind");
  const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                              : kind == "warning" ? GTK_MESSAGE_WARNING
                                                  : GTK_MESSAGE_INFO;
  std::string title = text(call.args, "title");
  if (title.empty()) title = call.shell.context().identity.product_name;
  show_message_box(call.window.window, type, title, message);
  call.reply.ok("null");
}

class DialogModule final : public Module {
 public:
  std::string_view name() const override { return "dialog"; }
  std::string_view start_script() const override { return dialog_start_script(); }

  bool handle(ModuleCall& call) override {
    const json& options = options_of(call.args);
    if (call.command == "open")
      show_chooser(call, flag(options, "directory") ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN);
    else if (call.command == "save")
      show_chooser(call, GTK_FILE_CHOOSER_ACTION_SAVE);
    else if (call.command == "message")
      show_message(call);
    else
      return false;
    return true;
  }
};

}  // namespace

std::unique_ptr<Module> dialog_module() { return std::make_unique<DialogModule>(); }

}  // namespace quillow::shell
