// What the GTK desktop layer's tests share: a run of the application with
// its pages and window (Session), and the means to drive its window as a
// user and the display would. Each test drives the page through the
// layer's own hooks and ends the event loop itself; a hang is bounded by
// the test runner.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "bridge/bridge.h"
#include "desktop/desktop.h"
#include "desktop/gtk/gtk_desktop.h"
#include "downloads/downloads.h"
#include "loopback_server.h"
#include "process_state.h"
#include "shell/shell.h"

namespace zirorez::desktop {

using Page = std::function<AssetResponse()>;

inline constexpr std::string_view test_nonce = "t3st";

// A page of the application's own scheme whose policy admits its inline
// style and script by the test nonce only.
inline AssetResponse nonce_page(std::string body) {
  AssetResponse response;
  response.mime_type = "text/html";
  response.body = "<!doctype html><html><head><meta charset=utf-8></head><body>" + std::move(body) +
                  "</body></html>";
  response.headers = {{"Content-Security-Policy",
                       "default-src 'self'; script-src 'nonce-" + std::string(test_nonce) +
                           "'; style-src 'self' 'nonce-" + std::string(test_nonce) + "'"}};
  return response;
}

inline std::string page_uri(std::string_view path) {
  return "zirorez://localhost" + std::string(path);
}

inline url::Url parsed(const std::string& text) {
  auto url = url::parse(text);
  EXPECT_TRUE(url.has_value()) << text;
  return url.value_or(url::Url{});
}

// The menu the tests' windows carry.
inline Menu test_menu() {
  return Menu{{
      {"&File", {{MenuAction::close_window, "Close"}, {MenuAction::quit, "&Exit"}}},
      {"Edit", {{MenuAction::copy, "&Copy"}, {MenuAction::select_all, "Select &All"}}},
  }};
}

// One run of the application: the pages it serves by path, the window it
// opens, and what the layer reported while it ran.
class Session {
 public:
  std::map<std::string, Page> pages;
  WindowOptions window;
  Menu menu = test_menu();

  std::vector<RunEvent> events;
  std::vector<std::string> asset_requests;
  int status = -1;
  std::shared_ptr<Window> main_window;
  AppHandle app;

  Session() {
    window.label = "main";
    window.title = "zirorez";
    window.inner_size = {1280, 860};
    window.min_inner_size = {900, 600};
    window.content = AppPage{"index.html"};
    window.private_mode = true;
  }

  // Runs the application until one of the hooks ends it.
  void run(SetupHook extra_setup = {}) {
    Builder builder;
    builder.identifier = "com.zirorez.desktop.test";
    builder.product_name = "zirorez";
    builder.version = "0.1.0";
    builder.menu = [this] { return menu; };
    builder.assets = [this](std::string_view path) {
      asset_requests.emplace_back(path);
      auto found = pages.find(std::string(path));
      if (found != pages.end()) return found->second();
      return nonce_page("<p>" + std::string(path) + "</p>");
    };
    builder.setup = [this, extra_setup](const AppHandle& handle) -> Result<void> {
      app = handle;
      if (extra_setup) {
        Result<void> extra = extra_setup(handle);
        if (!extra) return extra;
      }
      auto created = handle->create_window(window);
      if (!created) return created.error();
      main_window = created.value();
      return {};
    };
    auto runner = build(std::move(builder));
    ASSERT_TRUE(runner) << runner.error().text;
    status =
        runner.value()->run([this](const AppHandle&, RunEvent event) { events.push_back(event); });
  }

  void quit() {
    if (app) app->quit();
  }
};

// The one application window that is open; the dialogs that belong to it
// (the page's alert, say) do not count.
inline GtkWindow* only_toplevel() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    if (gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL &&
        gtk_window_get_transient_for(window) == nullptr &&
        gtk_widget_get_visible(GTK_WIDGET(window))) {
      EXPECT_EQ(found, nullptr) << "more than one window is open";
      found = window;
    }
  }
  g_list_free(toplevels);
  return found;
}

// The dialog that belongs to the application window (the page's alert,
// say), or none.
inline GtkWindow* open_dialog() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* item = toplevels; item != nullptr && found == nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    if (gtk_window_get_transient_for(window) != nullptr &&
        gtk_widget_get_visible(GTK_WIDGET(window))) {
      found = window;
    }
  }
  g_list_free(toplevels);
  return found;
}

inline void collect_widgets(GtkWidget* widget, std::vector<GtkWidget*>& out) {
  out.push_back(widget);
  if (GTK_IS_MENU_ITEM(widget)) {
    if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget))) {
      collect_widgets(submenu, out);
    }
  }
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* child = children; child != nullptr; child = child->next) {
    collect_widgets(GTK_WIDGET(child->data), out);
  }
  g_list_free(children);
}

inline GtkWidget* find_widget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
  std::vector<GtkWidget*> all;
  collect_widgets(root, all);
  for (GtkWidget* widget : all) {
    if (match(widget)) return widget;
  }
  return nullptr;
}

