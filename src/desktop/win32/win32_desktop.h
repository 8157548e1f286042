// The Win32 implementation of the desktop layer: the types behind the
// handles of desktop.h. Private to this folder.
//
// Threads: every window, COM and WebView2 object here is touched on the
// event-loop thread only, which is a single-threaded COM apartment. What
// other threads may call (Window::eval, Window::navigate, App::get_window,
// App::quit) goes through `Win32App::post`, a lock, or an atomic.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "WebView2.h"
#include "desktop/desktop.h"
#include "desktop/win32/com.h"
#include "desktop/win32/environment.h"
#include "desktop/win32/instance.h"
#include "desktop/win32/keys.h"
#include "relay/relay.h"

namespace zirorez::desktop::win32 {

class Win32App;

// Whether the webview's own context menu keeps the item with the runtime's
// unlocalised name `name`: only what edits or copies the page's text and
// images does; anything else (navigating, reloading, saving, printing, new
// windows, link addresses, the inspector, and whatever a later runtime adds)
// is left out.
bool keeps_context_menu_item(std::wstring_view name);

// Whether a failed CreateCoreWebView2Controller is worth another attempt:
// not when the runtime reports that the user data folder is in use with
// other options (ERROR_INVALID_STATE), nor when the creation was aborted,
// nor when the runtime may not use the user data folder
// (data_folder_refused).
bool retry_controller_creation(HRESULT result);

// Whether a failed CreateCoreWebView2Controller says that the runtime may
// not use the user data folder: E_UNEXPECTED, as the runtime's
// documentation gives it, or access denied.
bool data_folder_refused(HRESULT result);

// A new environment, made the way the first was; the window's creation
// asks for one before it tries again.
using RenewEnvironment = std::function<Result<ComPtr<ICoreWebView2Environment>>()>;

// One window: its HWND, its menu bar and the WebView2 controller that
// fills its client area.
class Win32Window final : public Window, public std::enable_shared_from_this<Win32Window> {
 public:
  Win32Window(Win32App& app, WindowOptions options);

  const std::string& label() const override { return options_.label; }
  [[nodiscard]] bool eval(std::string script) override;
  [[nodiscard]] bool eval_then(std::string script, ScriptDone done) override;
  [[nodiscard]] bool navigate(const url::Url& target) override;
  [[nodiscard]] bool set_allowed_addresses(page::AllowedAddresses reach) override;
  // What the page may reach, when it is held to a reach. Event-loop thread.
  const std::optional<page::AllowedAddresses>& reach() const { return reach_; }

  // Event-loop thread only, from here on.
  // Makes the webview in `environment` and shows the window's first content;
  // returns once the webview exists, or the window has closed meanwhile.
  // A failed creation is tried again a bounded number of times, each from
  // a new environment that `renew` makes, after a pause that grows.
  [[nodiscard]] Result<void> open_webview(ComPtr<ICoreWebView2Environment> environment,
                                          const RenewEnvironment& renew);
  // The webview takes the whole client area; minimised, it keeps its size.
  void fit_webview();
  void focus_webview();
  // The window was deactivated, or the webview lost the keyboard: keys
  // pressed before (an Alt held) mean nothing after.
  void keyboard_lost();
  void window_moved();
  // Runs an Edit menu action in the page.
  void edit(MenuAction action);
  // Runs a View menu action: the page's zoom.
  void zoom(MenuAction action);
  // File › Print… (print.cpp): the page shown, through the system's Print
  // dialog; nothing on the start page.
  void print_page();
  // Edit › Find… (find.cpp): opens the runtime's find bar; find_again goes
  // to the next or the previous match of its text (F3, Shift+F3).
  void open_find();
  void find_again(FindDirection direction);
  // The webview renders only while shown: hidden while the window is
  // minimised.
  void show_webview(bool visible);
  // The HWND is being destroyed: the webview goes with it.
  void close_webview();

  Win32App& app() { return app_; }
  const WindowOptions& options() const { return options_; }
  bool is_open() const { return open_.load(); }

  HWND hwnd = nullptr;
  // The minimum inner size, fitted to the screen the window opened on.
  LogicalSize min_inner_size;

