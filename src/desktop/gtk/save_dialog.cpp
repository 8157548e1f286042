// The Save dialog on GTK: the system's file chooser (the desktop portal's
// where one runs, GTK's own otherwise), belonging to the main window but not
// modal: it opens over that window and stays above it, the window stays
// usable while it is open, and a quit meanwhile cancels it and ends the
// program.
#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "gtk_desktop.h"

namespace zirorez::desktop::gtk {

std::optional<std::filesystem::path> ask_save_path(GtkWindow* parent, std::string_view title,
                                                   std::string_view suggested_name) {
  const std::string title_text(title);
  const std::string name_text(suggested_name);

  // The window as its transient parent (on X11 and on Wayland, and handed
  // to the portal), so that the window manager opens the dialog over it and
  // keeps it there rather than placing it anywhere, letting it fall behind
  // or tiling it beside the window. Not modal (GtkNativeDialog's default,
  // and what GTK asks of the portal too): the window still takes the
  // user's clicks and keys while the dialog is open.
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title_text.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), FALSE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);

  GtkFileFilter* all_files = gtk_file_filter_new();
  gtk_file_filter_set_name(all_files, "All Files");
  gtk_file_filter_add_pattern(all_files, "*");
  gtk_file_chooser_add_filter(chooser, all_files);  // takes the floating reference

  // The folder that downloads are proposed to go to, also when WebKit
  // gave no usable name; otherwise the dialog would open in whatever
  // folder the program was started from.
  gtk_file_chooser_set_current_folder(chooser, download_folder().c_str());
  gtk_file_chooser_set_current_name(chooser, name_text.c_str());
  // The user is asked before an existing file is replaced.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);

  std::optional<std::filesystem::path> chosen;
  if (run_dialog(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* filename = gtk_file_chooser_get_filename(chooser)) {
      chosen = std::filesystem::path(filename);
      g_free(filename);
    }
  }
  g_object_unref(dialog);
  return chosen;
}

}  // namespace zirorez::desktop::gtk
