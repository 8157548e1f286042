// A window's webview on Windows: Microsoft Edge WebView2 in the client area,
// its creation, scripts and navigation, and the hooks of the window's
// options wired to its events. Its other concerns are beside it:
// resource_filter.cpp (the page's requests), downloads.cpp, and
// application_window_behaviour.cpp (context menu, editing, zoom, keys, closing).
#include <windows.h>

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "base/wide_win32.h"
#include "desktop/win32/environment.h"
#include "desktop/win32/webview.h"
#include "desktop/win32/win32_desktop.h"

namespace zirorez::desktop::win32 {
namespace {

Error creation_failed(HRESULT result) {
  return Error{"the webview could not be created: " +
               hresult_text(FAILED(result) ? result : E_POINTER)};
}

// How many times the webview's controller is asked for before the window
// gives up: the runtime's documentation asks hosts to retry a failed
// creation, from a new environment.
constexpr int controller_attempts = 3;

// The pause before the attempt `attempt` (2, 3, ...): short, and growing,
// so that what made the last one fail (a runtime being updated, a busy
// machine) has a moment to pass.
DWORD controller_retry_pause(int attempt) { return 250u << (attempt - 2); }

}  // namespace

std::optional<url::Url> parse_wide(const std::wstring& text) {
  if (text.empty()) return std::nullopt;
  return url::parse(wide::to_utf8_lossy(text));
}

bool retry_controller_creation(HRESULT result) {
  return FAILED(result) && result != HRESULT_FROM_WIN32(ERROR_INVALID_STATE) && result != E_ABORT &&
         !data_folder_refused(result);
}

bool data_folder_refused(HRESULT result) {
  return result == E_UNEXPECTED || result == E_ACCESSDENIED;
}

Win32Window::Win32Window(Win32App& app, WindowOptions options)
    : app_(app), options_(std::move(options)) {}

bool Win32Window::eval(std::string script) { return eval_then(std::move(script), nullptr); }

bool Win32Window::eval_then(std::string script, ScriptDone done) {
  if (!open_.load()) return false;
  // A script too large for the memory left is dropped where it cannot be
  // made, here or on the event-loop thread: no exception leaves a window
  // procedure, and nothing else ends.
  try {
    return app_.post(
        [weak = weak_from_this(), script = std::move(script), done = std::move(done)]() mutable {
          const auto self = weak.lock();
          if (!self || !self->open_.load() || !self->webview_) return;
          try {
            std::wstring text = wide::from_utf8(script);
            std::string().swap(script);  // the UTF-8 copy goes before the page gets its own
            self->run_script(std::move(text), std::move(done));
          } catch (const std::bad_alloc&) {
          }
        });
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void Win32Window::run_script(std::wstring script, ScriptDone done) {
  if (page_loading_) {
    held_scripts_.push_back({std::move(script), std::move(done)});
    return;
  }
  execute(script, std::move(done));
}

void Win32Window::execute(const std::wstring& script, ScriptDone done) {
  // The runtime reports through the completed handler whether it ran the
  // script (errorCode) and the script's value as JSON, "null" for
  // undefined or an unhandled exception (ExecuteScript's documentation);
  // a script it could not run (one too large for its memory, say) is then
  // dropped, as one that could not be delivered.
  // Called from the webview's own handlers too: nothing is thrown back
  // into the runtime.
  try {
    // Whichever comes first, the handler or a refusal of the call itself,
    // answers `done`, once.
    auto pending = std::make_shared<ScriptDone>(std::move(done));
    auto completed = make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
        IID_ICoreWebView2ExecuteScriptCompletedHandler,
        [weak = weak_from_this(), pending, reloads = hung_page_reloads_](HRESULT result,
                                                                         LPCWSTR value) -> HRESULT {
          const ScriptDone answer = std::exchange(*pending, nullptr);
          const auto self = weak.lock();
          if (!answer || !self || !self->open_.load()) return S_OK;
          if (self->hung_page_reloads_ != reloads) return S_OK;
          try {
            std::optional<std::string> json;
            if (SUCCEEDED(result)) json = value != nullptr ? wide::to_utf8_lossy(value) : "null";
            answer(*self, std::move(json));
          } catch (const std::bad_alloc&) {
          }
          return S_OK;
        });
    const HRESULT sent = webview_->ExecuteScript(script.c_str(), completed.get());
    if (FAILED(sent)) {
      if (const ScriptDone answer = std::exchange(*pending, nullptr)) answer(*this, std::nullopt);
    }
  } catch (const std::bad_alloc&) {
  }
}

bool Win32Window::navigate(const url::Url& target) {
  if (!open_.load()) return false;
  return app_.post([weak = weak_from_this(), href = target.href()] {
    const auto self = weak.lock();
    if (!self || !self->open_.load() || !self->webview_) return;
    self->webview_->Navigate(wide::from_utf8(href).c_str());
  });
}

Result<void> Win32Window::open_webview(ComPtr<ICoreWebView2Environment> environment,
                                       const RenewEnvironment& renew) {
  HRESULT made_controller = E_FAIL;
  ComPtr<ICoreWebView2Controller> controller;
  for (int attempt = 1; attempt <= controller_attempts; ++attempt) {
    if (attempt > 1) {
      // The runtime's advice: a runtime update may have removed the
      // version the old environment runs, so a new one is made.
      if (!app_.pause(controller_retry_pause(attempt), [this] { return hwnd == nullptr; })) {
        return Error{"the application ended while its webview was being made"};
      }
      if (hwnd == nullptr) return {};
      Result<ComPtr<ICoreWebView2Environment>> renewed = renew();
      if (hwnd == nullptr) return {};
      if (!renewed.ok()) return renewed.error();
      environment = renewed.value();
    }
    environment_ = environment;
    const auto with_options =
        environment.query<ICoreWebView2Environment10>(IID_ICoreWebView2Environment10);
    if (!with_options) {
      return Error{
          "the installed WebView2 Runtime is too old to keep no browsing data; "
          "update it and start the program again"};
    }
    ComPtr<ICoreWebView2ControllerOptions> controller_options;
    const HRESULT made =
        with_options->CreateCoreWebView2ControllerOptions(controller_options.put());
    if (FAILED(made) || !controller_options) return creation_failed(made);
    // InPrivate: no browsing data outlives the process.
    controller_options->put_IsInPrivateModeEnabled(options_.private_mode ? TRUE : FALSE);

    auto creation = std::make_shared<Creation<ICoreWebView2Controller>>();
    auto completed = creation_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, creation);
    made_controller = with_options->CreateCoreWebView2ControllerWithOptions(
        hwnd, controller_options.get(), completed.get());
    if (SUCCEEDED(made_controller)) {
      // The caller relies on the webview existing on return, so the
      // creation is awaited here with the messages still flowing.
      app_.pump_until([this, &creation] { return creation->done || hwnd == nullptr; });
      // A window closed meanwhile is handed back closed; its requests then
      // report that they were not delivered.
      if (hwnd == nullptr) {
        if (creation->object) creation->object->Close();
        return {};
      }
      made_controller = creation->done ? creation->result : E_ABORT;
    }
    if (SUCCEEDED(made_controller) && creation->object) {
      controller = creation->object;
      break;
    }
    if (SUCCEEDED(made_controller)) made_controller = E_POINTER;
    if (data_folder_refused(made_controller)) {
      return Error{data_folder_refused_text(user_data_folder(app_.builder().identifier),
                                            app_.builder().product_name)};
    }
    if (!retry_controller_creation(made_controller)) break;
  }
  if (!controller) return creation_failed(made_controller);
  attach(controller);
  if (!webview_) return creation_failed(E_NOINTERFACE);
  webview_->Navigate(first_content().c_str());
  return {};
}

std::wstring Win32Window::first_content() const {
  if (const auto* page = std::get_if<AppPage>(&options_.content)) {
    return wide::from_utf8(app_.asset_serving().page_address(page->path));
  }
  return wide::from_utf8(std::get<url::Url>(options_.content).href());
}

void Win32Window::attach(ComPtr<ICoreWebView2Controller> controller) {
  controller_ = std::move(controller);
  controller_->get_CoreWebView2(webview_.put());
  if (!webview_) return;
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(webview_->get_Settings(settings.put())) && settings) {
    settings->put_AreDevToolsEnabled(FALSE);
    // Pages get no channel to the program.
    settings->put_IsWebMessageEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    // The page's alert, confirm, prompt and beforeunload raise
    // ScriptDialogOpening instead (script_dialogs.cpp).
    settings->put_AreDefaultScriptDialogsEnabled(FALSE);
  }
  apply_settings();
  // Files dropped on the window are not handed to the page as a browser
  // drop (nor opened as file: pages); the program takes its documents from
  // the command line.
  const auto drops = controller_.query<ICoreWebView2Controller4>(IID_ICoreWebView2Controller4);
  if (drops) {
    drops->put_AllowExternalDrop(FALSE);
  }
  add_event_handlers();
  fit_webview();
  // A window started minimised (a shortcut set to run minimised) shows its
  // webview once it is restored.
  shown_ = IsIconic(hwnd) == FALSE;
  controller_->put_IsVisible(shown_ ? TRUE : FALSE);
  open_.store(true);
  if (GetFocus() == hwnd) focus_webview();
}

