// A window's webview on Windows: Microsoft Edge WebView2 in the client area,
// and the hooks of the window's options wired to its events.
#include <windows.h>
#include <shlwapi.h>

#include <array>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "base/wide_win32.h"
#include "desktop/win32/environment.h"
#include "desktop/win32/menu.h"
#include "desktop/win32/verbatim_path.h"
#include "desktop/win32/win32_desktop.h"

namespace zirorez::desktop::win32 {
namespace {

Error creation_failed(HRESULT result) {
  return Error{"the webview could not be created: " +
               hresult_text(FAILED(result) ? result : E_POINTER)};
}

std::optional<url::Url> parse_wide(const std::wstring& text) {
  if (text.empty()) return std::nullopt;
  return url::parse(wide::to_utf8_lossy(text));
}

// The headers of an asset response as WebView2 takes them: one
// "Name: value" line per header, separated by CR LF.
std::wstring response_headers(const AssetResponse& answer) {
  std::string headers;
  if (!answer.mime_type.empty()) headers += "Content-Type: " + answer.mime_type;
  for (const auto& [name, value] : answer.headers) {
    if (!headers.empty()) headers += "\r\n";
    headers += name + ": " + value;
  }
  return wide::from_utf8(headers);
}

// The Chromium editing command that carries out an Edit menu action.
const char* editing_command(MenuAction action) {
  switch (action) {
    case MenuAction::undo:
      return "undo";
    case MenuAction::redo:
      return "redo";
    case MenuAction::cut:
      return "cut";
    case MenuAction::copy:
      return "copy";
    case MenuAction::paste:
      return "paste";
    case MenuAction::select_all:
      return "selectAll";
    default:
      return nullptr;
  }
}

// The script that carries out an Edit menu action where the DevTools
// protocol is refused (developer tools disabled by an administrator's
// policy). A page script may not paste: paste has none.
const wchar_t* editing_script(MenuAction action) {
  switch (action) {
    case MenuAction::undo:
      return L"document.execCommand('undo')";
    case MenuAction::redo:
      return L"document.execCommand('redo')";
    case MenuAction::cut:
      return L"document.execCommand('cut')";
    case MenuAction::copy:
      return L"document.execCommand('copy')";
    case MenuAction::select_all:
      return L"document.execCommand('selectAll')";
    default:
      return nullptr;
  }
}

// How many times the webview's controller is asked for before the window
// gives up: the runtime's documentation asks hosts to retry a failed
// creation, from a new environment.
constexpr int controller_attempts = 3;

// The pause before the attempt `attempt` (2, 3, ...): short, and growing,
// so that what made the last one fail (a runtime being updated, a busy
// machine) has a moment to pass.
DWORD controller_retry_pause(int attempt) { return 250u << (attempt - 2); }

std::wstring item_name(ICoreWebView2ContextMenuItem* item) {
  LPWSTR name = nullptr;
  item->get_Name(&name);
  return take_co_text(name);
}

bool is_separator(ICoreWebView2ContextMenuItem* item) {
  COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
  item->get_Kind(&kind);
  return kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR;
}

// Removes from `items` (and the submenus kept) every item the menu does not
// keep, then the separators left at either end or doubled. Gives how many
// items are left.
UINT32 keep_editing_items(ICoreWebView2ContextMenuItemCollection* items) {
  UINT32 count = 0;
  items->get_Count(&count);
  for (UINT32 i = count; i-- > 0;) {
    ComPtr<ICoreWebView2ContextMenuItem> item;
    if (FAILED(items->GetValueAtIndex(i, item.put())) || !item) continue;
    if (is_separator(item.get())) continue;
    bool keep = keeps_context_menu_item(item_name(item.get()));
    ComPtr<ICoreWebView2ContextMenuItemCollection> children;
    if (keep && SUCCEEDED(item->get_Children(children.put())) && children) {
      keep = keep_editing_items(children.get()) > 0;
    }
    if (!keep) items->RemoveValueAtIndex(i);
  }
  // A separator first, or after another, goes; then one left last.
  bool previous_separator = true;
  items->get_Count(&count);
  for (UINT32 i = 0; i < count;) {
    ComPtr<ICoreWebView2ContextMenuItem> item;
    const bool separator =
        SUCCEEDED(items->GetValueAtIndex(i, item.put())) && item && is_separator(item.get());
    if (separator && previous_separator) {
      items->RemoveValueAtIndex(i);
      --count;
      continue;
    }
    previous_separator = separator;
    ++i;
  }
  if (count > 0 && previous_separator) {
    items->RemoveValueAtIndex(count - 1);
    --count;
  }
  return count;
}

// A download's start request, answered once: with a destination, or by
// cancelling the download. Answering completes the event's deferral; a
// request dropped unanswered (the application ended first) is cancelled.
class PendingDownload {
 public:
  PendingDownload(ComPtr<ICoreWebView2DownloadStartingEventArgs> args,
                  ComPtr<ICoreWebView2Deferral> deferral)
      : args_(std::move(args)), deferral_(std::move(deferral)) {}
  PendingDownload(const PendingDownload&) = delete;
  PendingDownload& operator=(const PendingDownload&) = delete;
  ~PendingDownload() { answer(std::nullopt); }

