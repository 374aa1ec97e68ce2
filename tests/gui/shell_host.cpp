// The desktop program's shell with a test page in place of the front end, and a few test
// commands beside the real dispatcher, so that a test can prove each service of the shell in
// the real web view. The page reports its findings through test_report.
//
// Options:
//   --real-page       show the program's own embedded page instead of the test page
//   --api-base URL    the catalogue address the commands see (default: the built-in one)
//   --exe-dir DIR     the executable folder the commands see, whose bin/ holds the tools
//   --eval-stdin      evaluate each line "<id> <script>" of standard input in the main window's
//                     page and print "SHELL-EVAL <id> <result as JSON>", or
//                     "SHELL-EVAL-ERROR <id> <message>", so a test can read the real page's state
//
// The test page reads QUILLOW_TEST_FIXTURES (its fixture folder) and QUILLOW_TEST_PART: a part of
// its own ("save-names", "save-overwrite") in place of its whole run.
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app_context.h"
#include "app/dispatch.h"
#include "core/json_text.h"
#include "shell/module.h"
#include "shell/shell.h"

namespace quillow {
const shell::AssetTable& shell_test_assets();
}

namespace {

using nlohmann::json;

struct Options {
  bool real_page = false;
  bool eval_stdin = false;
  std::optional<std::string> api_base;
  std::optional<std::filesystem::path> exe_dir;
};

Options g_options;

// The shell's own application handle with the catalogue address and executable folder that the
// test gave; events still go through the running shell.
class RedirectedApp final : public quillow::AppHandle {
 public:
  explicit RedirectedApp(quillow::AppPtr inner) : inner_(std::move(inner)) {}
  void emit(std::string_view event, std::string payload_json) const override {
    inner_->emit(event, std::move(payload_json));
  }
  std::optional<std::filesystem::path> app_data_dir() const override { return inner_->app_data_dir(); }
  std::optional<std::filesystem::path> exe_dir() const override {
    return g_options.exe_dir ? g_options.exe_dir : inner_->exe_dir();
  }
  std::string api_base() const override { return g_options.api_base.value_or(inner_->api_base()); }

 private:
  quillow::AppPtr inner_;
};

// Answers from a thread of its own, as the program's task commands do.
template <class Work>
void on_worker(quillow::Call call, Work work) {
  std::thread([call = std::move(call), work = std::move(work)]() mutable { work(call); }).detach();
}

// ---- what the shell shows natively, for the page to check (main thread) ---------------------

std::vector<GtkWidget*> visible_toplevels(GType type) {
  std::vector<GtkWidget*> found;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next)
    if (G_TYPE_CHECK_INSTANCE_TYPE(w->data, type) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      found.push_back(GTK_WIDGET(w->data));
  g_list_free(windows);
  return found;
}

// The texts of the message boxes on screen; they are closed, so that each check sees only the
// boxes shown since the last one.
json take_message_boxes() {
  json texts = json::array();
  for (GtkWidget* box : visible_toplevels(GTK_TYPE_MESSAGE_DIALOG)) {
    gchar* text = nullptr;
    g_object_get(box, "text", &text, nullptr);
    texts.push_back(text ? text : "");
    g_free(text);
    gtk_widget_destroy(box);
  }
  return texts;
}

// The name typed in the open file chooser, or null while none is shown.
json file_chooser_name() {
  const auto choosers = visible_toplevels(GTK_TYPE_FILE_CHOOSER_DIALOG);
  if (choosers.empty()) return nullptr;
  gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(choosers.front()));
  json state = {{"name", name ? name : ""}};
  g_free(name);
  return state;
}

// The texts of the questions on screen, the shell's and GTK's own, left open for the user.
json questions() {
  json texts = json::array();
  for (GtkWidget* box : visible_toplevels(GTK_TYPE_MESSAGE_DIALOG)) {
    GtkMessageType type = GTK_MESSAGE_OTHER;
    gchar* text = nullptr;
    g_object_get(box, "message-type", &type, "text", &text, nullptr);
    if (type == GTK_MESSAGE_QUESTION) texts.push_back(text ? text : "");
    g_free(text);
  }
  return texts;
}

// Picks the filter of that name in the open file chooser, as the user would in its list.
bool choose_filter(const std::string& name) {
  const auto choosers = visible_toplevels(GTK_TYPE_FILE_CHOOSER_DIALOG);
  if (choosers.empty()) return false;
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(choosers.front());
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  bool found = false;
  for (GSList* f = filters; f && !found; f = f->next)
    if (const char* n = gtk_file_filter_get_name(GTK_FILE_FILTER(f->data)); n && n == name) {
      gtk_file_chooser_set_filter(chooser, GTK_FILE_FILTER(f->data));
      found = true;
    }
  g_slist_free(filters);
  return found;
}

