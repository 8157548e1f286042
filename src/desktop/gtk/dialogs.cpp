// Native dialogs that wait for their answer on the event loop without holding
// up the application: the windows stay usable, and a quit while a dialog is
// open ends the program as any quit does.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "gtk_desktop.h"

namespace zirorez::desktop::gtk {
namespace {

// A dialog waiting for its answer, on the stack of `run_dialog`.
struct OpenDialog {
  GtkNativeDialog* dialog;
  GMainLoop* loop;
  gint response = GTK_RESPONSE_CANCEL;
  bool answered = false;
};

// Event-loop thread only. The innermost open dialog is last.
std::vector<OpenDialog*> open_dialogs;
bool dialogs_ended = false;

void answer(OpenDialog& open, gint response) {
  if (open.answered) return;
  open.answered = true;
  open.response = response;
  g_main_loop_quit(open.loop);
}

void handle_response(GtkNativeDialog* /*dialog*/, gint response, gpointer open) {
  answer(*static_cast<OpenDialog*>(open), response);
}

}  // namespace

gint run_dialog(GtkNativeDialog* dialog) {
  if (dialogs_ended) return GTK_RESPONSE_CANCEL;
  OpenDialog open{dialog, g_main_loop_new(nullptr, FALSE)};
  const gulong handler = g_signal_connect(dialog, "response", G_CALLBACK(&handle_response), &open);
  open_dialogs.push_back(&open);
  gtk_native_dialog_show(dialog);
  // A dialog opened while another waits (a second download) nests inside
  // it: the outer one returns once both have been answered.
  if (!open.answered) g_main_loop_run(open.loop);
  open_dialogs.erase(std::find(open_dialogs.begin(), open_dialogs.end(), &open));
  g_signal_handler_disconnect(dialog, handler);
  gtk_native_dialog_hide(dialog);
  g_main_loop_unref(open.loop);
  return open.response;
}

void end_dialogs() {
  dialogs_ended = true;
  for (OpenDialog* open : open_dialogs) {
    gtk_native_dialog_hide(open->dialog);
    answer(*open, GTK_RESPONSE_CANCEL);
  }
}

void allow_dialogs() { dialogs_ended = false; }

void tell(GtkWindow* parent, std::string_view title, std::string_view message) {
  const std::string text(message);
  GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                                          GTK_BUTTONS_CLOSE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), std::string(title).c_str());
  g_signal_connect(box, "response", G_CALLBACK(&gtk_widget_destroy), nullptr);
  gtk_widget_show(box);
}

}  // namespace zirorez::desktop::gtk