 private:
  void attach(ComPtr<ICoreWebView2Controller> controller);
  void add_event_handlers();
  void add_navigation_handlers();
  void add_asset_handler();
  void add_reach_filter();
  HRESULT refuse_request(ICoreWebView2WebResourceRequestedEventArgs* args);
  void add_download_handler();
  void add_failure_handler();
  void add_context_menu_handler();
  void add_close_handler();
  void add_script_dialog_handler();
  HRESULT script_dialog_opening(ICoreWebView2ScriptDialogOpeningEventArgs* args);
  // The webview's find session, where the runtime has one.
  ComPtr<ICoreWebView2Find> finder() const;
  // The page's permission requests and its full screen
  // (application_window_behaviour.cpp).
  void add_permission_handlers();
  HRESULT permission_requested(ICoreWebView2PermissionRequestedEventArgs* args);
  void full_screen_changed();
  void apply_settings();
  void add_key_handler();
  HRESULT key_pressed(ICoreWebView2AcceleratorKeyPressedEventArgs* args);
  // Opens the menu bar (0), the window menu (' ') or a menu by its access
  // key, as the keyboard does in a window without a webview.
  void open_menu_from_keyboard(wchar_t key);
  HRESULT navigation_starting(ICoreWebView2NavigationStartingEventArgs* args, bool frame);
  HRESULT navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
  HRESULT new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args);
  HRESULT web_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT download_starting(ICoreWebView2DownloadStartingEventArgs* args);
  // The page crash hook's answer for the page's process that ended.
  CrashAnswer page_crash_answer(ICoreWebView2ProcessFailedEventArgs* args);
  HRESULT process_failed(ICoreWebView2ProcessFailedEventArgs* args);
  // The page's render process has stopped responding: the user is asked to
  // wait or to reload it (hung_page.cpp).
  void page_unresponsive();
  void ask_about_hung_page();
  std::wstring first_content() const;
  // Runs `script` in the page now, or once the page loading has loaded.
  void run_script(std::wstring script, ScriptDone done);
  // Runs `script` in the page; a failure inside the runtime drops it. Then
  // `done`, if any, gets its value (absent when the runtime reports a
  // failure), unless the window has closed.
  void execute(const std::wstring& script, ScriptDone done = nullptr);
  // Carries out an Edit menu action by a page script, where the DevTools
  // protocol cannot.
  void edit_by_script(MenuAction action);

  Win32App& app_;
  WindowOptions options_;
  // Whether the webview exists and the window has not closed: requests
  // from other threads are delivered only then.
  std::atomic<bool> open_{false};
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
  // A top-level page is loading (or none has loaded yet): scripts asked
  // for meanwhile wait until it has, in `held_scripts_`, rather than run
  // in a document that is not there yet.
  bool page_loading_ = true;
  // The navigation whose page is loading, once one has been admitted; the
  // end of another (a cancelled one) does not end the wait.
  std::optional<UINT64> loading_navigation_;
  struct HeldScript {
    std::wstring script;
    ScriptDone done;
  };
  std::vector<HeldScript> held_scripts_;
  // Counts the pages that the user reloaded away from a hang: a script's
  // answer that comes from before such a reload is dropped, with what
  // waited on it.
  unsigned hung_page_reloads_ = 0;
  // The user is being asked about a hung page; or, after they chose to
  // wait, when they may be asked again (GetTickCount64).
  bool asking_about_hung_page_ = false;
  ULONGLONG hung_page_quiet_until_ = 0;
  // Whether the controller was last told to show the webview.
  bool shown_ = true;
  // The menu's keys, read from what the webview reports.
  MenuKeys keys_;
  // A find session has been started (open_find): F3 goes on with it.
  bool find_started_ = false;
  // The menu is open from the keyboard: the window keeps the keyboard.
  bool menu_from_keyboard_ = false;
  // What the page may reach, when it is held to a reach; and whether every
  // request is put to this window for it (add_reach_filter).
  std::optional<page::AllowedAddresses> reach_;
  bool reach_filtered_ = false;
  // Whether the runtime puts the requests of frames of another origin than
  // the page's to this window too (the request source kinds); without, a
  // frame whose document has another origin is not let in.
  bool reach_sees_other_origin_frames_ = false;
  // While the page's element fills the screen: the window's style, menu
  // bar and place before, to go back to.
  struct FrameBeforeFullScreen {
    LONG_PTR style = 0;
    HMENU menu = nullptr;
    WINDOWPLACEMENT placement{};
  };
  std::optional<FrameBeforeFullScreen> full_screen_;
};

// The application: its windows, the WebView2 environment, the message
// window that carries requests over from other threads, and the run events.
class Win32App final : public App, public std::enable_shared_from_this<Win32App> {
 public:
  explicit Win32App(Builder builder);
  ~Win32App() override;
  Win32App(const Win32App&) = delete;
  Win32App& operator=(const Win32App&) = delete;

