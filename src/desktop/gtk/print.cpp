// File › Print…: the page shown goes to the system's Print dialog.
#include "gtk_desktop.h"

namespace zirorez::desktop::gtk {

void print_page(GtkWindowHandle& window) {
  WebKitWebView* view = window.web_view();
  GtkWindow* parent = window.gtk_window();
  if (view == nullptr || parent == nullptr) return;
  // The start page says only how the backend's start goes: there is
  // nothing of the user's to print, and the item does nothing there.
  const gchar* uri = webkit_web_view_get_uri(view);
  const std::optional<url::Url> shown = uri != nullptr ? url::parse(uri) : std::nullopt;
  if (!shown || page::is_start_page(*shown, asset_serving())) return;
  // The operation holds itself until the dialog and the printing it starts
  // have ended; the dialog belongs to the window, as the page's own
  // window.print() opens it.
  WebKitPrintOperation* operation = webkit_print_operation_new(view);
  webkit_print_operation_run_dialog(operation, parent);
  g_object_unref(operation);
}

}  // namespace zirorez::desktop::gtk
