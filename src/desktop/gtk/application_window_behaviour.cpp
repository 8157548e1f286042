// What makes a window of this program behave as a desktop application's
// window rather than as a web browser's: a context menu that edits and
// copies but never navigates or downloads, the page's own keys before the
// menu's shortcuts, zoom by Ctrl+wheel, sizes that fit the screen, and
// closing that asks the page first (also when the page itself asks to close).
//
// What WebKitGTK does not do on its own, checked on 2.50 and kept so by the
// layer's tests: it binds no reload key (F5, Ctrl+R, Ctrl+Shift+R), no
// history key (Alt+Left/Right, BackSpace, the keyboard's Back and Forward
// keys) and no mouse back/forward button; it has no find bar and no print
// preview of its own, and zooms on no key or wheel. Those keys reach the page
// like any other. Swiping and developer tools are settings (window.cpp).
//
// The window goes back and forward in its history as a browser does, with
// Alt+Left/Right, the keyboard's Back and Forward keys and the mouse's back
// and forward buttons, which the page does not see: a page that
// has no way back of its own (a PDF the page linked to, shown in the engine's
// viewer) is left the way it was come to. Each step is put to the navigation
// hook like any navigation, so it never leads back to the start page once
// the backend's page has been shown.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "gtk_desktop.h"

namespace zirorez::desktop::gtk {
namespace {

// ---------------------------------------------------------- context menu ----

// Whether the page's context menu keeps an item with this action. What edits
// or copies the page's text and images stays. What navigates, reloads,
// stops, opens a window, downloads or saves (a link, an image, a video),
// copies an address (the backend's addresses end with the program), or
// inspects the page goes. An action that a later WebKit adds goes too,
// until it is known to be one that edits.
bool kept_in_context_menu(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU:
    case WEBKIT_CONTEXT_MENU_ACTION_BOLD:
    case WEBKIT_CONTEXT_MENU_ACTION_ITALIC:
    case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE:
    case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE:
    // A video or sound in the page is played where it is.
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE:
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS:
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP:
    case WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN:
      return true;
    default:
      return false;
  }
}

// The input methods' and Unicode submenus hold the system's own entries
// (they type text); they are kept whole.
bool keeps_whole_submenu(WebKitContextMenuAction action) {
  return action == WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS ||
         action == WEBKIT_CONTEXT_MENU_ACTION_UNICODE;
}

std::vector<WebKitContextMenuItem*> items_of(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> items;
  for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
    items.push_back(WEBKIT_CONTEXT_MENU_ITEM(item->data));
  }
  return items;
}

// Removes from `menu` the items that are not kept, any submenu left empty,
// and the separators that no longer separate anything.
void keep_editing_items(WebKitContextMenu* menu) {
  for (WebKitContextMenuItem* item : items_of(menu)) {
    if (webkit_context_menu_item_is_separator(item)) continue;
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    bool keep = kept_in_context_menu(action);
    WebKitContextMenu* submenu = webkit_context_menu_item_get_submenu(item);
    if (keep && submenu != nullptr && !keeps_whole_submenu(action)) {
      keep_editing_items(submenu);
      keep = webkit_context_menu_get_n_items(submenu) > 0;
    }
    if (!keep) webkit_context_menu_remove(menu, item);
  }
  bool after_item = false;
  std::vector<WebKitContextMenuItem*> items = items_of(menu);
  for (std::size_t index = 0; index < items.size(); ++index) {
    if (!webkit_context_menu_item_is_separator(items[index])) {
      after_item = true;
      continue;
    }
    const bool before_item = std::any_of(
        items.begin() + static_cast<std::ptrdiff_t>(index) + 1, items.end(),
        [](WebKitContextMenuItem* next) { return !webkit_context_menu_item_is_separator(next); });
    const bool follows_separator =
        index > 0 && webkit_context_menu_item_is_separator(items[index - 1]);
    if (!after_item || !before_item || follows_separator) {
      webkit_context_menu_remove(menu, items[index]);
    }
  }
}

