// The GTK implementation of the desktop layer: the types behind the handles
// of desktop.h. Private to this folder.
//
// Threads: every GTK and WebKit object here is touched on the event-loop
// thread only. What other threads may call (Window::eval, Window::navigate,
// App::get_window, App::quit) goes through `post`, a lock, or an atomic.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/desktop.h"
#include "instance.h"

namespace zirorez::desktop::gtk {

class GtkApp;
class GtkWindowHandle;

// How this layer serves the built-in pages: under the scheme "zirorez".
const page::AssetServing& asset_serving();

// The user's download folder (XDG's), or the home folder where none is
// set: where downloads are proposed to go, and where the Save dialog opens.
std::filesystem::path download_folder();

// The Save dialog (App::ask_save_path): the system's file chooser, opened
// in the download folder, over `parent` (none: no window) without being
// modal for it.
std::optional<std::filesystem::path> ask_save_path(GtkWindow* parent, std::string_view title,
                                                   std::string_view suggested_name);

// The user's documents folder (XDG's), or the home folder where none is
// set: where File › Open… opens.
std::filesystem::path documents_folder();

// File › Open…: the system's file chooser, over `parent` and not modal for
// it, in the documents folder, several files at once, the documents with
// these extensions shown first (any case). The chosen files, in the
// chooser's order; none when the user cancels. Returns when the chooser
// closes (see run_dialog).
std::vector<std::filesystem::path> ask_open_paths(GtkWindow* parent,
                                                  const std::vector<std::string>& extensions);

// Files dragged onto `window`, whose widgets exist, go to its application's
// hand-over hook (GtkApp::hand_over_files), and to nothing else.
void take_file_drops(GtkWindowHandle& window);

// Runs `task` on the event-loop thread, later, from any thread.
void post(std::function<void()> task);

// One window: the GtkWindow, its menu bar and its webview.
class GtkWindowHandle final : public Window, public std::enable_shared_from_this<GtkWindowHandle> {
 public:
  GtkWindowHandle(std::weak_ptr<GtkApp> app, WindowOptions options);
  ~GtkWindowHandle() override;

  const std::string& label() const override { return options_.label; }
  [[nodiscard]] bool eval(std::string script) override;
  [[nodiscard]] bool eval_then(std::string script, ScriptDone done) override;
  [[nodiscard]] bool navigate(const url::Url& target) override;
  [[nodiscard]] bool set_allowed_addresses(page::AllowedAddresses reach) override;

  // Event-loop thread only, from here on.
  // Builds the widgets with `context` as the webview's context and shows
  // the window on its first content.
  void open(WebKitWebContext* context, const Menu& menu);
  // Closes the window as its close button would: see ask_to_close.
  void close();
  // Asks the page whether it may go (its beforeunload, which may ask the
  // user) and destroys the window if it may; otherwise the window stays.
  void ask_to_close();
  // Destroys the window at once, without asking.
  void destroy();
  bool is_open() const { return open_.load(); }
  // The user has asked to close the window and the page has not kept it
  // (yet): see ask_to_close.
  bool is_closing() const { return closing_; }

  const WindowOptions& options() const { return options_; }
  std::shared_ptr<GtkApp> app() const { return app_.lock(); }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  // The window's find bar (see build_find_bar); none without a menu.
  GtkWidget* find_bar() const { return find_bar_; }

  // The window whose webview is `view`, or none.
  static std::shared_ptr<GtkWindowHandle> of_view(WebKitWebView* view);

 private:
  void connect_view_signals();
  void on_destroyed();
  // The addresses the page may request (allowed_addresses.cpp):
  // `apply_allowed_addresses` compiles `allowed` into a content filter and,
  // once compiled, puts it in place of the one before;
  // `after_allowed_addresses` runs `task` once every filter asked for holds.
  void apply_allowed_addresses(const page::AllowedAddresses& allowed);
  void allowed_addresses_compiled(WebKitUserContentFilter* filter, unsigned serial);
  void after_allowed_addresses(std::function<void()> task);

