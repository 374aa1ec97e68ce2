#pragma once
// A module of the shell: a named set of commands the page calls as "plugin:<name>|<command>",
// optionally with a start script of its own. Modules run on the main thread.
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/call.h"

namespace quillow::shell {

class Shell;
struct ShellWindow;

struct ModuleCall {
  std::string_view command;  // the part after "|"
  const nlohmann::json& args;
  Responder reply;
  ShellWindow& window;  // the window the call came from
  Shell& shell;
};

class Module {
 public:
  virtual ~Module() = default;
  virtual std::string_view name() const = 0;
  virtual std::string_view start_script() const { return {}; }
  // Runs the command and answers the call (now or later); false when this module has no such
  // command.
  virtual bool handle(ModuleCall& call) = 0;
};

// The native file dialogs and message boxes ("dialog").
std::unique_ptr<Module> dialog_module();

// The shell's own core modules: event, window, app and webview.
std::unique_ptr<Module> event_module();
std::unique_ptr<Module> window_module();
std::unique_ptr<Module> app_module();
std::unique_ptr<Module> webview_module();

// The invalid-arguments text of the bridge for a module command.
std::string module_arg_error(std::string_view command, std::string_view key, std::string_view reason);

}  // namespace quillow::shell
