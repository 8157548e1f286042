// Documents the user gives the program in its window: files dropped on it,
// and those chosen with File › Open…. Both go to the application's
// hand-over hook, the way a later launch's files go, and never to the page
// as a browser drop.
#include <gtk/gtk.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "gtk_desktop.h"

namespace zirorez::desktop::gtk {
namespace {

// The target of the drag that names its files: a URI list, or the
// desktop portal's file transfer, which a file manager in a sandbox offers
// and GTK turns back into the files' URIs (gtk_target_list_add_uri_targets
// lists it where the portal runs). GDK_NONE when the drag carries no files.
GdkAtom files_target(GtkWidget* widget, GdkDragContext* context) {
  return gtk_drag_dest_find_target(widget, context, nullptr);
}

bool takes_drop(GtkWidget* widget, GdkDragContext* context, GtkWindowHandle& window) {
  if (files_target(widget, context) == GDK_NONE) return false;
  auto app = window.app();
  return app && app->takes_files();
}

// The cursor says "copy" while the files would reach the page, and "no"
// over the whole window otherwise: nothing else in the window takes a drop.
gboolean drag_motion(GtkWidget* widget, GdkDragContext* context, gint /*x*/, gint /*y*/, guint time,
                     gpointer window) {
  const bool takes = takes_drop(widget, context, *static_cast<GtkWindowHandle*>(window));
  gdk_drag_status(context, takes ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0), time);
  return TRUE;
}

gboolean drag_drop(GtkWidget* widget, GdkDragContext* context, gint /*x*/, gint /*y*/, guint time,
                   gpointer window) {
  if (!takes_drop(widget, context, *static_cast<GtkWindowHandle*>(window))) {
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
  }
  // The files come with drag-data-received.
  gtk_drag_get_data(widget, context, files_target(widget, context), time);
  return TRUE;
}

// The local files among the dropped URIs, in the drag's order; other
// addresses (a link dragged from a browser) are left out.
std::vector<std::filesystem::path> dropped_files(GtkSelectionData* data) {
  std::vector<std::filesystem::path> files;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return files;
  for (gchar** uri = uris; *uri != nullptr; ++uri) {
    if (gchar* name = g_filename_from_uri(*uri, nullptr, nullptr)) {
      files.emplace_back(name);
      g_free(name);
    }
  }
  g_strfreev(uris);
  return files;
}

void drag_data_received(GtkWidget* /*widget*/, GdkDragContext* context, gint /*x*/, gint /*y*/,
                        GtkSelectionData* data, guint /*info*/, guint time, gpointer window) {
  std::vector<std::filesystem::path> files = dropped_files(data);
  gtk_drag_finish(context, files.empty() ? FALSE : TRUE, FALSE, time);
  auto app = static_cast<GtkWindowHandle*>(window)->app();
  if (app && !files.empty()) app->hand_over_files(std::move(files));
}

// "*.[pP][dD][fF]" for "pdf": GTK 3 matches patterns case by case, and a
// statement may be called REPORT.PDF.
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (const char c : extension) {
    const char upper = g_ascii_toupper(c);
    if (upper == c) {
      pattern += c;
    } else {
      pattern += {'[', c, upper, ']'};
    }
  }
  return pattern;
}

void add_filter(GtkFileChooser* chooser, const char* name,
                const std::vector<std::string>& patterns) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, name);
  for (const std::string& pattern : patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
  gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
}

}  // namespace

void take_file_drops(GtkWindowHandle& window) {
  // The webview is no drop target (its own would hand the page a browser
  // drop, or open the file as a page), so a drag anywhere in the window
  // comes to the window itself, which takes files only.
  GtkWidget* widget = GTK_WIDGET(window.gtk_window());
  gtk_drag_dest_unset(GTK_WIDGET(window.web_view()));
  gtk_drag_dest_set(widget, static_cast<GtkDestDefaults>(0), nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_dest_add_uri_targets(widget);
  g_signal_connect(widget, "drag-motion", G_CALLBACK(&drag_motion), &window);
  g_signal_connect(widget, "drag-drop", G_CALLBACK(&drag_drop), &window);
  g_signal_connect(widget, "drag-data-received", G_CALLBACK(&drag_data_received), &window);
}

std::filesystem::path documents_folder() {
  if (const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS)) return folder;
  return g_get_home_dir();
}

std::vector<std::filesystem::path> ask_open_paths(GtkWindow* parent,
                                                  const std::vector<std::string>& extensions) {
  // As the Save dialog: over the window and kept there, not modal.
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new("Open", parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), FALSE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  std::vector<std::string> documents;
  for (const std::string& extension : extensions) documents.push_back(any_case_pattern(extension));
  if (!documents.empty()) add_filter(chooser, "Documents", documents);
  add_filter(chooser, "All Files", {"*"});
  gtk_file_chooser_set_current_folder(chooser, documents_folder().c_str());

  std::vector<std::filesystem::path> chosen;
  if (run_dialog(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* name = names; name != nullptr; name = name->next) {
      chosen.emplace_back(static_cast<const char*>(name->data));
    }
    g_slist_free_full(names, g_free);
  }
  g_object_unref(dialog);
  return chosen;
}

}  // namespace zirorez::desktop::gtk