// Nothing left to offer shows no menu at all.
gboolean handle_context_menu(WebKitWebView* /*view*/, WebKitContextMenu* menu, GdkEvent* /*event*/,
                             WebKitHitTestResult* /*hit*/, gpointer /*window*/) {
  keep_editing_items(menu);
  return webkit_context_menu_get_n_items(menu) == 0;
}

// ------------------------------------------------------------------- keys ----

// Every key press goes first to the focused widget: the page, or a dialog
// that the page opened (its prompt() box), so that Ctrl+A, C, V, X, Z and
// Shift+Z, and any other key, reach the page's own handlers and editing.
// Only a key that it does not take goes to the window's accelerators and
// access keys (the menu's shortcuts, Alt+letter); the menu bar's F10 stays
// with the menu bar.
//
// WebKit takes every key on its first pass and answers later: a key the page
// did not take (no handler called preventDefault and WebKit's own editing did
// not use it) comes through here a second time, and then the webview passes
// it on. This handler must therefore be the whole of the window's key
// handling: GtkWindow's own would give the key to the webview once more.
// A step through the window's history: back (-1) or forward (1), where
// there is a page to step to.
void step_history(WebKitWebView* view, int step) {
  if (step < 0 && webkit_web_view_can_go_back(view)) webkit_web_view_go_back(view);
  if (step > 0 && webkit_web_view_can_go_forward(view)) webkit_web_view_go_forward(view);
}

// The history step that a key the page has not taken stands for; 0 for none.
int history_key_step(const GdkEventKey* event) {
  const guint modifiers = event->state & static_cast<guint>(gtk_accelerator_get_default_mod_mask());
  if (event->keyval == GDK_KEY_Back) return -1;
  if (event->keyval == GDK_KEY_Forward) return 1;
  // Alt alone; an X server that maps Meta to Alt's key reports both.
  const guint others = GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_SUPER_MASK | GDK_HYPER_MASK;
  if ((modifiers & GDK_MOD1_MASK) == 0 || (modifiers & others) != 0) return 0;
  if (event->keyval == GDK_KEY_Left || event->keyval == GDK_KEY_KP_Left) return -1;
  if (event->keyval == GDK_KEY_Right || event->keyval == GDK_KEY_KP_Right) return 1;
  return 0;
}

//
// The history keys are the window's before the page's, as in a browser:
// WebKit takes an arrow key for scrolling even where nothing scrolls, so
// Alt+Left would never come back from the page.
gboolean handle_window_key(GtkWidget* widget, GdkEventKey* event, gpointer window) {
  GtkWindow* gtk_window = GTK_WINDOW(widget);
  if (const int step = history_key_step(event); step != 0) {
    WebKitWebView* view = static_cast<GtkWindowHandle*>(window)->web_view();
    if (view != nullptr && event->type == GDK_KEY_PRESS) step_history(view, step);
    if (view != nullptr) return TRUE;
  }
  if (gtk_window_propagate_key_event(gtk_window, event)) return TRUE;
  if (gtk_window_activate_key(gtk_window, event)) return TRUE;
  gtk_bindings_activate_event(G_OBJECT(gtk_window), event);
  return TRUE;
}

// The mouse's back (8) and forward (9) buttons, before the page sees them.
gboolean handle_history_button(GtkWidget* widget, GdkEventButton* event, gpointer /*window*/) {
  if (event->type != GDK_BUTTON_PRESS || (event->button != 8 && event->button != 9)) return FALSE;
  step_history(WEBKIT_WEB_VIEW(widget), event->button == 8 ? -1 : 1);
  return TRUE;
}

// ------------------------------------------------------------------- zoom ----

// What is left of a smooth scroll towards the next zoom step.
constexpr char scroll_rest_key[] = "zirorez-zoom-scroll";

void zoom_page(WebKitWebView* view, MenuAction action) {
  webkit_web_view_set_zoom_level(view, next_zoom(webkit_web_view_get_zoom_level(view), action));
}

