// The application menu as a GTK menu bar. Every item is one of the
// platform's predefined actions; the shell handles no menu event itself.
#include <utility>
#include <vector>

#include "gtk_desktop.h"

namespace zirorez::desktop::gtk {
namespace {

struct ItemAction {
  GtkWindowHandle* window;
  MenuAction action;
  std::string product_name;
  std::string version;
};

// "&" marks the access key in a menu description; GTK marks it with "_".
std::string mnemonic_label(std::string_view label) {
  std::string out;
  for (std::size_t i = 0; i < label.size(); ++i) {
    char c = label[i];
    if (c == '&' && i + 1 < label.size() && label[i + 1] == '&') {
      out += '&';
      ++i;
    } else if (c == '&') {
      out += '_';
    } else if (c == '_') {
      out += "__";
    } else {
      out += c;
    }
  }
  return out;
}

std::string_view default_label(MenuAction action) {
  switch (action) {
    case MenuAction::open_files:
      return "_Open\u2026";
    case MenuAction::close_window:
      return "Close";
    case MenuAction::quit:
      return "_Quit";
    case MenuAction::undo:
      return "_Undo";
    case MenuAction::redo:
      return "_Redo";
    case MenuAction::cut:
      return "Cu_t";
    case MenuAction::copy:
      return "_Copy";
    case MenuAction::paste:
      return "_Paste";
    case MenuAction::select_all:
      return "Select _All";
    case MenuAction::minimize:
      return "_Minimize";
    case MenuAction::maximize:
      return "Ma_ximize";
    case MenuAction::zoom_in:
      return "Zoom _In";
    case MenuAction::zoom_out:
      return "Zoom _Out";
    case MenuAction::actual_size:
      return "_Actual Size";
    case MenuAction::about:
      return "_About";
    case MenuAction::print:
      return "_Print…";
    case MenuAction::find:
      return "_Find…";
    case MenuAction::separator:
      return "";
  }
  return "";
}

struct Accelerator {
  guint key = 0;
  GdkModifierType modifiers = static_cast<GdkModifierType>(0);
};

Accelerator accelerator(MenuAction action) {
  switch (action) {
    case MenuAction::open_files:
      return {GDK_KEY_o, GDK_CONTROL_MASK};
    case MenuAction::close_window:
      return {GDK_KEY_w, GDK_CONTROL_MASK};
    case MenuAction::quit:
      return {GDK_KEY_q, GDK_CONTROL_MASK};
    case MenuAction::undo:
      return {GDK_KEY_z, GDK_CONTROL_MASK};
    case MenuAction::redo:
      return {GDK_KEY_z, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK)};
    case MenuAction::cut:
      return {GDK_KEY_x, GDK_CONTROL_MASK};
    case MenuAction::copy:
      return {GDK_KEY_c, GDK_CONTROL_MASK};
    case MenuAction::paste:
      return {GDK_KEY_v, GDK_CONTROL_MASK};
    case MenuAction::select_all:
      return {GDK_KEY_a, GDK_CONTROL_MASK};
    case MenuAction::zoom_in:
      return {GDK_KEY_plus, GDK_CONTROL_MASK};
    case MenuAction::zoom_out:
      return {GDK_KEY_minus, GDK_CONTROL_MASK};
    case MenuAction::actual_size:
      return {GDK_KEY_0, GDK_CONTROL_MASK};
    case MenuAction::print:
      return {GDK_KEY_p, GDK_CONTROL_MASK};
    case MenuAction::find:
      return {GDK_KEY_f, GDK_CONTROL_MASK};
    default:
      return {};
  }
}

// Further keys for the same action, not shown in the menu: Ctrl+= zooms in
// without Shift, and the keypad's plus, minus and 0 do what the main keys do.
std::vector<Accelerator> other_accelerators(MenuAction action) {
  switch (action) {
    case MenuAction::zoom_in:
      return {{GDK_KEY_equal, GDK_CONTROL_MASK}, {GDK_KEY_KP_Add, GDK_CONTROL_MASK}};
    case MenuAction::zoom_out:
      return {{GDK_KEY_KP_Subtract, GDK_CONTROL_MASK}};
    case MenuAction::actual_size:
      return {{GDK_KEY_KP_0, GDK_CONTROL_MASK}};
    default:
      return {};
  }
}

void edit(GtkWindowHandle& window, const char* command) {
  if (WebKitWebView* view = window.web_view()) {
    webkit_web_view_execute_editing_command(view, command);
  }
}

void zoom(GtkWindowHandle& window, MenuAction action) {
  if (WebKitWebView* view = window.web_view()) {
    webkit_web_view_set_zoom_level(view, next_zoom(webkit_web_view_get_zoom_level(view), action));
  }
}

void toggle_maximized(GtkWindow* window) {
  if (gtk_window_is_maximized(window)) {
    gtk_window_unmaximize(window);
  } else {
    gtk_window_maximize(window);
  }
}

void show_about(const ItemAction& item) {
  GtkWindow* parent = item.window->gtk_window();
  GList* icons = gtk_window_get_default_icon_list();
  GdkPixbuf* logo = nullptr;
  // The largest image up to the About box's usual logo size.
  constexpr int logo_size = 128;
  for (GList* icon = icons; icon != nullptr; icon = icon->next) {
    auto* image = GDK_PIXBUF(icon->data);
    int width = gdk_pixbuf_get_width(image);
    if (width > logo_size) continue;
    if (logo == nullptr || width > gdk_pixbuf_get_width(logo)) logo = image;
  }
  gtk_show_about_dialog(parent, "program-name", item.product_name.c_str(), "version",
                        item.version.c_str(), "logo", logo, "title",
                        ("About " + item.product_name).c_str(), nullptr);
  g_list_free(icons);
}

void activate(GtkMenuItem* /*item*/, gpointer data) {
  const auto& item = *static_cast<ItemAction*>(data);
  GtkWindowHandle& window = *item.window;
  switch (item.action) {
    case MenuAction::open_files:
      // Once the menu has closed, and not inside its activation.
      post([weak = window.weak_from_this()] {
        auto held = weak.lock();
        auto app = held ? held->app() : nullptr;
        if (app && held->is_open()) app->choose_files(held->gtk_window());
      });
      break;
    case MenuAction::close_window:
      window.close();
      break;
    case MenuAction::quit:
      // As closing each window: a page with unsaved work may keep it.
      if (auto app = window.app()) app->close_windows();
      break;
    case MenuAction::undo:
      edit(window, WEBKIT_EDITING_COMMAND_UNDO);
      break;
    case MenuAction::redo:
      edit(window, WEBKIT_EDITING_COMMAND_REDO);
      break;
    case MenuAction::cut:
      edit(window, WEBKIT_EDITING_COMMAND_CUT);
      break;
    case MenuAction::copy:
      edit(window, WEBKIT_EDITING_COMMAND_COPY);
      break;
    case MenuAction::paste:
      edit(window, WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case MenuAction::select_all:
      edit(window, WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case MenuAction::minimize:
      if (GtkWindow* gtk_window = window.gtk_window()) gtk_window_iconify(gtk_window);
      break;
    case MenuAction::maximize:
      if (GtkWindow* gtk_window = window.gtk_window()) toggle_maximized(gtk_window);
      break;
    case MenuAction::zoom_in:
    case MenuAction::zoom_out:
    case MenuAction::actual_size:
      zoom(window, item.action);
      break;
    case MenuAction::about:
      show_about(item);
      break;
    case MenuAction::print:
      print_page(window);
      break;
    case MenuAction::find:
      if (GtkWidget* bar = window.find_bar()) open_find_bar(bar);
      break;
    case MenuAction::separator:
      break;
  }
}

void free_action(gpointer data, GClosure* /*closure*/) { delete static_cast<ItemAction*>(data); }

// An item's keys work while the menu bar is hidden (the page is full
// screen): GTK would take them only from an item whose bar is on screen.
// They still reach the item only through its window, from its own keys.
gboolean can_activate_keys(GtkWidget* item, guint /*signal*/, gpointer /*data*/) {
  return gtk_widget_is_sensitive(item);
}

GtkWidget* build_item(const MenuItem& entry, GtkWindowHandle& window, GtkAccelGroup* accel,
                      const Builder& builder) {
  if (entry.action == MenuAction::separator) return gtk_separator_menu_item_new();
  std::string label =
      entry.label.empty() ? std::string(default_label(entry.action)) : mnemonic_label(entry.label);
  GtkWidget* item = gtk_menu_item_new_with_mnemonic(label.c_str());
  auto* action = new ItemAction{&window, entry.action, builder.product_name, builder.version};
  g_signal_connect_data(item, "activate", G_CALLBACK(&activate), action, &free_action,
                        static_cast<GConnectFlags>(0));
  g_signal_connect(item, "can-activate-accel", G_CALLBACK(&can_activate_keys), nullptr);
  Accelerator keys = accelerator(entry.action);
  if (keys.key != 0) {
    gtk_widget_add_accelerator(item, "activate", accel, keys.key, keys.modifiers,
                               GTK_ACCEL_VISIBLE);
  }
  for (const Accelerator& other : other_accelerators(entry.action)) {
    gtk_widget_add_accelerator(item, "activate", accel, other.key, other.modifiers,
                               static_cast<GtkAccelFlags>(0));
  }
  return item;
}

}  // namespace

GtkWidget* build_menu_bar(const Menu& menu, GtkWindowHandle& window, GtkAccelGroup* accel,
                          const Builder& builder) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const Submenu& submenu : menu.submenus) {
    GtkWidget* top = gtk_menu_item_new_with_mnemonic(mnemonic_label(submenu.label).c_str());
    GtkWidget* items = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(items), accel);
    for (const MenuItem& entry : submenu.items) {
      gtk_menu_shell_append(GTK_MENU_SHELL(items), build_item(entry, window, accel, builder));
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), items);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  return bar;
}

}  // namespace zirorez::desktop::gtk