inline GtkWidget* menu_item(GtkWindow* window, std::string_view label) {
  return find_widget(GTK_WIDGET(window), [label](GtkWidget* widget) {
    if (!GTK_IS_MENU_ITEM(widget)) return false;
    const gchar* text = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
    return text != nullptr && label == text;
  });
}

struct EndCase {
  std::string name;
  std::function<void(Session&)> end;
};

inline void PrintTo(const EndCase& row, std::ostream* out) { *out << row.name; }

// A backend on 127.0.0.1 whose /start redirects to another origin.
class RedirectingServer {
 public:
  RedirectingServer() {
    server_.routes().Get("/start", [this](const httplib::Request&, httplib::Response& response) {
      response.set_redirect(other_origin() + "/elsewhere");
    });
    server_.routes().Get("/elsewhere",
                         [this](const httplib::Request&, httplib::Response& response) {
                           elsewhere_hits_++;
                           response.set_content("elsewhere", "text/html");
                         });
    server_.routes().Get("/done", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("<p>done</p>", "text/html");
    });
    server_.start();
  }
  std::string origin() const { return server_.origin(); }
  std::string other_origin() const { return "http://localhost:" + std::to_string(server_.port()); }
  int elsewhere_hits() const { return elsewhere_hits_.load(); }

 private:
  std::atomic<int> elsewhere_hits_{0};
  test_support::LoopbackServer server_;
};

// The visible window with this title, or none.
inline GtkWindow* window_titled(std::string_view title) {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    const gchar* text = gtk_window_get_title(window);
    if (gtk_widget_get_visible(GTK_WIDGET(window)) && text != nullptr && title == text) {
      found = window;
    }
  }
  g_list_free(toplevels);
  return found;
}

// The webview of the main window, or none.
inline GtkWidget* main_view() {
  GtkWindow* main = window_titled("zirorez");
  if (main == nullptr) return nullptr;
  return find_widget(GTK_WIDGET(main),
                     [](GtkWidget* widget) { return WEBKIT_IS_WEB_VIEW(widget); });
}

// A left click at (x, y) of `widget`, delivered as the display would.
inline void click(GtkWidget* widget, double x, double y) {
  GdkWindow* target = gtk_widget_get_window(widget);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(target));
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.button = 1;
    if (type == GDK_BUTTON_RELEASE) event->button.state = GDK_BUTTON1_MASK;
    gdk_event_set_device(event, gdk_seat_get_pointer(seat));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

// ------------------------------------- a desktop application's window ----

// Runs the event loop until `done` holds, for at most `seconds`; returns
// whether it held. For use inside a scenario (see `drive`).
inline bool wait_for(const std::function<bool()>& done, int seconds = 30) {
  const gint64 deadline = g_get_monotonic_time() + gint64{seconds} * G_USEC_PER_SEC;
  // Wakes the loop up now and then, so that `done` is looked at again.
  const guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = done();
  while (!held && g_get_monotonic_time() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    held = done();
  }
  g_source_remove(tick);
  return held;
}

// Runs `script` in the page and returns its value as text ("(failed)" when
// it threw).
inline std::string run_js(WebKitWebView* view, const std::string& script) {
  struct Answer {
    bool done = false;
    std::string text;
  } answer;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto& out = *static_cast<Answer*>(data);
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value == nullptr) {
          out.text = "(failed)";
        } else {
          gchar* text = jsc_value_to_string(value);
          out.text = text;
          g_free(text);
          g_object_unref(value);
        }
        out.done = true;
      },
      &answer);
  EXPECT_TRUE(wait_for([&] { return answer.done; })) << "no answer to " << script;
  return answer.text;
}

// The webview of the only window.
inline WebKitWebView* the_view() {
  GtkWindow* window = only_toplevel();
  if (window == nullptr) return nullptr;
  return WEBKIT_WEB_VIEW(find_widget(GTK_WIDGET(window),
                                     [](GtkWidget* widget) { return WEBKIT_IS_WEB_VIEW(widget); }));
}

// A key pressed and released on the window, as the keyboard delivers it:
// with the key's code, and with Shift where the key needs it.
inline void press_key(guint keyval, GdkModifierType modifiers = static_cast<GdkModifierType>(0)) {
  // A dialog that the window shows has the keyboard.
  GtkWindow* window = open_dialog();
  if (window == nullptr) window = only_toplevel();
  ASSERT_NE(window, nullptr);
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count);
  ASSERT_GT(count, 0) << "no key gives " << gdk_keyval_name(keyval);
  guint state = modifiers;
  // The keypad's digits come with Num Lock on, other second-level keys with
  // Shift.
  const bool keypad = keyval >= GDK_KEY_KP_Space && keyval <= GDK_KEY_KP_9;
  if (keys[0].level == 1) state |= keypad ? GDK_MOD2_MASK : GDK_SHIFT_MASK;
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.state = state;
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  g_free(keys);
}

// A press and release of mouse button `button` at (x, y) of the page.
inline void press_button(guint button, double x, double y) {
  GtkWidget* view = GTK_WIDGET(the_view());
  ASSERT_NE(view, nullptr);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(view));
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.button = button;
    gdk_event_set_device(event, gdk_seat_get_pointer(seat));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

