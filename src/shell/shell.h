#pragma once
// The web-view shell: builds the application from its parts and runs it.
#include <functional>
#include <memory>
#include <vector>

#include "app/call.h"
#include "core/result.h"
#include "shell/config.h"
#include "shell/module.h"

namespace quillow::shell {

// Handles one call of the program's own commands; false when the name is unknown (the bridge
// then rejects the call with "Command {} not found").
using InvokeHandler = std::function<bool(Call)>;

class Builder {
 public:
  // The shell's defaults: its core modules, no menu, no window or application event handler.
  Builder();
  Builder& plugin(std::unique_ptr<Module> module);
  Builder& invoke_handler(InvokeHandler handler);
  // Builds the application on the calling thread, which becomes the main thread, creates its
  // windows and runs the event loop. When the last window closes the process ends without
  // coming back here; only a failure to build the application returns. The program's work ends
  // first (its tools stopped, what its jobs leave removed), as it does on SIGTERM, SIGINT, SIGHUP
  // or SIGQUIT (platform/program_end.h).
  Status run(AppContext context);

 private:
  std::vector<std::unique_ptr<Module>> modules_;
  InvokeHandler handler_;
};

}  // namespace quillow::shell