void Win32Window::apply_settings() {
  // Browser commands off, desktop commands on: no status bubble with the
  // backend's addresses, no swipe back to a page that has gone, and none of
  // the browser's own keys (find, print, reload, history, developer
  // tools). The page's zoom stays: Ctrl with the mouse wheel (the zoom
  // control), and Ctrl with plus, minus and 0 as the menu's own keys
  // (keys.cpp), as the browser's keys take those along.
  ComPtr<ICoreWebView2Settings> settings;
  if (FAILED(webview_->get_Settings(settings.put())) || !settings) return;
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_IsZoomControlEnabled(TRUE);
  // A page that cannot be loaded is the hook's to tell (LoadEvent::failed):
  // the runtime shows a blank page rather than its own error page.
  settings->put_IsBuiltInErrorPageEnabled(FALSE);
  if (const auto keys = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
    keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  }
  if (const auto swipe = settings.query<ICoreWebView2Settings6>(IID_ICoreWebView2Settings6)) {
    swipe->put_IsSwipeNavigationEnabled(FALSE);
  }
}

void Win32Window::fit_webview() {
  // Minimised, the client area is 0 x 0: the webview keeps its size, so
  // the page is not laid out again at nothing, and again on restore.
  if (!controller_ || hwnd == nullptr || IsIconic(hwnd)) return;
  RECT client{};
  GetClientRect(hwnd, &client);
  controller_->put_Bounds(client);
}

