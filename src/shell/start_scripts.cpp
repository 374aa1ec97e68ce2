#include "shell/start_scripts.h"

#include "core/json_text.h"

namespace quillow::shell {

// Every call travels as the text {"cmd": name, "args": value}; the shell answers with the text
// {"ok": reply} or {"err": error}, so a rejection carries the plain error text.
std::string core_start_script(std::string_view file_base) {
  std::string script = R"JS((() => {
  "use strict";
  if (window.__SHELL__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.quillowBridge;
  const fileBase = @FILE_BASE@;

  function invoke(cmd, args) {
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    if (!channel) return Promise.reject("the shell's bridge is not available");
    return channel.postMessage(message).then(
      (text) => {
        const answer = JSON.parse(text);
        if (Object.prototype.hasOwnProperty.call(answer, "err")) throw answer.err;
        return answer.ok;
      },
      (e) => {
        throw e && e.message !== undefined ? String(e.message) : String(e);
      });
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