bool handle(quillow::Call call) {
  if (g_options.api_base || g_options.exe_dir) call.app = std::make_shared<RedirectedApp>(std::move(call.app));
  const std::string& name = call.command;
  if (name == "test_echo") {
    on_worker(std::move(call), [](quillow::Call& c) { c.reply.ok(json{{"echo", c.args}}.dump()); });
  } else if (name == "test_fail") {
    on_worker(std::move(call), [](quillow::Call& c) { c.reply.err("测试失败: \"quoted\" \\ text"); });
  } else if (name == "test_emit_from_worker") {
    on_worker(std::move(call), [](quillow::Call& c) {
      const std::string event = c.args.value("event", "worker-event");
      const int count = c.args.value("count", 1);
      for (int i = 0; i < count; ++i) {
        std::string payload;
        quillow::JsonObjectWriter(payload).signed_number("n", i).text("text", "事件 \"x\"").finish();
        c.app->emit(event, std::move(payload));
      }
      c.reply.ok("null");
    });
  } else if (name == "test_fixtures") {
    const char* dir = std::getenv("QUILLOW_TEST_FIXTURES");
    call.reply.ok(json(dir ? dir : "").dump(-1, ' ', false, json::error_handler_t::replace));
  } else if (name == "test_part") {
    const char* part = std::getenv("QUILLOW_TEST_PART");
    call.reply.ok(json(part ? part : "").dump());
  } else if (name == "test_questions") {
    call.reply.ok(questions().dump());
  } else if (name == "test_choose_filter") {
    call.reply.ok(json(choose_filter(call.args.value("name", ""))).dump());
  } else if (name == "test_message_boxes") {
    call.reply.ok(take_message_boxes().dump());
  } else if (name == "test_file_chooser") {
    call.reply.ok(file_chooser_name().dump());
  } else if (name == "test_report") {
    std::printf("SHELL-TEST-REPORT %s\n", call.args.dump().c_str());
    std::fflush(stdout);
    call.reply.ok("null");
  } else {
    return quillow::dispatch_invoke(std::move(call));
  }
  return true;
}

// ---- script evaluation for the test (main thread) --------------------------------------------

WebKitWebView* main_web_view() {
  WebKitWebView* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w && !found; w = w->next) {
    if (!GTK_IS_BIN(w->data)) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
    if (child && WEBKIT_IS_WEB_VIEW(child)) found = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(windows);
  return found;
}

void print_line(const char* tag, std::string_view id, std::string_view text) {
  std::string line = std::string(tag) + ' ' + std::string(id) + ' ' + std::string(text);
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void on_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::string> id(static_cast<std::string*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    print_line("SHELL-EVAL-ERROR", *id, error ? error->message : "no result");
    if (error) g_error_free(error);
    return;
  }
  char* text = jsc_value_to_json(value, 0);
  print_line("SHELL-EVAL", *id, text ? text : "null");
  g_free(text);
  g_object_unref(value);
}

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* raw = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &raw, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_AGAIN) return TRUE;
  if (status != G_IO_STATUS_NORMAL) return FALSE;  // end of input: stop listening
  std::string line(raw, length);
  g_free(raw);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  const std::size_t space = line.find(' ');
  const std::string id = line.substr(0, space);
  const std::string script = space == std::string::npos ? std::string() : line.substr(space + 1);
  WebKitWebView* view = main_web_view();
  if (!view) {
    print_line("SHELL-EVAL-ERROR", id, "no web view yet");
    return TRUE;
  }
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, on_evaluated, new std::string(id));
  return TRUE;
}

void watch_stdin() {
  GIOChannel* channel = g_io_channel_unix_new(0);
  g_io_channel_set_encoding(channel, nullptr, nullptr);
  g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
  g_io_channel_unref(channel);
}

bool parse_options(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view opt = argv[i];
    const bool has_value = i + 1 < argc;
    if (opt == "--real-page") {
      g_options.real_page = true;
    } else if (opt == "--eval-stdin") {
      g_options.eval_stdin = true;
    } else if (opt == "--api-base" && has_value) {
      g_options.api_base = argv[++i];
    } else if (opt == "--exe-dir" && has_value) {
      g_options.exe_dir = std::filesystem::path(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: quillow_shell_test_host [--real-page] [--api-base URL] [--exe-dir DIR] [--eval-stdin]\n");
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!parse_options(argc, argv)) return 2;
  auto context = quillow::app_context();
  if (!g_options.real_page) context.assets = &quillow::shell_test_assets();
  if (g_options.eval_stdin) watch_stdin();
  auto ran = quillow::shell::Builder()
                 .plugin(quillow::shell::dialog_module())
                 .invoke_handler(handle)
                 .run(std::move(context));
  if (!ran) {
    std::fprintf(stderr, "启动失败: %s\n", ran.error().c_str());
    return 1;
  }
  return 0;
}