void Win32Window::focus_webview() {
  // A menu opened from the keyboard has it until it closes.
  if (menu_from_keyboard_) return;
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void Win32Window::window_moved() {
  if (controller_) controller_->NotifyParentWindowPositionChanged();
}

void Win32Window::show_webview(bool visible) {
  // The runtime keeps rendering a webview that is not told it is hidden.
  if (!controller_ || shown_ == visible) return;
  shown_ = visible;
  controller_->put_IsVisible(visible ? TRUE : FALSE);
}

void Win32Window::close_webview() {
  open_.store(false);
  // A menu bar taken off for full screen goes with the window.
  if (full_screen_ && full_screen_->menu != nullptr) DestroyMenu(full_screen_->menu);
  full_screen_.reset();
  if (controller_) controller_->Close();
  held_scripts_.clear();
  webview_.reset();
  controller_.reset();
  environment_.reset();
}

void Win32Window::add_event_handlers() {
  add_navigation_handlers();
  add_asset_handler();
  add_download_handler();
  add_failure_handler();
  add_context_menu_handler();
  add_close_handler();
  add_key_handler();
  add_script_dialog_handler();
  add_permission_handlers();
}

void Win32Window::add_navigation_handlers() {
  EventRegistrationToken token{};
  const std::weak_ptr<Win32Window> weak = weak_from_this();
  webview_->add_NavigationStarting(
      make_handler<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            const auto self = weak.lock();
            return self ? self->navigation_starting(args, false) : S_OK;
          })
          .get(),
      &token);
  // WebView2 asks about the navigations of frames inside the page apart;
  // they are held to the same rule as the page.
  webview_->add_FrameNavigationStarting(
      make_handler<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            const auto self = weak.lock();
            return self ? self->navigation_starting(args, true) : S_OK;
          })
          .get(),
      &token);
  webview_->add_NavigationCompleted(
      make_handler<ICoreWebView2NavigationCompletedEventHandler>(
          IID_ICoreWebView2NavigationCompletedEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
            const auto self = weak.lock();
            return self ? self->navigation_completed(args) : S_OK;
          })
          .get(),
      &token);
  webview_->add_NewWindowRequested(
      make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
            const auto self = weak.lock();
            if (!self) return args->put_Handled(TRUE);
            return self->new_window_requested(args);
          })
          .get(),
      &token);
}

