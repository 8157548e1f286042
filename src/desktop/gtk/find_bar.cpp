// Edit › Find…: the window's find bar, under the menu bar, which finds text
// in the page through WebKit's find controller. Enter and F3 go to the next
// match, Shift+Enter and Shift+F3 to the one before, both round the end of
// the page; Escape closes the bar, and the page gets the keyboard back.
#include <string>
#include <string_view>

#include "gtk_desktop.h"

namespace zirorez::desktop::gtk {
namespace {

// The key under which the bar keeps its parts.
constexpr char parts_key[] = "zirorez-find-bar";

struct FindBarParts {
  WebKitWebView* view;
  GtkWidget* entry;
  GtkWidget* status;
};

FindBarParts& parts_of(GtkWidget* bar) {
  return *static_cast<FindBarParts*>(g_object_get_data(G_OBJECT(bar), parts_key));
}

WebKitFindController* finder(const FindBarParts& parts) {
  return webkit_web_view_get_find_controller(parts.view);
}

// Matches are found whatever their case, as a browser's find bar does, and
// the search goes round the end of the page.
constexpr guint32 find_options =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

// Searches the entry's text anew: from the top of the page, or going
// backwards from its end.
void start_search(FindBarParts& parts, FindDirection direction) {
  const std::string text = gtk_entry_get_text(GTK_ENTRY(parts.entry));
  WebKitFindController* controller = finder(parts);
  if (text.empty()) {
    webkit_find_controller_search_finish(controller);
    gtk_label_set_text(GTK_LABEL(parts.status), "");
    return;
  }
  guint32 options = find_options;
  if (direction == FindDirection::backward) options |= WEBKIT_FIND_OPTIONS_BACKWARDS;
  webkit_find_controller_search(controller, text.c_str(), options, G_MAXUINT);
}

// The next or the previous match of the entry's text, or the first where
// the text is not the one searched last.
void search(FindBarParts& parts, FindDirection direction) {
  const std::string_view text = gtk_entry_get_text(GTK_ENTRY(parts.entry));
  const gchar* searched = webkit_find_controller_get_search_text(finder(parts));
  if (text.empty() || searched == nullptr || text != searched) {
    start_search(parts, direction);
  } else if (direction == FindDirection::forward) {
    webkit_find_controller_search_next(finder(parts));
  } else {
    webkit_find_controller_search_previous(finder(parts));
  }
}

void handle_found(WebKitFindController* /*controller*/, guint /*count*/, gpointer bar) {
  gtk_label_set_text(GTK_LABEL(parts_of(GTK_WIDGET(bar)).status), "");
}

void handle_not_found(WebKitFindController* /*controller*/, gpointer bar) {
  gtk_label_set_text(GTK_LABEL(parts_of(GTK_WIDGET(bar)).status), "Not found");
}

void handle_changed(GtkSearchEntry* /*entry*/, gpointer bar) {
  // The text typed so far is searched anew, from the top.
  start_search(parts_of(GTK_WIDGET(bar)), FindDirection::forward);
}

void handle_activate(GtkEntry* /*entry*/, gpointer bar) {
  search(parts_of(GTK_WIDGET(bar)), FindDirection::forward);
}

// Shift+Enter goes back; Enter alone is the entry's activate.
gboolean handle_entry_key(GtkWidget* /*entry*/, GdkEventKey* event, gpointer bar) {
  const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter;
  const guint modifiers = event->state & static_cast<guint>(gtk_accelerator_get_default_mod_mask());
  if (!enter || modifiers != GDK_SHIFT_MASK) return FALSE;
  search(parts_of(GTK_WIDGET(bar)), FindDirection::backward);
  return TRUE;
}

void handle_next(GtkWidget* /*button*/, gpointer bar) {
  search(parts_of(GTK_WIDGET(bar)), FindDirection::forward);
}

void handle_previous(GtkWidget* /*button*/, gpointer bar) {
  search(parts_of(GTK_WIDGET(bar)), FindDirection::backward);
}

void close_bar(GtkWidget* bar) {
  FindBarParts& parts = parts_of(bar);
  webkit_find_controller_search_finish(finder(parts));
  gtk_widget_hide(bar);
  gtk_widget_grab_focus(GTK_WIDGET(parts.view));
}

void handle_stop(GtkSearchEntry* /*entry*/, gpointer bar) { close_bar(GTK_WIDGET(bar)); }

void handle_close(GtkWidget* /*button*/, gpointer bar) { close_bar(GTK_WIDGET(bar)); }

GtkWidget* icon_button(const char* icon, const char* tooltip) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_MENU);
  gtk_widget_set_tooltip_text(button, tooltip);
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  gtk_widget_set_focus_on_click(button, FALSE);
  return button;
}