  static void handle_destroy(GtkWidget* widget, gpointer self);
  static gboolean handle_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* handle_create(WebKitWebView* view, WebKitNavigationAction* action,
                                  gpointer self);
  static void handle_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean handle_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* failing_uri,
                                     GError* error, gpointer self);
  static void handle_web_process_terminated(WebKitWebView* view,
                                            WebKitWebProcessTerminationReason reason,
                                            gpointer self);
  static gboolean handle_full_screen(WebKitWebView* view, gpointer self);
  static gboolean handle_full_screen_left(WebKitWebView* view, gpointer self);
  static gboolean handle_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  // Hides the menu bar while the page and the window are full screen, and
  // shows it otherwise.
  void show_menu_bar_unless_full_screen();

  std::weak_ptr<GtkApp> app_;
  WindowOptions options_;
  std::atomic<bool> open_{false};
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* find_bar_ = nullptr;
  // The menu bar, none without a menu: hidden while the page is full screen.
  GtkWidget* menu_bar_ = nullptr;
  // The page's element fills the screen; the window does, as GTK last said.
  bool page_full_screen_ = false;
  bool window_full_screen_ = false;
  // Set by ask_to_close: the window is leaving its page in order to close.
  // A page that keeps the user by its beforeunload leaves it set (WebKit
  // does not say so; the page's address even stays the empty page's).
  bool closing_ = false;
  // The page load in progress has failed; its end is not a finished load.
  bool load_failed_ = false;
  // The target of the navigation last admitted, until its load starts.
  std::optional<url::Url> admitted_target_;
  // The page whose load started last, as told to the page-load hook.
  std::optional<url::Url> loading_;
  // Reaches being compiled, the loads that wait for them, the number of
  // the last reach asked for and of the one in force, and its filter.
  int filters_compiling_ = 0;
  std::vector<std::function<void()>> held_until_filter_;
  unsigned filter_serial_ = 0;
  unsigned filter_in_force_ = 0;
  std::string filter_id_;
};

// The application: its windows, the webview contexts, the run-event hook.
class GtkApp final : public App, public std::enable_shared_from_this<GtkApp> {
 public:
  explicit GtkApp(Builder builder);
  ~GtkApp() override;

  [[nodiscard]] Result<std::shared_ptr<Window>> create_window(WindowOptions options) override;
  std::shared_ptr<Window> get_window(std::string_view label) override;
  void quit() override;
  void run_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  const page::AssetServing& asset_serving() const override;
  [[nodiscard]] std::optional<std::filesystem::path> ask_save_path(
      std::string_view title, std::string_view suggested_name) override;
  void tell(std::string_view message) override;

  // Event-loop thread only, from here on.
  int run(RunEventHook on_event);
  const Builder& builder() const { return builder_; }
  void window_closed(const std::string& label);
  // Asks every window to close as its close button does (see
  // GtkWindowHandle::ask_to_close); the application ends once the last has
  // closed. Unlike quit, a page may keep its window and the application.
  void close_windows();
  // Files that the user dropped on a window or chose with File › Open…: to
  // the hand-over hook, as a later launch's, unless the application is
  // ending.
  void hand_over_files(std::vector<std::filesystem::path> files);
  // Whether files handed over now would reach a page (Builder::takes_files).
  bool takes_files() const;
  // File › Open… over `window`: the chosen files to hand_over_files. One
  // chooser at a time; asked again meanwhile, nothing more opens.
  void choose_files(GtkWindow* window);

 private:
  WebKitWebContext* context_for(bool private_mode);
  // The window that a dialog of the application belongs to: the open
  // window the user is in, else an open one; none without windows.
  GtkWindow* dialog_parent();
  void start();
  void request_exit();
  // Takes every window off the screen, at once, without destroying it.
  void hide_windows();
  // A later launch's files: to the hand-over hook, and the windows to the
  // front when they were taken.
  HandOverAnswer receive(HandOver hand_over);
  // Brings the windows to the front with the launch's token or startup
  // identifier; on Wayland without a token, once the window has one of its
  // own (request_activation_token).
  void bring_to_front(const HandOver& hand_over);
  void present_windows(const HandOver& hand_over);
  void deliver(RunEvent event);

  static gboolean run_start(gpointer self);
  static gboolean handle_stop_signal(gpointer self);

  Builder builder_;
  Menu menu_;
  RunEventHook on_event_;
  // The private and the persistent webview context, made when first needed.
  WebKitWebContext* private_context_ = nullptr;
  WebKitWebContext* shared_context_ = nullptr;