HRESULT Win32Window::navigation_starting(ICoreWebView2NavigationStartingEventArgs* args,
                                         bool frame) {
  LPWSTR uri = nullptr;
  args->get_Uri(&uri);
  const std::optional<url::Url> target = parse_wide(take_co_text(uri));
  bool admitted = true;
  // Every navigation is put to the hook with its target, a history one
  // (back, forward: the mouse's buttons, the keys, a swipe, the page's
  // history.back()) included: one to a page the hook refuses, as the start
  // page once the backend's page has been shown, is cancelled, and the
  // page stays where it is.
  // An address that cannot be parsed cannot be put to the hook, and so is
  // not loaded.
  if (options_.on_navigation) admitted = target.has_value() && options_.on_navigation(*target);
  // A frame whose document would have an opaque origin (about: documents
  // take their parent's) where the runtime would not show its requests.
  if (admitted && frame && reach_ && !reach_sees_other_origin_frames_ && target &&
      target->origin() == "null" && target->scheme() != "about") {
    admitted = false;
  }
  if (!admitted) return args->put_Cancel(TRUE);
  // A server's redirect continues the page load that has started already.
  BOOL redirected = FALSE;
  args->get_IsRedirected(&redirected);
  if (frame || redirected) return S_OK;
  page_loading_ = true;
  UINT64 navigation = 0;
  if (SUCCEEDED(args->get_NavigationId(&navigation))) loading_navigation_ = navigation;
  if (target && options_.on_page_load) {
    const auto keep = shared_from_this();
    options_.on_page_load(*this, *target, LoadEvent::started);
  }
  return S_OK;
}

namespace {

// What a completed navigation was: finished, failed, or neither. The
// runtime reports as unsuccessful a navigation that was cancelled or
// replaced (OPERATION_CANCELED), one that became a download
// (CONNECTION_ABORTED), and a page served with an HTTP error status, which
// is the server's own page (ICoreWebView2NavigationCompletedEventArgs:
// IsSuccess is FALSE when "HTTP server responds with 4xx"; the
// WebErrorStatus says whether the failure is "catastrophic"). Anything
// else left no page: no connection, the response cut off.
std::optional<LoadEvent> completion_event(BOOL success,
                                          ICoreWebView2NavigationCompletedEventArgs* args) {
  if (success) return LoadEvent::finished;
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  args->get_WebErrorStatus(&status);
  if (status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED ||
      status == COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED) {
    return std::nullopt;
  }
  int http_status = 0;
  if (const auto with_status = ComPtr<ICoreWebView2NavigationCompletedEventArgs>::share(args)
                                   .query<ICoreWebView2NavigationCompletedEventArgs2>(
                                       IID_ICoreWebView2NavigationCompletedEventArgs2)) {
    with_status->get_HttpStatusCode(&http_status);
  }
  if (status == COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN && http_status >= 400) {
    return LoadEvent::finished;
  }
  return LoadEvent::failed;
}

}  // namespace