  [[nodiscard]] Result<void> build();
  int run(RunEventHook on_event);

  [[nodiscard]] Result<std::shared_ptr<Window>> create_window(WindowOptions options) override;
  std::shared_ptr<Window> get_window(std::string_view label) override;
  void quit() override;
  void run_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  const page::AssetServing& asset_serving() const override;
  [[nodiscard]] std::optional<std::filesystem::path> ask_save_path(
      std::string_view title, std::string_view suggested_name) override;
  void tell(std::string_view message) override;

  // Runs `task` on the event-loop thread, later; any thread. False when it
  // cannot be delivered (the event loop has ended).
  bool post(std::function<void()> task);
  // Runs the event loop's messages until `done` holds. False when the loop
  // was told to end meanwhile; the end request then stays pending.
  bool pump_until(const std::function<bool()>& done);
  // Runs the event loop's messages for `milliseconds`, or until `abandoned`
  // holds. False when the loop was told to end meanwhile, as pump_until.
  bool pause(DWORD milliseconds, const std::function<bool()>& abandoned);
  // A window's reach has changed: the relay carries the page's connections
  // on to the loopback ports that the windows' reaches name, from now on.
  void reach_changed();
  // The webview's browser process has failed: tells the user in `window`
  // and ends the application.
  void browser_failed(Win32Window& window);

  const Builder& builder() const { return builder_; }
  const Menu& menu() const { return menu_; }

  // Files that the user dropped on a window or chose with File › Open…: to
  // the hand-over hook, as a later launch's, unless the application is
  // ending.
  void hand_over_files(std::vector<std::filesystem::path> files);
  // Whether files handed over now would reach a page (Builder::takes_files).
  bool takes_files() const;
  // File › Open… over `window`: the chosen files to hand_over_files. One
  // dialog at a time; asked again meanwhile, nothing more opens.
  void choose_files(Win32Window& window);

  LRESULT window_message(Win32Window& window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT app_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  // The installed runtime's loader, or why there is none.
  [[nodiscard]] Result<Loader> find_runtime();
  // The argument string that the webview of a window with `options` starts
  // with: the window's own, and for a window held to a reach, those that
  // send its connections through the relay (started here, once).
  [[nodiscard]] Result<std::string> webview_arguments(const WindowOptions& options);
  // The shared environment, made on first use while the messages flow;
  // given up when `abandoned` holds meanwhile.
  [[nodiscard]] Result<ComPtr<ICoreWebView2Environment>> environment_for(
      const std::string& browser_arguments, const Loader& loader,
      const std::function<bool()>& abandoned);
  // Keeps `browser_running_` true until the browser processes of
  // `environment` have exited.
  void watch_browser_exit(const ComPtr<ICoreWebView2Environment>& environment);
  // Sizes `window` (just made) to its starting size, fitted with its
  // minimum to the work area of its monitor, and keeps it on that area.
  void fit_to_screen(Win32Window& window, bool has_menu);
  void emit(RunEvent event);
  void run_menu_action(Win32Window& window, MenuAction action);
  void window_destroyed(Win32Window& window);
  void discard(Win32Window& window);
  void begin_exit();
  void drop_pending_tasks();
  // A later launch's files: to the hand-over hook, and the windows to the
  // front when they were taken.
  HandOverAnswer receive(std::vector<std::filesystem::path> files);
  void bring_to_front();

  Builder builder_;
  Menu menu_;
  HICON icon_ = nullptr;
  // The windows' class background: the start page's, in the app mode.
  HBRUSH background_ = nullptr;
  HWND message_window_ = nullptr;
  RunEventHook on_event_;
  bool exiting_ = false;
  bool browser_failed_ = false;
  bool choosing_files_ = false;
  // The webview's browser processes run (as far as the runtime can tell).
  bool browser_running_ = false;
  ComPtr<ICoreWebView2Environment> environment_;
  std::string environment_arguments_;
  // The proxy that the webview's browser makes every connection through,
  // once a window held to a reach has been made.
  std::unique_ptr<relay::Relay> relay_;

  // Tasks waiting for their timer (run_after), by timer id.
  std::map<UINT_PTR, std::function<void()>> timers_;
  UINT_PTR next_timer_ = 1;

  std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<Win32Window>, std::less<>> windows_;
};

}  // namespace zirorez::desktop::win32
