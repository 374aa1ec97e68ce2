/*
 * Builds non-blocking GTK message dialogs with one OK button; refused paths become a single error
 * box titled with the product name.
 */
#include "shell/message_box.h"

#include "shell/shell_core.h"

namespace quillow::shell {

void show_message_box(GtkWindow* parent, GtkMessageType type, const std::string& title, const std::string& text) {
  // Passing text through "%s" keeps any percent signs in it from being read as printf directives.
  GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_OK, "%s",
                                          text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  // Any response, including closing the window, destroys the dialog.
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(box);
}

void show_refused_paths(const Shell& shell, GtkWindow* parent, const std::vector<RefusedPath>& refused) {
  if (refused.empty()) return;
  show_message_box(parent, GTK_MESSAGE_ERROR, shell.context().identity.product_name, refused_paths_text(refused));
}

}  // namespace quillow::shell
