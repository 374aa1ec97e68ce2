// Native open and save dialogs with file-type filters, and non-blocking message boxes.
#include <filesystem>
#include <memory>
#include <optional>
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

// The extension a save dialog gives a typed name that has none, kept on the filter that brings
// it, so that whichever chooser holds the filter finds it there.
constexpr char kSaveExtensionKey[] = "quillow-save-extension";

// An extension that can follow a name and a dot: not a pattern ("*"), not a path, not empty.
bool names_a_type(const std::string& extension) {
  return !extension.empty() && extension.front() != '.' && !holds_nul(extension) &&
         extension.find_first_of("/\\*?[]") == std::string::npos;
}

// Adds the page's filters; returns the first of them, or null when there are none.
GtkFileFilter* add_filters(GtkFileChooser* chooser, const json& options) {
  if (!options.contains("filters") || !options["filters"].is_array()) return nullptr;
  GtkFileFilter* first = nullptr;
  for (const json& f : options["filters"]) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text(f, "name").c_str());
    std::string save_extension;
    if (f.contains("extensions") && f["extensions"].is_array())
      for (const json& e : f["extensions"]) {
        if (!e.is_string()) continue;
        const std::string extension = e.get<std::string>();
        gtk_file_filter_add_pattern(filter, extension_pattern(extension).c_str());
        if (save_extension.empty() && names_a_type(extension)) save_extension = extension;
      }
    if (!save_extension.empty())
      g_object_set_data_full(G_OBJECT(filter), kSaveExtensionKey, g_strdup(save_extension.c_str()), g_free);
    gtk_file_chooser_add_filter(chooser, filter);
    if (!first) first = filter;
  }
  return first;
}

