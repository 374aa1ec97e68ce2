#pragma once
// Native message boxes beside the page (main thread only).
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "shell/path_filter.h"

namespace quillow::shell {

class Shell;

// Shows a non-modal box that closes itself when answered; returns at once. `text` is shown as
// plain text, never read as markup.
void show_message_box(GtkWindow* parent, GtkMessageType type, const std::string& title, const std::string& text);

// Tells the user that these paths cannot be used, and why; nothing when the list is empty.
void show_refused_paths(const Shell& shell, GtkWindow* parent, const std::vector<RefusedPath>& refused);

}  // namespace quillow::shell