HRESULT Win32Window::navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
  UINT64 navigation = 0;
  const bool other_navigation = loading_navigation_ &&
                                SUCCEEDED(args->get_NavigationId(&navigation)) &&
                                navigation != *loading_navigation_;
  if (!other_navigation) {
    // The page is there now (or an error page is): held scripts run in it.
    page_loading_ = false;
    for (HeldScript& held : std::exchange(held_scripts_, {})) {
      if (webview_) execute(held.script, std::move(held.done));
    }
  }
  BOOL success = FALSE;
  args->get_IsSuccess(&success);
  if (!options_.on_page_load || !webview_) return S_OK;
  const std::optional<LoadEvent> event = completion_event(success, args);
  if (!event) return S_OK;
  LPWSTR source = nullptr;
  webview_->get_Source(&source);
  if (const std::optional<url::Url> page = parse_wide(take_co_text(source))) {
    const auto keep = shared_from_this();
    options_.on_page_load(*this, *page, *event);
  }
  return S_OK;
}

HRESULT Win32Window::new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args) {
  // Handled without a new window: the page's request opens nothing.
  args->put_Handled(TRUE);
  if (!options_.on_new_window) return S_OK;
  LPWSTR uri = nullptr;
  args->get_Uri(&uri);
  const std::optional<url::Url> target = parse_wide(take_co_text(uri));
  if (!target) return S_OK;
  NewWindowFeatures features;
  ComPtr<ICoreWebView2WindowFeatures> asked;
  if (SUCCEEDED(args->get_WindowFeatures(asked.put())) && asked) {
    BOOL has_size = FALSE;
    BOOL has_position = FALSE;
    UINT32 value = 0;
    asked->get_HasSize(&has_size);
    asked->get_HasPosition(&has_position);
    if (has_size && SUCCEEDED(asked->get_Width(&value))) features.width = static_cast<int>(value);
    if (has_size && SUCCEEDED(asked->get_Height(&value))) features.height = static_cast<int>(value);
    if (has_position && SUCCEEDED(asked->get_Left(&value))) features.x = static_cast<int>(value);
    if (has_position && SUCCEEDED(asked->get_Top(&value))) features.y = static_cast<int>(value);
  }
  (void)options_.on_new_window(*target, features);
  return S_OK;
}

void Win32Window::add_failure_handler() {
  EventRegistrationToken token{};
  const std::weak_ptr<Win32Window> weak = weak_from_this();
  webview_->add_ProcessFailed(
      make_handler<ICoreWebView2ProcessFailedEventHandler>(
          IID_ICoreWebView2ProcessFailedEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
            const auto self = weak.lock();
            return self ? self->process_failed(args) : S_OK;
          })
          .get(),
      &token);
}

CrashAnswer Win32Window::page_crash_answer(ICoreWebView2ProcessFailedEventArgs* args) {
  if (!options_.on_page_crash) return CrashAnswer::reload;
  // The runtime says why the page's process ended where it has the reason
  // (ICoreWebView2ProcessFailedEventArgs2::get_Reason: OUT_OF_MEMORY).
  PageCrash crash = PageCrash::crashed;
  COREWEBVIEW2_PROCESS_FAILED_REASON reason = COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED;
  if (const auto with_reason = ComPtr<ICoreWebView2ProcessFailedEventArgs>::share(args)
                                   .query<ICoreWebView2ProcessFailedEventArgs2>(
                                       IID_ICoreWebView2ProcessFailedEventArgs2);
      with_reason && SUCCEEDED(with_reason->get_Reason(&reason)) &&
      reason == COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY) {
    crash = PageCrash::out_of_memory;
  }
  const auto keep = shared_from_this();
  return options_.on_page_crash(*this, crash);
}

HRESULT Win32Window::process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
  args->get_ProcessFailedKind(&kind);
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      // Every webview of the process has gone with it.
      open_.store(false);
      app_.browser_failed(*this);
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      // Only the page has gone: the hook says whether it is loaded again.
      if (webview_ && page_crash_answer(args) == CrashAnswer::reload) webview_->Reload();
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      page_unresponsive();
      break;
    default:
      break;
  }
  return S_OK;
}

}  // namespace zirorez::desktop::win32
