#pragma once
// The running shell (main thread only): windows, modules, the bridge and event delivery.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "shell/config.h"
#include "shell/local_file_server.h"
#include "shell/module.h"
#include "shell/shell.h"
#include "shell/shell_window.h"

namespace quillow::shell {

class Shell : public std::enable_shared_from_this<Shell> {
 public:
  Shell(AppContext context, std::vector<std::unique_ptr<Module>> modules, InvokeHandler handler);

  const AppContext& context() const { return context_; }
  const AppPtr& app() const { return app_; }
  const std::vector<std::unique_ptr<ShellWindow>>& windows() const { return windows_; }
  ShellWindow* window(std::string_view label);

  // Registers the schemes and creates every configured window.
  Status start();
  // Delivers an event to the listeners of every window, or of the windows with `label`.
  void broadcast(std::string_view event, std::string_view payload_json, const std::string* label = nullptr);
  // Routes one bridge message from the page of `window`.
  void route(ShellWindow& window, std::string_view message, Responder reply);
  void close_window(ShellWindow& window);

 private:
  Status create_window(const WindowConfig& config);

  AppContext context_;
  std::vector<std::unique_ptr<Module>> modules_;
  InvokeHandler handler_;
  AppPtr app_;
  std::vector<std::unique_ptr<ShellWindow>> windows_;
  std::unique_ptr<LocalFileServer> files_;
};

// Answers a bridge call from the page (main thread); see bridge.cpp.
void connect_bridge(ShellWindow& window, WebKitUserContentManager* content);
// Takes dropped files from the web view's drag data and broadcasts shell://drag-drop.
void connect_file_drop(ShellWindow& window);
// The embedded-asset and local-file schemes of the web context.
void register_schemes(WebKitWebContext* web_context, Shell& shell);

}  // namespace quillow::shell