// Whether a smooth scroll comes from a mouse's wheel rather than from a
// touchpad or the like. GTK 3 hands a wheel to a widget that takes smooth
// scrolling (as the webview does) as smooth deltas only, without the
// notches, and the size of a notch is the compositor's: 1.0 under X11 and
// under some Wayland compositors, 1.5 under others (the wheel's 15 degrees
// a notch that libinput reports, which GTK divides by 10). On Wayland GTK
// names the source by a device of its own ("Wayland Wheel Scrolling"), on
// X11 it is the mouse itself; both are mouse sources.
bool from_wheel(const GdkEventScroll* event) {
  GdkDevice* source = gdk_event_get_source_device(reinterpret_cast<const GdkEvent*>(event));
  return source != nullptr && gdk_device_get_source(source) == GDK_SOURCE_MOUSE;
}

// The zoom steps (in when positive) that a smooth scroll of `delta_y`
// (towards the user when positive) makes, with `rest` the part of a step
// left from the scrolls before. A wheel makes one step a notch, whatever
// size the compositor gives the notch: added up, notches of 1.5 would zoom
// one step and two in turn. A wheel that reports parts of a notch (a
// high-resolution wheel) has its parts added up to a step. A touchpad's
// deltas add up to steps of 1, as it scrolls a page by.
double smooth_scroll_steps(double delta_y, bool wheel, double& rest) {
  if (wheel && std::abs(delta_y) >= 1) {
    rest = 0;
    return delta_y < 0 ? 1 : -1;
  }
  rest -= delta_y;
  const double steps = std::trunc(rest);
  rest = wheel && steps != 0 ? 0 : rest - steps;
  return steps;
}

// Ctrl+wheel zooms the page, a step per notch, and the page does not see it:
// WebKit scrolls a long page on Ctrl+wheel and never hands the wheel back.
gboolean handle_scroll(GtkWidget* widget, GdkEventScroll* event, gpointer /*window*/) {
  const GdkModifierType modifiers = static_cast<GdkModifierType>(
      event->state & static_cast<guint>(gtk_accelerator_get_default_mod_mask()));
  if (modifiers != GDK_CONTROL_MASK) return FALSE;
  auto* view = WEBKIT_WEB_VIEW(widget);
  double steps = 0;
  switch (event->direction) {
    case GDK_SCROLL_UP:
      steps = 1;
      break;
    case GDK_SCROLL_DOWN:
      steps = -1;
      break;
    case GDK_SCROLL_SMOOTH: {
      auto* rest = static_cast<double*>(g_object_get_data(G_OBJECT(view), scroll_rest_key));
      if (rest == nullptr) {
        rest = g_new0(double, 1);
        g_object_set_data_full(G_OBJECT(view), scroll_rest_key, rest, g_free);
      }
      steps = smooth_scroll_steps(event->delta_y, from_wheel(event), *rest);
      break;
    }
    default:
      return TRUE;
  }
  for (; steps >= 1; --steps) zoom_page(view, MenuAction::zoom_in);
  for (; steps <= -1; ++steps) zoom_page(view, MenuAction::zoom_out);
  return TRUE;
}

// ---------------------------------------------------------------- closing ----

// The window's close button, and Close and Exit in the menu, which close it
// the same way: the page is asked first.
gboolean handle_delete(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer window) {
  static_cast<GtkWindowHandle*>(window)->ask_to_close();
  return TRUE;
}

// The page that a window being closed loads to leave its page (see
// GtkWindowHandle::ask_to_close).
constexpr char leaving_page[] = "about:blank";

// The page has let the window go: the empty page starts to load, or, at
// the latest, takes the page's place. Both are looked at: when the empty
// page replaces a load still on its way (the program sending the window
// elsewhere as the user closes it), WebKit reports its start under the
// address of the page being left, and only its commit under its own.
void handle_leaving_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<GtkWindowHandle*>(data);
  if ((event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_COMMITTED) || !window->is_closing()) {
    return;
  }
  const gchar* uri = webkit_web_view_get_uri(view);
  if (uri != nullptr && std::string_view(uri) == leaving_page) window->destroy();
}

// The page agreed to close, or closed itself.
void handle_view_close(WebKitWebView* /*view*/, gpointer window) {
  static_cast<GtkWindowHandle*>(window)->destroy();
}

// The name under which a page's window.close() reaches the window.
constexpr char close_channel[] = "zirorezWindowClose";