// The path a save dialog's answer stands for: the typed name gets "." and the extension of the
// chosen filter (the only one, when there is one) unless it has an extension of its own, in
// any letter case ("clip.MP4", "my.video"). Leading dots mark a hidden file, not an extension
// (".notes" -> ".notes.mp4"); a name that ends in a dot has an empty extension, which names no
// type, so the extension follows that dot ("my video." -> "my video.mp4"). Without such a
// filter the path stays as typed.
std::string final_save_path(GtkFileChooser* chooser, std::string typed) {
  GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
  const auto* extension =
      filter ? static_cast<const char*>(g_object_get_data(G_OBJECT(filter), kSaveExtensionKey)) : nullptr;
  const std::size_t slash = typed.rfind('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  if (!extension || start == typed.size()) return typed;
  const std::size_t stem = typed.find_first_not_of('.', start);
  const std::size_t dot = typed.rfind('.');
  if (stem != std::string::npos && dot != std::string::npos && dot > stem) {
    if (dot + 1 < typed.size()) return typed;
  } else {
    typed += '.';
  }
  return typed + extension;
}

struct OpenDialog {
  GtkFileChooserNative* dialog;
  Responder reply;
  bool multiple;
  bool save;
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

void finish(OpenDialog* state, std::string reply) {
  state->reply.ok(std::move(reply));
  g_object_unref(state->dialog);
  delete state;
}

GtkWindow* parent_of(const OpenDialog& state) {
  ShellWindow* window = state.shell.window(state.window_label);
  return window ? window->window : nullptr;
}

struct ReplaceQuestion {
  OpenDialog* state;
  std::string typed;  // the path as the dialog gave it
  std::string path;   // the file that would be written
  std::optional<gint> response;
};

void on_replace_answer(GtkDialog* box, gint response, gpointer data) {
  static_cast<ReplaceQuestion*>(data)->response = response;
  gtk_widget_destroy(GTK_WIDGET(box));
}

// A question closed with its window, unanswered, ends the call as a cancel does.
void on_replace_question_gone(GtkWidget*, gpointer data) {
  std::unique_ptr<ReplaceQuestion> question(static_cast<ReplaceQuestion*>(data));
  if (!question->response) return finish(question->state, "null");
  if (*question->response == GTK_RESPONSE_ACCEPT) {
    std::string reply;
    append_json_string(reply, question->path);
    return finish(question->state, std::move(reply));
  }
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(question->state->dialog);
  const std::filesystem::path typed = question->typed;
  gtk_file_chooser_set_current_folder(chooser, typed.parent_path().c_str());
  gtk_file_chooser_set_current_name(chooser, typed.filename().c_str());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(question->state->dialog));
}

// GTK asks before replacing the typed name; when that name gets an extension, the file to be
// written is another one, asked about here once the dialog has answered. "取消" goes back to the
// dialog with the name as typed, as a "no" to GTK's own question does.
void ask_to_replace(OpenDialog* state, std::string typed, std::string path) {
  const std::string name = std::filesystem::path(path).filename().string();
  const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
  GtkWidget* box = gtk_message_dialog_new(parent_of(*state), flags, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                          "文件 “%s” 已存在,要替换它吗?", name.c_str());
  gtk_window_set_title(GTK_WINDOW(box), state->shell.context().identity.product_name.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(box), "取消", GTK_RESPONSE_CANCEL, "替换", GTK_RESPONSE_ACCEPT, nullptr);
  // The user never typed this name: replacing it takes a choice of its own, not a second Enter.
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
  auto* question = new ReplaceQuestion{state, std::move(typed), std::move(path), std::nullopt};
  g_signal_connect(box, "response", G_CALLBACK(on_replace_answer), question);
  g_signal_connect(box, "destroy", G_CALLBACK(on_replace_question_gone), question);
  gtk_widget_show(box);
}

// A path that is not UTF-8 cannot reach the page unchanged: it is refused with a message box,
// and when nothing usable is left the page gets null, as for a cancel.
void on_response(GtkNativeDialog*, gint response, gpointer data) {
  auto* state = static_cast<OpenDialog*>(data);
  if (response != GTK_RESPONSE_ACCEPT) return finish(state, "null");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(state->dialog);
  std::vector<std::string> chosen = chosen_paths(chooser, state->multiple);
  std::string typed;
  if (state->save && !chosen.empty()) {
    typed = chosen.front();
    chosen.front() = final_save_path(chooser, typed);
  }
  SortedPaths paths = sort_paths(std::move(chosen));
  show_refused_paths(state->shell, parent_of(*state), paths.refused);
  if (paths.usable.empty()) return finish(state, "null");
  std::error_code ec;
  const std::string& first = paths.usable.front();
  if (state->save && first != typed && std::filesystem::exists(std::filesystem::symlink_status(first, ec)))
    return ask_to_replace(state, typed, first);
  std::string reply;
  if (state->multiple)
    append_json_string_array(reply, paths.usable);
  else
    append_json_string(reply, paths.usable.front());
  finish(state, std::move(reply));
}

// GtkFileChooserNative does not pass on "confirm-overwrite". Without a portal it shows a GTK
// dialog of its own, which holds the same filter objects; that dialog's question about the typed
// name is dropped when the name gets an extension, as that file is not the one to be written.
void skip_questions_about_other_files(GtkFileFilter* ours) {
  // A "取消" to the shell's own question shows the same dialog again: it is hooked once.
  static constexpr char kHookedKey[] = "quillow-save-question";
  auto confirm = +[](GtkFileChooser* chooser, gpointer) {
    GFile* file = gtk_file_chooser_get_file(chooser);
    const std::string typed = file ? path_of(file) : std::string();
    if (file) g_object_unref(file);
    return final_save_path(chooser, typed) == typed ? GTK_FILE_CHOOSER_CONFIRMATION_CONFIRM
                                                    : GTK_FILE_CHOOSER_CONFIRMATION_ACCEPT_FILENAME;
  };
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    if (!GTK_IS_FILE_CHOOSER_DIALOG(w->data) || g_object_get_data(G_OBJECT(w->data), kHookedKey)) continue;
    GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(w->data));
    if (g_slist_find(filters, ours)) {
      g_signal_connect(w->data, "confirm-overwrite", G_CALLBACK(confirm), nullptr);
      g_object_set_data(G_OBJECT(w->data), kHookedKey, GINT_TO_POINTER(1));
    }
    g_slist_free(filters);
  }
  g_list_free(windows);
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
  GtkFileFilter* first_filter = add_filters(chooser, options);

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

  auto* state = new OpenDialog{dialog, call.reply, multiple, save, call.shell, call.window.label};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), state);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  if (save && first_filter) skip_questions_about_other_files(first_filter);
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
