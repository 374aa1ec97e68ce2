#pragma once
// One window of the shell with its web view (main thread only).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/path_filter.h"

namespace quillow::shell {

class Shell;

struct ShellWindow {
  ShellWindow() = default;
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;
  ~ShellWindow() {
    if (drag) g_object_unref(drag);
  }

  Shell* shell = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  // Held weakly by the calls of its page that are still to be answered: once the window has
  // closed, their answers are dropped.
  std::shared_ptr<const void> alive = std::make_shared<int>(0);
  // Event listeners of the current page: event name -> listener ids.
  std::map<std::string, std::vector<std::uint64_t>, std::less<>> listeners;
  // A drag over the window: the files its data named, and whether a drop waits for them.
  GdkDragContext* drag = nullptr;
  SortedPaths drag_paths;
  bool drop_waiting = false;

  // Whether the web view shows the embedded page (its origin, nothing else).
  bool page_is_local() const;
};

}  // namespace quillow::shell
