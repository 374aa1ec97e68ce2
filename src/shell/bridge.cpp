// The command bridge: one script message with reply per call of the page.
#include <memory>
#include <string>

#include "core/json_text.h"
#include "shell/main_thread.h"
#include "shell/shell_core.h"
#include "shell/start_scripts.h"

namespace quillow::shell {
namespace {

// The page's promise for one call. Answered once, on the main thread, with the text
// {"ok": reply} or {"err": error}; a call that is dropped unanswered is rejected.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (reply_) answer(fail("the command ended without a reply"));
    g_object_unref(context_);
  }

  void answer(const Reply& reply) {
    if (!reply_) return;
    std::string envelope;
    if (reply) {
      envelope.reserve(reply->size() + 8);
      envelope = "{\"ok\":";
      envelope += *reply;
    } else {
      envelope = "{\"err\":";
      append_json_string(envelope, reply.error());
    }
    envelope += '}';
    JSCValue* value = jsc_value_new_string(context_, envelope.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply_);
    reply_ = nullptr;
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// Shared by the responder; freed on the main thread wherever its last owner lets go.
std::shared_ptr<PendingReply> make_pending(WebKitScriptMessageReply* reply, JSCContext* context) {
  return std::shared_ptr<PendingReply>(new PendingReply(reply, context), [](PendingReply* p) {
    if (is_main_thread())
      delete p;
    else
      post_to_main([p] { delete p; });
  });
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  auto pending = make_pending(reply, jsc_value_get_context(value));
  Responder responder([pending](Reply r) {
    if (is_main_thread())
      pending->answer(r);
    else
      post_to_main([pending, r = std::move(r)] { pending->answer(r); });
  });
  if (!jsc_value_is_string(value)) {
    responder.err("invalid bridge message");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  const std::string message = text ? text : "";
  g_free(text);
  window->shell->route(*window, message, std::move(responder));
  return TRUE;
}

}  // namespace

void connect_bridge(ShellWindow& window, WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeChannel, nullptr);
  const std::string signal = std::string("script-message-with-reply-received::") + kBridgeChannel;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), &window);
}

}  // namespace quillow::shell