  void answer(const std::optional<std::filesystem::path>& destination) {
    if (answered_) return;
    answered_ = true;
    if (destination) {
      const std::wstring path = without_verbatim_prefix(destination->wstring());
      args_->put_ResultFilePath(path.c_str());
      // The webview shows no download interface of its own.
      args_->put_Handled(TRUE);
    } else {
      args_->put_Cancel(TRUE);
    }
    if (deferral_) deferral_->Complete();
  }

 private:
  ComPtr<ICoreWebView2DownloadStartingEventArgs> args_;
  ComPtr<ICoreWebView2Deferral> deferral_;
  bool answered_ = false;
};

}  // namespace

bool keeps_context_menu_item(std::wstring_view name) {
  // The runtime's names are the items' English labels in lower camel case;
  // spelling suggestions are all named "spellCheck".
  static constexpr std::array<std::wstring_view, 12> editing = {L"undo",
                                                                L"redo",
                                                                L"cut",
                                                                L"copy",
                                                                L"paste",
                                                                L"pasteAsPlainText",
                                                                L"pasteAndMatchStyle",
                                                                L"delete",
                                                                L"selectAll",
                                                                L"copyImage",
                                                                L"emoji",
                                                                L"spellCheck"};
  for (const std::wstring_view kept : editing) {
    if (name == kept) return true;
  }
  return false;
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
        [weak = weak_from_this(), pending](HRESULT result, LPCWSTR value) -> HRESULT {
          const ScriptDone answer = std::exchange(*pending, nullptr);
          const auto self = weak.lock();
          if (!answer || !self || !self->open_.load()) return S_OK;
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

bool Win32Window::set_allowed_addresses(page::AllowedAddresses reach) {
  if (!open_.load()) return false;
  return app_.post([weak = weak_from_this(), reach = std::move(reach)]() mutable {
    const auto self = weak.lock();
    if (!self || !self->open_.load() || !self->webview_) return;
    // Requests are put to the reach as they are made, on this thread: a
    // navigation asked for after this call meets the new one.
    self->reach_ = std::move(reach);
    if (!self->reach_filtered_) self->add_reach_filter();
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

void Win32Window::edit(MenuAction action) {
  const char* command = editing_command(action);
  if (command == nullptr || !webview_) return;
  focus_webview();
  // The page's editor runs the command as if its own key had been pressed,
  // with the clipboard access of a real key press (a page script may not
  // paste).
  const std::string press =
      std::string(R"({"type":"rawKeyDown","commands":[")") + command + R"("]})";
  // The key goes up once it has gone down.
  auto released = make_handler<ICoreWebView2CallDevToolsProtocolMethodCompletedHandler>(
      IID_ICoreWebView2CallDevToolsProtocolMethodCompletedHandler,
      [](HRESULT, LPCWSTR) -> HRESULT { return S_OK; });
  // Where the protocol is refused (an administrator's policy that disables
  // developer tools), the action falls back to a page script.
  auto pressed = make_handler<ICoreWebView2CallDevToolsProtocolMethodCompletedHandler>(
      IID_ICoreWebView2CallDevToolsProtocolMethodCompletedHandler,
      [weak = weak_from_this(), released, action](HRESULT result, LPCWSTR) -> HRESULT {
        const auto self = weak.lock();
        if (!self || !self->webview_) return S_OK;
        if (FAILED(result)) {
          self->edit_by_script(action);
          return S_OK;
        }
        return self->webview_->CallDevToolsProtocolMethod(L"Input.dispatchKeyEvent",
                                                          LR"({"type":"keyUp"})", released.get());
      });
  const HRESULT sent = webview_->CallDevToolsProtocolMethod(
      L"Input.dispatchKeyEvent", wide::from_utf8(press).c_str(), pressed.get());
  if (FAILED(sent)) edit_by_script(action);
}

void Win32Window::edit_by_script(MenuAction action) {
  const wchar_t* script = editing_script(action);
  if (script == nullptr || !webview_) return;
  execute(script);
}

void Win32Window::zoom(MenuAction action) {
  if (!controller_) return;
  double factor = 1.0;
  if (FAILED(controller_->get_ZoomFactor(&factor))) return;
  controller_->put_ZoomFactor(next_zoom(factor, action));
}

void Win32Window::close_webview() {
  open_.store(false);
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
  if (!success || !options_.on_page_load || !webview_) return S_OK;
  LPWSTR source = nullptr;
  webview_->get_Source(&source);
  if (const std::optional<url::Url> page = parse_wide(take_co_text(source))) {
    const auto keep = shared_from_this();
    options_.on_page_load(*this, *page, LoadEvent::finished);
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

void Win32Window::add_asset_handler() {
  const page::AssetServing& serving = app_.asset_serving();
  reach_ = options_.allowed_addresses;
  if (!serving.http_origin && !reach_) return;
  if (serving.http_origin) {
    const std::wstring filter = wide::from_utf8(*serving.http_origin + "/*");
    webview_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }
  // Added before the first navigation, as the runtime raises the event only
  // for requests that start after their filter.
  if (reach_) add_reach_filter();
  EventRegistrationToken token{};
  const std::weak_ptr<Win32Window> weak = weak_from_this();
  webview_->add_WebResourceRequested(
      make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
            const auto self = weak.lock();
            return self ? self->web_resource_requested(args) : S_OK;
          })
          .get(),
      &token);
}

// Every request of the page, from its documents, frames and dedicated
// workers and from shared and service workers, is put to this window
// (WebResourceRequested), where the runtime has the source kinds; where it
// has not, those of documents (which include their dedicated workers). The
// runtime raises the event for no WebSocket connection, so sockets are not
// held to the reach here; nor are the connections and name lookups that
// Chromium makes ahead of need for a page's preconnect and DNS-prefetch
// hints, which are no requests. What of them leaves this machine goes to
// the proxy that the shell's browser arguments name, which is not there.
//
// Where the runtime has no source kinds, its filter raises the event only
// for the main frame and frames of the same origin (its documentation):
// the requests of a frame of another origin would not be seen. The page's
// own frames keep its origin, as the navigation policy lets frames load
// only what the page may show; what would give a frame another, opaque,
// origin by its address (a data: document) is then refused in
// navigation_starting. A frame that the page sandboxes gets an opaque
// origin too, which no event shows: that stays unseen on such a runtime.
void Win32Window::add_reach_filter() {
  reach_filtered_ = true;
  if (const auto kinds = webview_.query<ICoreWebView2_22>(IID_ICoreWebView2_22)) {
    if (SUCCEEDED(kinds->AddWebResourceRequestedFilterWithRequestSourceKinds(
            L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
            COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL))) {
      reach_sees_other_origin_frames_ = true;
      return;
    }
  }
  webview_->AddWebResourceRequestedFilter(L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
}

// A request beyond the page's reach is answered here, so the runtime opens
// no connection for it: an empty "403 Forbidden", as a page that is refused
// anything would see it, and nothing else is said.
HRESULT Win32Window::refuse_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceResponse> response;
  const HRESULT made =
      environment_->CreateWebResourceResponse(nullptr, 403, L"Forbidden", L"", response.put());
  if (FAILED(made)) return made;
  return args->put_Response(response.get());
}

HRESULT Win32Window::web_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request || !environment_) return S_OK;
  LPWSTR uri = nullptr;
  request->get_Uri(&uri);
  const std::optional<url::Url> address = parse_wide(take_co_text(uri));
  // An address that cannot be parsed cannot be put to the reach either.
  if (reach_ && (!address || !page::allows(*reach_, *address))) return refuse_request(args);
  const page::AssetServing& serving = app_.asset_serving();
  // Only the application's own origin is answered here; the rest of what
  // the page may reach goes on to the network.
  if (!address || !serving.http_origin || address->origin() != *serving.http_origin) return S_OK;

  const Builder& builder = app_.builder();
  const AssetResponse answer =
      builder.assets ? builder.assets(address->pathname()) : AssetResponse{};
  auto body = ComPtr<IStream>::adopt(SHCreateMemStream(
      reinterpret_cast<const BYTE*>(answer.body.data()), static_cast<UINT>(answer.body.size())));
  if (!body) return E_OUTOFMEMORY;
  ComPtr<ICoreWebView2WebResourceResponse> response;
  const HRESULT made = environment_->CreateWebResourceResponse(
      body.get(), 200, L"OK", response_headers(answer).c_str(), response.put());
  if (FAILED(made)) return made;
  return args->put_Response(response.get());
}

void Win32Window::add_download_handler() {
  const auto downloads = webview_.query<ICoreWebView2_4>(IID_ICoreWebView2_4);
  if (!downloads) return;
  EventRegistrationToken token{};
  const std::weak_ptr<Win32Window> weak = weak_from_this();
  downloads->add_DownloadStarting(
      make_handler<ICoreWebView2DownloadStartingEventHandler>(
          IID_ICoreWebView2DownloadStartingEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) -> HRESULT {
            const auto self = weak.lock();
            if (!self) return args->put_Cancel(TRUE);
            return self->download_starting(args);
          })
          .get(),
      &token);
}

HRESULT Win32Window::download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
  // 1. The address and the proposed destination.
  ComPtr<ICoreWebView2DownloadOperation> operation;
  args->get_DownloadOperation(operation.put());
  std::string address;
  if (operation) {
    LPWSTR uri = nullptr;
    operation->get_Uri(&uri);
    address = wide::to_utf8_lossy(take_co_text(uri));
  }
  LPWSTR proposed_text = nullptr;
  args->get_ResultFilePath(&proposed_text);
  std::filesystem::path proposed(take_co_text(proposed_text));

  // 2. The end report, once the download leaves "in progress".
  const std::string window_label = options_.label;
  Win32App& app = app_;
  if (operation) {
    EventRegistrationToken token{};
    auto reported = std::make_shared<bool>(false);
    operation->add_StateChanged(
        make_handler<ICoreWebView2StateChangedEventHandler>(
            IID_ICoreWebView2StateChangedEventHandler,
            [&app, window_label, address, reported](ICoreWebView2DownloadOperation* changed,
                                                    IUnknown*) -> HRESULT {
              COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
              changed->get_State(&state);
              if (state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS || *reported) return S_OK;
              *reported = true;
              const auto window =
                  std::static_pointer_cast<Win32Window>(app.get_window(window_label));
              if (!window || !window->options_.on_download) return S_OK;
              const bool completed = state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED;
              std::optional<std::filesystem::path> path;
              if (completed) {
                LPWSTR final_path = nullptr;
                changed->get_ResultFilePath(&final_path);
                path = std::filesystem::path(take_co_text(final_path));
              }
              DownloadEvent event = DownloadFinished{address, std::move(path), completed};
              (void)window->options_.on_download(*window, event);
              return S_OK;
            })
            .get(),
        &token);
  }

  // 3. Only a window that still exists is asked.
  if (app.get_window(window_label).get() != this || !options_.on_download) {
    return args->put_Cancel(TRUE);
  }

  // WebView2 cannot run a modal loop (the Save dialog's) inside its event
  // handler, so the request is answered after the handler has returned,
  // under the event's deferral.
  ComPtr<ICoreWebView2Deferral> deferral;
  if (FAILED(args->GetDeferral(deferral.put())) || !deferral) return args->put_Cancel(TRUE);
  auto pending = std::make_shared<PendingDownload>(
      ComPtr<ICoreWebView2DownloadStartingEventArgs>::share(args), std::move(deferral));
  DownloadRequested request{address, std::move(proposed)};
  app.post([&app, window_label, pending, request = std::move(request)] {
    const auto window = std::static_pointer_cast<Win32Window>(app.get_window(window_label));
    // 5. Refused, or the window is gone: cancelled.
    if (!window || !window->options_.on_download) return pending->answer(std::nullopt);
    DownloadEvent event = request;
    const bool allowed = window->options_.on_download(*window, event);
    // 4. Allowed: written where the hook says.
    if (allowed) return pending->answer(std::get<DownloadRequested>(event).destination);
    pending->answer(std::nullopt);
  });
  // Not posted: the pending request is dropped here, and so cancelled.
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
      // Only the page has gone: it is loaded again.
      if (webview_) webview_->Reload();
      break;
    default:
      break;
  }
  return S_OK;
}

void Win32Window::add_context_menu_handler() {
  const auto menus = webview_.query<ICoreWebView2_11>(IID_ICoreWebView2_11);
  if (!menus) {
    // A runtime too old to hand its menu over shows none: its own would
    // navigate, reload and save.
    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(webview_->get_Settings(settings.put())) && settings) {
      settings->put_AreDefaultContextMenusEnabled(FALSE);
    }
    return;
  }
  EventRegistrationToken token{};
  menus->add_ContextMenuRequested(
      make_handler<ICoreWebView2ContextMenuRequestedEventHandler>(
          IID_ICoreWebView2ContextMenuRequestedEventHandler,
          [](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) -> HRESULT {
            // The webview's own menu, for editing and not browsing: what is
            // left of it, or none when nothing is.
            ComPtr<ICoreWebView2ContextMenuItemCollection> items;
            if (FAILED(args->get_MenuItems(items.put())) || !items) return S_OK;
            if (keep_editing_items(items.get()) == 0) args->put_Handled(TRUE);
            return S_OK;
          })
          .get(),
      &token);
}

void Win32Window::add_close_handler() {
  EventRegistrationToken token{};
  const std::weak_ptr<Win32Window> weak = weak_from_this();
  // The page's window.close() closes the window as its close button does.
  // Posted: the window is not destroyed inside the webview's handler.
  webview_->add_WindowCloseRequested(make_handler<ICoreWebView2WindowCloseRequestedEventHandler>(
                                         IID_ICoreWebView2WindowCloseRequestedEventHandler,
                                         [weak](ICoreWebView2*, IUnknown*) -> HRESULT {
                                           const auto self = weak.lock();
                                           if (self && self->hwnd != nullptr)
                                             PostMessageW(self->hwnd, WM_CLOSE, 0, 0);
                                           return S_OK;
                                         })
                                         .get(),
                                     &token);
}

void Win32Window::add_key_handler() {
  keys_ = MenuKeys(app_.menu());
  EventRegistrationToken token{};
  const std::weak_ptr<Win32Window> weak = weak_from_this();
  // While the webview has the keyboard, keys go to the browser's own
  // window: the runtime reports those that may be shortcuts here.
  controller_->add_AcceleratorKeyPressed(
      make_handler<ICoreWebView2AcceleratorKeyPressedEventHandler>(
          IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
          [weak](ICoreWebView2Controller*,
                 ICoreWebView2AcceleratorKeyPressedEventArgs* args) -> HRESULT {
            const auto self = weak.lock();
            return self ? self->key_pressed(args) : S_OK;
          })
          .get(),
      &token);
  // Keys pressed before the webview lost the keyboard (to another window,
  // or to the task switcher of Alt+Tab) mean nothing once it has it back.
  controller_->add_LostFocus(make_handler<ICoreWebView2FocusChangedEventHandler>(
                                 IID_ICoreWebView2FocusChangedEventHandler,
                                 [weak](ICoreWebView2Controller*, IUnknown*) -> HRESULT {
                                   if (const auto self = weak.lock()) self->keyboard_lost();
                                   return S_OK;
                                 })
                                 .get(),
                             &token);
}

void Win32Window::keyboard_lost() { keys_.forget(); }

HRESULT Win32Window::key_pressed(ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
  // The browser waits for this handler, and calls out of the process fail
  // meanwhile: the handler only reads the key and answers whether it is
  // taken; what the key does runs after, from the window's messages.
  COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN;
  UINT key = 0;
  COREWEBVIEW2_PHYSICAL_KEY_STATUS status{};
  if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key)) ||
      FAILED(args->get_PhysicalKeyStatus(&status))) {
    return S_OK;
  }
  KeyEvent event;
  event.key = key;
  event.down = kind == COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN ||
               kind == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN;
  event.repeat = event.down && status.WasKeyDown;
  // The modifiers as the runtime says to read them: from the keyboard
  // state, which the browser's window shares with this thread.
  event.control = GetKeyState(VK_CONTROL) < 0;
  event.shift = GetKeyState(VK_SHIFT) < 0;
  event.alt = status.IsMenuKeyDown || GetKeyState(VK_MENU) < 0;
  event.unreported = read_unreported_keys();
  const KeyAnswer answer = keys_.press(event);
  if (answer.handled) args->put_Handled(TRUE);
  if (hwnd == nullptr) return S_OK;
  if (answer.action) {
    PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(command_id(*answer.action), 0), 0);
  }
  // As Alt+F4 does in any window: the close button's way.
  if (answer.close) PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  if (answer.open_menu) {
    app_.post([weak = weak_from_this(), menu = *answer.open_menu] {
      if (const auto self = weak.lock()) self->open_menu_from_keyboard(menu);
    });
  }
  return S_OK;
}

void Win32Window::open_menu_from_keyboard(wchar_t key) {
  if (hwnd == nullptr) return;
  // The menu's keyboard loop runs on this thread, so the window takes the
  // keyboard from the browser's window while the menu is open (the
  // webview does not take it back meanwhile), and hands it back after.
  menu_from_keyboard_ = true;
  SetFocus(hwnd);
  // What the system does for Alt, F10, Alt+letter and Alt+Space in a
  // window that has the keyboard itself; returns once the menu has closed.
  SendMessageW(hwnd, WM_SYSCOMMAND, SC_KEYMENU, static_cast<LPARAM>(key));
  menu_from_keyboard_ = false;
  if (hwnd != nullptr && GetFocus() == hwnd) focus_webview();
}

}  // namespace zirorez::desktop::win32