// WebKit lets a script close only a window that a script opened, or one that
// has not navigated since it opened; this window has (from the start page to
// the backend's page), so WebKit would refuse, quietly. The page's
// window.close() is therefore routed to the window, which closes as its close
// button does (the page's beforeunload still asks).
constexpr char close_script[] =
    "(function () {"
    "  var channel = window.webkit.messageHandlers.zirorezWindowClose;"
    "  window.close = function close() { channel.postMessage(null); };"
    "})();";

void handle_close_message(WebKitUserContentManager* /*content*/, gpointer /*value*/,
                          gpointer view) {
  if (auto window = GtkWindowHandle::of_view(WEBKIT_WEB_VIEW(view))) window->ask_to_close();
}

void route_script_close(WebKitWebView* view) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  if (!webkit_user_content_manager_register_script_message_handler(content, close_channel)) return;
  g_signal_connect_object(content,
                          (std::string("script-message-received::") + close_channel).c_str(),
                          G_CALLBACK(&handle_close_message), view, static_cast<GConnectFlags>(0));
  WebKitUserScript* script =
      webkit_user_script_new(close_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// ------------------------------------------------------------------ sizes ----

// What a window's frame and title bar, drawn by the window manager around
// the window, take from the work area: it cannot be measured before the
// window is shown.
constexpr LogicalSize frame_allowance{16, 48};

// The monitor that a new window opens on: window managers place it where the
// pointer is; failing that, the primary monitor, or the first.
GdkMonitor* opening_monitor(GdkDisplay* display) {
  if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
      int x = 0;
      int y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y)) return monitor;
    }
  }
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
  return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

}  // namespace

WindowSizes screen_fitted_sizes(GtkWidget* window, const WindowOptions& options, int menu_height) {
  LogicalSize room;  // unknown: the sizes stay as asked
  if (GdkMonitor* monitor = opening_monitor(gtk_widget_get_display(window))) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    room = {area.width - frame_allowance.width, area.height - frame_allowance.height - menu_height};
  }
  return fit_window_sizes(options.inner_size, options.min_inner_size, room);
}

void behave_as_application_window(GtkWindowHandle& window) {
  WebKitWebView* view = window.web_view();
  g_signal_connect(view, "context-menu", G_CALLBACK(&handle_context_menu), &window);
  g_signal_connect(view, "scroll-event", G_CALLBACK(&handle_scroll), &window);
  g_signal_connect(view, "button-press-event", G_CALLBACK(&handle_history_button), &window);
  g_signal_connect(view, "close", G_CALLBACK(&handle_view_close), &window);
  g_signal_connect(view, "load-changed", G_CALLBACK(&handle_leaving_load), &window);
  route_script_close(view);
  show_script_dialogs(window);
  GtkWidget* widget = GTK_WIDGET(window.gtk_window());
  g_signal_connect(widget, "key-press-event", G_CALLBACK(&handle_window_key), &window);
  g_signal_connect(widget, "delete-event", G_CALLBACK(&handle_delete), &window);
}

void GtkWindowHandle::ask_to_close() {
  if (view_ == nullptr) return;
  // A page that cannot answer (its process hangs) cannot keep the window.
  if (!webkit_web_view_get_is_web_process_responsive(view_)) {
    destroy();
    return;
  }
  // The page is asked by leaving it for an empty page: WebKit gives it its
  // beforeunload (which may ask the user) before that load may start, and
  // its pagehide and unload when it goes. The window closes once the load
  // starts; if the page keeps the user, no load starts and nothing closes.
  // The empty page goes through the navigation hook, which admits about:
  // pages. (WebKit's own webkit_web_view_try_close closes the page without
  // asking when the page's process has not begun to answer within 50 ms, as
  // a busy process may not.) From now on the program's own navigations are
  // not made (GtkWindowHandle::navigate): one begun now would take the place
  // of the empty page's load, and the window would stay. WebKit says nothing
  // when the page keeps the user, so they are not made after that either;
  // the page itself still navigates as it likes.
  closing_ = true;
  webkit_web_view_load_uri(view_, leaving_page);
}

}  // namespace zirorez::desktop::gtk