  std::mutex windows_lock_;
  std::map<std::string, std::shared_ptr<GtkWindowHandle>, std::less<>> windows_;

  bool exiting_ = false;
  bool choosing_files_ = false;
};

// Shows `dialog` (made not modal) and runs the event
// loop until the user answers it; returns the answer. The windows stay
// usable meanwhile. When the application is asked to end, every open dialog
// is hidden and answered GTK_RESPONSE_CANCEL, and so is every later one
// without being shown, until `allow_dialogs`. Event-loop thread only.
gint run_dialog(GtkNativeDialog* dialog);
// Ends every open dialog, and every later one, as described above.
void end_dialogs();
void allow_dialogs();
// Shows `message` in a message box titled `title` over `parent`, without
// disabling it, and returns; the box goes when answered or with `parent`.
void tell(GtkWindow* parent, std::string_view title, std::string_view message);

// The content filter's rules for `reach`, in WebKit's JSON form.
std::string content_filter_rules(const page::AllowedAddresses& reach);
// Removes the compiled filters kept while the program ran.
void remove_filter_store();

// Makes the webview's JavaScript engine able to give pages shared memory
// (SharedArrayBuffer), for the web processes started from now on; each
// webview then gives it to cross-origin-isolated pages only (window.cpp).
// Before GTK starts, while the process has one thread.
void allow_shared_memory();

// Serves the application's own scheme on `context` from `app`'s assets, and
// saves downloads through the windows' download hooks.
void attach_context(WebKitWebContext* context, GtkApp* app);

// Why the web processes cannot run in their sandbox here, as a sentence's
// end; absent when they can. The sandbox (bubblewrap) needs namespaces
// that a system may not allow an ordinary user to make, and WebKit ends
// the whole program when it finds it cannot make them; this asks
// bubblewrap first, once per process. Event-loop thread.
std::optional<std::string> sandbox_unavailable();

// Makes `window`, whose widgets exist, behave as a desktop application's
// window: see application_window_behaviour.cpp.
void behave_as_application_window(GtkWindowHandle& window);
// Asks the user to wait or to reload when the window's page stops
// responding (hung_page.cpp).
void watch_page_responsiveness(GtkWindowHandle& window);
// The starting and minimum inner sizes of `window` (not yet shown) fitted to
// the work area of the monitor it opens on, less its frame and its menu bar
// of `menu_height`.
WindowSizes screen_fitted_sizes(GtkWidget* window, const WindowOptions& options, int menu_height);

// File › Print… (print.cpp): the page `window` shows, through the system's
// Print dialog over the window; nothing on the start page.
void print_page(GtkWindowHandle& window);

// The find bar of a window showing `view` (find_bar.cpp), hidden until
// opened; F3 and Shift+F3, in `accel`, find again. The bar is a widget for
// the window to place.
enum class FindDirection { forward, backward };
GtkWidget* build_find_bar(WebKitWebView* view, GtkAccelGroup* accel);
// Shows the bar with the keyboard in its field (Edit › Find…).
void open_find_bar(GtkWidget* bar);
// The next match, or the previous, of the bar's text (opening the bar
// where it is closed).
void find_again(GtkWidget* bar, FindDirection direction);

// Shows the page's alert, confirm, prompt and beforeunload dialogs in
// dialogs of the program's own, over the window (script_dialogs.cpp).
void show_script_dialogs(GtkWindowHandle& window);

// The menu bar for `menu`, acting on `window`; accelerators go to `accel`.
GtkWidget* build_menu_bar(const Menu& menu, GtkWindowHandle& window, GtkAccelGroup* accel,
                          const Builder& builder);

// Asks the Wayland compositor for an activation token in the name of
// `window` (shown) itself, with no input of the user's behind it: for a
// window that comes to the front for a launch that brought no token of its
// own. GTK's own request in that case names an input serial that the
// program was never given, which wlroots' compositors refuse, so that the
// window gives no sign at all; a token without one is granted, and its use
// marks the window as wanting attention, or activates it, as the
// compositor's policy says. `on_token` gets the token on the event-loop
// thread once the compositor answers. Returns false, and never calls
// `on_token`, where the display is not Wayland or offers no
// xdg_activation_v1 (activation.cpp). Event-loop thread only.
bool request_activation_token(GtkWindow* window, std::function<void(std::string)> on_token);

}  // namespace zirorez::desktop::gtk
