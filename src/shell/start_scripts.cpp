#include "shell/start_scripts.h"

#include "core/json_text.h"

namespace quillow::shell {

// Every call travels as a one-way message "<token> <id> <call>", where <call> is the text
// {"cmd": name, "args": value}; the shell settles it later by evaluating
// __SHELL_REPLY__(token, id, ok, text) in the page, with the reply's JSON text or the error
// text. The token is the document's own: an answer meant for an earlier document of the window
// settles nothing in this one, and nobody without it can settle a call.
std::string core_start_script(std::string_view file_base) {
  std::string script = R"JS((() => {
  "use strict";
  if (window.__SHELL__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.quillowBridge;
  const post = channel && channel.postMessage.bind(channel);
  const fileBase = @FILE_BASE@;
  const token = Array.from(crypto.getRandomValues(new Uint8Array(16)),
                           (b) => b.toString(16).padStart(2, "0")).join("");
  const calls = new Map();
  let nextCall = 1;

  function invoke(cmd, args) {
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    if (!post) return Promise.reject("the shell's bridge is not available");
    const id = nextCall++;
    return new Promise((resolve, reject) => {
      calls.set(id, { resolve, reject });
      try {
        post(token + " " + id + " " + message);
      } catch (e) {
        calls.delete(id);
        reject(e && e.message !== undefined ? String(e.message) : String(e));
      }
    });
  }

  function settle(callToken, id, ok, text) {
    const call = callToken === token ? calls.get(id) : undefined;
    if (!call) return;
    calls.delete(id);
    if (!ok) return call.reject(text);
    let value;
    try {
      value = JSON.parse(text);
    } catch (e) {
      return call.reject(String(e && e.message !== undefined ? e.message : e));
    }
    call.resolve(value);
  }

  const listeners = new Map();
  let nextListener = 1;

  function listen(name, handler) {
    const id = nextListener++;
    listeners.set(id, handler);
    return invoke("plugin:event|listen", { event: name, handler: id }).then(
      () => () => {
        if (listeners.delete(id))
          invoke("plugin:event|unlisten", { event: name, eventId: id }).catch(() => {});
      },
      (e) => {
        listeners.delete(id);
        throw e;
      });
  }

  function deliver(name, payloadText, ids) {
    let payload;
    try {
      payload = JSON.parse(payloadText);
    } catch (e) {
      return;
    }
    for (const id of ids) {
      const handler = listeners.get(id);
      if (!handler) continue;
      try {
        handler({ event: name, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  Object.defineProperty(window, "__SHELL_EVENTS__", { value: deliver });
  Object.defineProperty(window, "__SHELL_REPLY__", { value: settle });
  window.__SHELL__ = {
    core: {
      invoke,
      convertFileSrc: (path) => fileBase + "/" + encodeURIComponent(path),
    },
    event: { listen },
  };
})();
)JS";
  std::string base;
  append_json_string(base, file_base);
  script.replace(script.find("@FILE_BASE@"), 11, base);
  return script;
}

std::string page_call_start(std::string_view function, std::size_t reserve) {
  std::string script;
  script.reserve(reserve + 2 * function.size() + 16);
  script += "window.";
  script += function;
  script += "&&window.";
  script += function;
  script += '(';
  return script;
}

std::string reply_script(std::string_view token, std::uint64_t id, const Reply& reply) {
  std::string script = page_call_start(kReplyDelivery, (reply ? reply->size() : reply.error().size()) + 96);
  append_json_string(script, token);
  script += ',';
  script += std::to_string(id);
  script += reply ? ",true," : ",false,";
  append_json_string(script, reply ? *reply : reply.error());
  script += ')';
  return script;
}

// A message box cannot answer a question without blocking the page, so confirm shows its
// text like alert and confirms nothing.
std::string_view dialog_start_script() {
  return R"JS((() => {
  "use strict";
  const shell = window.__SHELL__;
  if (!shell || shell.dialog) return;
  const invoke = shell.core.invoke;
  const text = (args) => (args.length ? String(args[0]) : "");
  shell.dialog = {
    open: (options) => invoke("plugin:dialog|open", { options: options || {} }),
    save: (options) => invoke("plugin:dialog|save", { options: options || {} }),
    message: (message, options) =>
      invoke("plugin:dialog|message",
             Object.assign({}, typeof options === "object" && options ? options : {},
                           { message: String(message) })),
  };
  window.alert = function alert() {
    shell.dialog.message(text(arguments)).catch(() => {});
  };
  window.confirm = function confirm() {
    shell.dialog.message(text(arguments)).catch(() => {});
    return false;
  };
})();
)JS";
}

}  // namespace quillow::shell
