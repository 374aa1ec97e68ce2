// The event module: the page's subscriptions and its own emits.
#include <algorithm>

#include "shell/shell_core.h"

namespace quillow::shell {
namespace {

// A required text or whole-number argument; empty on failure, with the call rejected.
const std::string* text_arg(ModuleCall& call, const char* key) {
  // Rejects the call itself when the key is absent or args is not an object, so callers only
  // return; null tells them the reply is already sent.
  if (!call.args.is_object() || !call.args.contains(key)) {
    call.reply.err(module_arg_error(call.command, key,
                                    "command " + std::string(call.command) + " missing required key " + key));
    return nullptr;
  }
  const auto& v = call.args[key];
  if (!v.is_string()) {
    call.reply.err(module_arg_error(call.command, key, "expected a string"));
    return nullptr;
  }
  // Points into call.args, so it stays valid only while the call's arguments do.
  return v.get_ptr<const std::string*>();
}

std::optional<std::uint64_t> id_arg(ModuleCall& call, const char* key) {
  if (!call.args.is_object() || !call.args.contains(key)) {
    call.reply.err(module_arg_error(call.command, key,
                                    "command " + std::string(call.command) + " missing required key " + key));
    return std::nullopt;
  }
  const auto& v = call.args[key];
  // Only an unsigned JSON integer passes: -1 or 2.5 as a handler id is rejected.
  if (!v.is_number_unsigned()) {
    call.reply.err(module_arg_error(call.command, key, "expected an unsigned integer"));
    return std::nullopt;
  }
  return v.get<std::uint64_t>();
}

std::string payload_of(const nlohmann::json& args) {
  // Re-serializes the payload as JSON text; an absent payload, or args that is not an object,
  // gives "null".
  return args.is_object() && args.contains("payload") ? args["payload"].dump() : std::string("null");
}

class EventModule final : public Module {
 public:
  std::string_view name() const override { return "event"; }

  bool handle(ModuleCall& call) override {
    const std::string_view c = call.command;
    if (c == "listen") {
      const std::string* event = text_arg(call, "event");
      // The error reply is sent already; true still marks the command as handled.
      if (!event) return true;
      auto id = id_arg(call, "handler");
      if (!id) return true;
      auto& ids = call.window.listeners[*event];
      // Listening twice with the same id for one event keeps a single entry; the reply echoes the
      // id.
      if (std::ranges::find(ids, *id) == ids.end()) ids.push_back(*id);
      call.reply.ok(std::to_string(*id));
    } else if (c == "unlisten") {
      const std::string* event = text_arg(call, "event");
      if (!event) return true;
      auto id = id_arg(call, "eventId");
      if (!id) return true;
      // An unknown event or id is no error: the reply is null either way, and an emptied list
      // stays in the map.
      if (auto it = call.window.listeners.find(*event); it != call.window.listeners.end()) std::erase(it->second, *id);
      call.reply.ok("null");
    } else if (c == "emit") {
      const std::string* event = text_arg(call, "event");
      if (!event) return true;
      call.shell.broadcast(*event, payload_of(call.args));
      call.reply.ok("null");
    } else if (c == "emit_to") {
      const std::string* event = text_arg(call, "event");
      if (!event) return true;
      // The target is a window label, or an object naming one.
      std::string label;
      // args is an object here, as text_arg succeeded.
      if (call.args.contains("target")) {
        const auto& t = call.args["target"];
        if (t.is_string()) label = t.get<std::string>();
        else if (t.is_object() && t.contains("label") && t["label"].is_string()) label = t["label"].get<std::string>();
      }
      // An empty label, or a target of another type, fails the same way as a missing one.
      if (label.empty()) {
        call.reply.err(module_arg_error(c, "target", "expected a window label"));
        return true;
      }
      call.shell.broadcast(*event, payload_of(call.args), &label);
      call.reply.ok("null");
    } else {
      // False reports a command this module does not know.
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Module> event_module() { return std::make_unique<EventModule>(); }

}  // namespace quillow::shell