// A scroll over the page with `modifiers` held, delivered as the display
// would: a notch in `direction`, or with GDK_SCROLL_SMOOTH one of `delta_y`;
// from `source` where one is given.
inline void scroll_over_page(GdkScrollDirection direction, GdkModifierType modifiers,
                             double delta_y = 0, GdkDevice* source = nullptr) {
  GtkWidget* view = GTK_WIDGET(the_view());
  ASSERT_NE(view, nullptr);
  GdkEvent* event = gdk_event_new(GDK_SCROLL);
  event->scroll.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
  event->scroll.time = GDK_CURRENT_TIME;
  event->scroll.x = 200;
  event->scroll.y = 200;
  event->scroll.direction = direction;
  event->scroll.delta_y = delta_y;
  event->scroll.state = modifiers;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(view));
  gdk_event_set_device(event, gdk_seat_get_pointer(seat));
  if (source != nullptr) gdk_event_set_source_device(event, source);
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// A notch of the mouse wheel over the page, with `modifiers` held.
inline void turn_wheel(GdkScrollDirection direction, GdkModifierType modifiers) {
  scroll_over_page(direction, modifiers);
}

// Runs `scenario` once the page at `path` has first finished loading, outside
// the hook, then ends the run.
inline void drive(Session& session, std::string path,
                  std::function<void(WebKitWebView*)> scenario) {
  auto started = std::make_shared<bool>(false);
  session.window.on_page_load = [&session, path = std::move(path), scenario = std::move(scenario),
                                 started](Window&, const url::Url& page, LoadEvent event) {
    if (event != LoadEvent::finished || *started || !page.href().ends_with(path)) return;
    *started = true;
    gtk::post([&session, scenario] {
      scenario(the_view());
      session.quit();
    });
  };
}

// A page script that logs each key the page gets into `keys`, as
// "Control+a" and the like.
inline const std::string key_log_script =
    "var keys=[];addEventListener('keydown',function(e){keys.push((e.ctrlKey?'Control+':'')+"
    "(e.altKey?'Alt+':'')+e.key);});";

inline std::string script_tag(const std::string& code) {
  return "<script nonce=" + std::string(test_nonce) + ">" + code + "</script>";
}

// The page's last logged key (see key_log_script).
inline std::string last_key(WebKitWebView* view) {
  return run_js(view, "String(keys[keys.length-1])");
}

// Presses Shift, a key that nothing acts on, and waits until the page has
// seen it: WebKit hands the page one key at a time, so the page has then
// seen every key pressed before. What the window does with a key that the
// page did not take may come a little later; the tests wait for it.
inline void settle(WebKitWebView* view) {
  press_key(GDK_KEY_Shift_L);
  EXPECT_TRUE(wait_for([&] { return last_key(view) == "Shift"; }));
}

// Waits until the page at `path` has loaded in `view`.
inline bool wait_for_page(WebKitWebView* view, std::string_view path) {
  return wait_for([&] {
    const gchar* uri = webkit_web_view_get_uri(view);
    return uri != nullptr && std::string_view(uri).ends_with(path) &&
           !webkit_web_view_is_loading(view);
  });
}

// Loads `path` of the application's scheme by script, as a page's link would.
inline void go_to(WebKitWebView* view, const std::string& path) {
  run_js(view, "location.href='" + page_uri(path) + "'");
  EXPECT_TRUE(wait_for_page(view, path)) << path;
}

inline Page logging_page(const std::string& body = "<p>page</p>", const std::string& code = "") {
  return [body, code] { return nonce_page(body + script_tag(key_log_script + code)); };
}

// Every widget under `root`, the webview's own (its dialogs) included.
inline GtkWidget* find_any_widget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
  if (match(root)) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  struct Search {
    const std::function<bool(GtkWidget*)>* match;
    GtkWidget* found = nullptr;
  } search{&match};
  gtk_container_forall(
      GTK_CONTAINER(root),
      [](GtkWidget* child, gpointer data) {
        auto& s = *static_cast<Search*>(data);
        if (s.found == nullptr) s.found = find_any_widget(child, *s.match);
      },
      &search);
  return search.found;
}

// A button shown in the application window, or in a dialog of it.
inline GtkWidget* button_labelled(std::string_view label) {
  const auto labelled = [label](GtkWidget* widget) {
    const gchar* text = GTK_IS_BUTTON(widget) ? gtk_button_get_label(GTK_BUTTON(widget)) : nullptr;
    return text != nullptr && label == text && gtk_widget_get_mapped(widget);
  };
  for (GtkWindow* window : {open_dialog(), only_toplevel()}) {
    if (window == nullptr) continue;
    if (GtkWidget* button = find_any_widget(GTK_WIDGET(window), labelled)) return button;
  }
  return nullptr;
}

inline void activate_menu_item(std::string_view label) {
  GtkWidget* item = menu_item(only_toplevel(), label);
  ASSERT_NE(item, nullptr) << label;
  gtk_menu_item_activate(GTK_MENU_ITEM(item));
}

}  // namespace zirorez::desktop