gboolean handle_find_again(GtkAccelGroup* /*group*/, GObject* /*window*/, guint /*key*/,
                           GdkModifierType modifiers, gpointer bar) {
  find_again(GTK_WIDGET(bar),
             (modifiers & GDK_SHIFT_MASK) != 0 ? FindDirection::backward : FindDirection::forward);
  return TRUE;
}

void connect_find_again(GtkAccelGroup* accel, GtkWidget* bar, GdkModifierType modifiers) {
  GClosure* closure = g_cclosure_new(G_CALLBACK(&handle_find_again), bar, nullptr);
  gtk_accel_group_connect(accel, GDK_KEY_F3, modifiers, static_cast<GtkAccelFlags>(0), closure);
}

}  // namespace

GtkWidget* build_find_bar(WebKitWebView* view, GtkAccelGroup* accel) {
  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_widget_set_name(bar, "find-bar");
  g_object_set(bar, "margin", 4, nullptr);
  GtkWidget* entry = gtk_search_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry), "Find in page");
  gtk_entry_set_width_chars(GTK_ENTRY(entry), 30);
  GtkWidget* previous = icon_button("go-up-symbolic", "Previous match (Shift+F3)");
  GtkWidget* next = icon_button("go-down-symbolic", "Next match (F3)");
  GtkWidget* status = gtk_label_new("");
  GtkWidget* close = icon_button("window-close-symbolic", "Close (Escape)");
  gtk_box_pack_start(GTK_BOX(bar), entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar), previous, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar), next, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar), status, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(bar), close, FALSE, FALSE, 0);

  g_object_set_data_full(G_OBJECT(bar), parts_key, new FindBarParts{view, entry, status},
                         [](gpointer parts) { delete static_cast<FindBarParts*>(parts); });
  g_signal_connect(entry, "search-changed", G_CALLBACK(&handle_changed), bar);
  g_signal_connect(entry, "activate", G_CALLBACK(&handle_activate), bar);
  g_signal_connect(entry, "key-press-event", G_CALLBACK(&handle_entry_key), bar);
  g_signal_connect(entry, "next-match", G_CALLBACK(&handle_activate), bar);
  g_signal_connect(entry, "previous-match", G_CALLBACK(&handle_previous), bar);
  g_signal_connect(entry, "stop-search", G_CALLBACK(&handle_stop), bar);
  g_signal_connect(previous, "clicked", G_CALLBACK(&handle_previous), bar);
  g_signal_connect(next, "clicked", G_CALLBACK(&handle_next), bar);
  g_signal_connect(close, "clicked", G_CALLBACK(&handle_close), bar);
  WebKitFindController* controller = webkit_web_view_get_find_controller(view);
  g_signal_connect_object(controller, "found-text", G_CALLBACK(&handle_found), bar,
                          static_cast<GConnectFlags>(0));
  g_signal_connect_object(controller, "failed-to-find-text", G_CALLBACK(&handle_not_found), bar,
                          static_cast<GConnectFlags>(0));
  connect_find_again(accel, bar, static_cast<GdkModifierType>(0));
  connect_find_again(accel, bar, GDK_SHIFT_MASK);
  gtk_widget_show_all(bar);
  gtk_widget_set_no_show_all(bar, TRUE);
  gtk_widget_hide(bar);
  return bar;
}

void open_find_bar(GtkWidget* bar) {
  FindBarParts& parts = parts_of(bar);
  gtk_widget_show(bar);
  gtk_widget_grab_focus(parts.entry);
  // What was searched before stays, selected, so that typing replaces it.
  gtk_editable_select_region(GTK_EDITABLE(parts.entry), 0, -1);
}

void find_again(GtkWidget* bar, FindDirection direction) {
  FindBarParts& parts = parts_of(bar);
  if (gtk_widget_get_visible(bar)) {
    search(parts, direction);
    return;
  }
  // A closed bar has ended its search: it opens with its text searched
  // again.
  open_find_bar(bar);
  start_search(parts, direction);
}

}  // namespace zirorez::desktop::gtk
