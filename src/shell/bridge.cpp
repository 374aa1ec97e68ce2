// The command bridge: each call of the page arrives as a one-way script message that names
// the call; its answer settles the page's promise through a script evaluated in the page, the
// way events reach it.
//
// Nothing of a message (its JS value, the JS context WebKit read it into) is kept past the
// signal handler: WebKit reads every script message into one shared JS context that it drops
// after some seconds, and a value made in that context later, to answer a long call, corrupts
// JavaScriptCore's heap.
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/main_thread.h"
#include "shell/shell_core.h"
#include "shell/start_scripts.h"

namespace quillow::shell {
namespace {

// The page's promise for one call. Settled once, on the main thread; a call that is dropped
// unanswered is rejected. Answers for a window that has closed go nowhere.
class PendingCall {
 public:
  PendingCall(const ShellWindow& window, std::string token, std::uint64_t id)
      : view_(window.view), window_alive_(window.alive), token_(std::move(token)), id_(id) {}
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  ~PendingCall() { answer(fail("the command ended without a reply")); }

  void answer(const Reply& reply) {
    if (answered_) return;
    answered_ = true;
    if (window_alive_.expired()) return;
    const std::string script = reply_script(token_, id_, reply);
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

 private:
  WebKitWebView* view_;
  std::weak_ptr<const void> window_alive_;
  std::string token_;
  std::uint64_t id_;
  bool answered_ = false;
};

// Shared by the responder; freed on the main thread wherever its last owner lets go.
std::shared_ptr<PendingCall> make_pending(const ShellWindow& window, std::string token, std::uint64_t id) {
  return std::shared_ptr<PendingCall>(new PendingCall(window, std::move(token), id), [](PendingCall* p) {
    if (is_main_thread())
      delete p;
    else
      post_to_main([p] { delete p; });
  });
}

// One message as the core start script sends it: "<token> <id> <call>".
struct Message {
  std::string token;
  std::uint64_t id = 0;
  std::string_view call;
};

// The largest whole number that the page's counter reaches exactly.
constexpr std::uint64_t kMaxCallId = (std::uint64_t{1} << 53) - 1;

// Empty when the text does not name a call: such a message cannot be answered at all. The
// token goes into the answer's script, so it must be exactly what the start script makes.
std::optional<Message> parse_message(std::string_view text) {
  constexpr std::size_t kTokenLength = 32;
  if (text.size() < kTokenLength + 2 || text[kTokenLength] != ' ') return std::nullopt;
  Message m;
  m.token = text.substr(0, kTokenLength);
  for (const char c : m.token)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  text.remove_prefix(kTokenLength + 1);
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos || space == 0 || text[0] == '0') return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + space, m.id);
  if (error != std::errc() || end != text.data() + space || m.id > kMaxCallId) return std::nullopt;
  m.call = text.substr(space + 1);
  return m;
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* raw = jsc_value_to_string(value);
  const std::string text = raw ? raw : "";
  g_free(raw);
  auto message = parse_message(text);
  if (!message) return;

  auto pending = make_pending(*window, std::move(message->token), message->id);
  Responder responder([pending](Reply r) {
    if (is_main_thread())
      pending->answer(r);
    else
      post_to_main([pending, r = std::move(r)] { pending->answer(r); });
  });
  window->shell->route(*window, message->call, std::move(responder));
}

}  // namespace

void connect_bridge(ShellWindow& window, WebKitUserContentManager* content) {
  const std::string signal = std::string("script-message-received::") + kBridgeChannel;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), &window);
  webkit_user_content_manager_register_script_message_handler(content, kBridgeChannel);
}

}  // namespace quillow::shell
