// The page's alert, confirm, prompt and beforeunload dialogs, in dialogs of
// the program's own: titled with the product's name and belonging to the
// window, and never naming the page's address (WebKit's own would title
// them with the backend's address and port).
#include <string>

#include "gtk_desktop.h"

namespace zirorez::desktop::gtk {
namespace {

// A dialog shown for the page. It holds WebKit's request until it is
// answered; the page waits meanwhile.
struct ShownDialog {
  WebKitScriptDialog* request;
  GtkWidget* entry = nullptr;  // prompt() only
};

// What the page asked for, and the answer that the dialog's response gives.
void answer(const ShownDialog& shown, gint response) {
  const bool accepted = response == GTK_RESPONSE_OK;
  switch (webkit_script_dialog_get_dialog_type(shown.request)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(shown.request, accepted ? TRUE : FALSE);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Not set, the page's prompt() returns null, as on Cancel.
      if (accepted) {
        webkit_script_dialog_prompt_set_text(shown.request,
                                             gtk_entry_get_text(GTK_ENTRY(shown.entry)));
      }
      break;
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      break;
  }
}

void handle_response(GtkDialog* dialog, gint response, gpointer data) {
  answer(*static_cast<ShownDialog*>(data), response);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// The dialog goes, answered or not (its window closed under it, or the
// program ending): WebKit gets the request back, and the page goes on.
void handle_destroy(GtkWidget* /*dialog*/, gpointer data) {
  auto* shown = static_cast<ShownDialog*>(data);
  webkit_script_dialog_close(shown->request);
  webkit_script_dialog_unref(shown->request);
  delete shown;
}

GtkWidget* make_dialog(GtkWindow* parent, WebKitScriptDialogType type, const char* message) {
  const bool asks = type != WEBKIT_SCRIPT_DIALOG_ALERT;
  const bool leaving = type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
  // What the page gives a beforeunload to say is not shown, as in browsers.
  const char* text = leaving ? "Are you sure you want to leave this page?" : message;
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      asks ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", text);
  if (leaving) {
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Stay on Page", GTK_RESPONSE_CANCEL, "Leave Page",
                           GTK_RESPONSE_OK, nullptr);
  } else if (asks) {
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL, "_OK",
                           GTK_RESPONSE_OK, nullptr);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  return dialog;
}

gboolean handle_script_dialog(WebKitWebView* /*view*/, WebKitScriptDialog* request, gpointer data) {
  auto& window = *static_cast<GtkWindowHandle*>(data);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(request);
  GtkWidget* dialog =
      make_dialog(window.gtk_window(), type, webkit_script_dialog_get_message(request));
  const auto app = window.app();
  gtk_window_set_title(GTK_WINDOW(dialog), app ? app->builder().product_name.c_str() : "");
  auto* shown = new ShownDialog{webkit_script_dialog_ref(request)};
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    shown->entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(shown->entry),
                       webkit_script_dialog_prompt_get_default_text(request));
    gtk_entry_set_activates_default(GTK_ENTRY(shown->entry), TRUE);
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    gtk_box_pack_end(GTK_BOX(area), shown->entry, FALSE, FALSE, 0);
    gtk_widget_show(shown->entry);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(&handle_response), shown);
  g_signal_connect(dialog, "destroy", G_CALLBACK(&handle_destroy), shown);
  gtk_widget_show(dialog);
  return TRUE;
}

}  // namespace

void show_script_dialogs(GtkWindowHandle& window) {
  g_signal_connect(window.web_view(), "script-dialog", G_CALLBACK(&handle_script_dialog), &window);
}

}  // namespace zirorez::desktop::gtk
