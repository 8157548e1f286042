// What makes a window of this program behave as a desktop application's
// window rather than as a web browser's: a context menu that edits and
// copies but never navigates or downloads, the Edit menu's actions carried
// out in the page, zoom, the menu's keys while the webview has the
// keyboard, closing when the page itself asks to close, the page's
// permission requests answered by the page policy, and full screen as a
// browser's, without the menu bar.
#include <windows.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "base/wide_win32.h"
#include "desktop/win32/menu.h"
#include "desktop/win32/win32_desktop.h"
#include "page/page.h"

namespace zirorez::desktop::win32 {
namespace {

// An Edit menu action as the Chromium editing command that carries it out,
// and whether a page script may run that command where the DevTools
// protocol is refused (developer tools disabled by an administrator's
// policy): a page script may not paste.
struct EditingCommand {
  MenuAction action;
  const char* command;
  bool by_script;
};

constexpr EditingCommand editing_commands[] = {
    {MenuAction::undo, "undo", true},    {MenuAction::redo, "redo", true},
    {MenuAction::cut, "cut", true},      {MenuAction::copy, "copy", true},
    {MenuAction::paste, "paste", false}, {MenuAction::select_all, "selectAll", true},
};

// The editing command of `action`; none for an action that edits nothing.
const EditingCommand* editing_command(MenuAction action) {
  for (const EditingCommand& editing : editing_commands) {
    if (editing.action == action) return &editing;
  }
  return nullptr;
}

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

void Win32Window::edit(MenuAction action) {
  const EditingCommand* editing = editing_command(action);
  if (editing == nullptr || !webview_) return;
  const char* command = editing->command;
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
  const EditingCommand* editing = editing_command(action);
  if (editing == nullptr || !editing->by_script || !webview_) return;
  execute(L"document.execCommand('" + wide::from_utf8(editing->command) + L"')");
}

void Win32Window::zoom(MenuAction action) {
  if (!controller_) return;
  double factor = 1.0;
  if (FAILED(controller_->get_ZoomFactor(&factor))) return;
  controller_->put_ZoomFactor(next_zoom(factor, action));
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
  if (answer.find_again) {
    app_.post([weak = weak_from_this(), direction = *answer.find_again] {
      if (const auto self = weak.lock()) self->find_again(direction);
    });
  }
  // As Alt+F4 does in any window: the close button's way.
  if (answer.close) PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  // Each step is a navigation like any, put to the navigation hook.
  if (answer.history_step != 0) {
    app_.post([weak = weak_from_this(), step = answer.history_step] {
      const auto self = weak.lock();
      if (!self || !self->webview_) return;
      BOOL can = FALSE;
      if (step < 0 && SUCCEEDED(self->webview_->get_CanGoBack(&can)) && can) {
        self->webview_->GoBack();
      }
      if (step > 0 && SUCCEEDED(self->webview_->get_CanGoForward(&can)) && can) {
        self->webview_->GoForward();
      }
    });
  }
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

namespace {

// What a permission request asks for, by the page policy's names. The kinds
// are the SDK's (COREWEBVIEW2_PERMISSION_KIND); a kind a later runtime adds
// comes as UNKNOWN_PERMISSION or a value not named here.
page::Permission asked_permission(COREWEBVIEW2_PERMISSION_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PERMISSION_KIND_CAMERA:
      return page::Permission::camera;
    case COREWEBVIEW2_PERMISSION_KIND_MICROPHONE:
      return page::Permission::microphone;
    case COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS:
      return page::Permission::notifications;
    case COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION:
      return page::Permission::geolocation;
    case COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ:
      return page::Permission::clipboard_read;
    case COREWEBVIEW2_PERMISSION_KIND_PERSISTENT_STORAGE:
      return page::Permission::persistent_storage;
    case COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS:
      return page::Permission::automatic_downloads;
    default:
      // Sensors, files, autoplay, fonts, MIDI, windows, unknown.
      return page::Permission::other;
  }
}

}  // namespace

void Win32Window::add_permission_handlers() {
  EventRegistrationToken token{};
  const std::weak_ptr<Win32Window> weak = weak_from_this();
  webview_->add_PermissionRequested(
      make_handler<ICoreWebView2PermissionRequestedEventHandler>(
          IID_ICoreWebView2PermissionRequestedEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
            const auto self = weak.lock();
            if (!self) return args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
            return self->permission_requested(args);
          })
          .get(),
      &token);
  // Pointer lock and full screen are no permission request to the runtime:
  // it gives pointer lock to a page's click as a browser does, and full
  // screen it reports through ContainsFullScreenElementChanged, leaving the
  // window to the program.
  webview_->add_ContainsFullScreenElementChanged(
      make_handler<ICoreWebView2ContainsFullScreenElementChangedEventHandler>(
          IID_ICoreWebView2ContainsFullScreenElementChangedEventHandler,
          [weak](ICoreWebView2*, IUnknown*) -> HRESULT {
            if (const auto self = weak.lock()) self->full_screen_changed();
            return S_OK;
          })
          .get(),
      &token);
}

// Answered at once by the page policy, so the runtime shows no prompt of its
// own (PermissionRequested: a State other than DEFAULT is the answer, and
// DEFAULT would show the runtime's prompt).
HRESULT Win32Window::permission_requested(ICoreWebView2PermissionRequestedEventArgs* args) {
  COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
  args->get_PermissionKind(&kind);
  return args->put_State(page::grants(asked_permission(kind)) ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                                                              : COREWEBVIEW2_PERMISSION_STATE_DENY);
}

// The page's element fills the screen, or no longer: the window covers its
// monitor without frame or menu bar, or gets them back where it was.
void Win32Window::full_screen_changed() {
  if (!webview_ || hwnd == nullptr) return;
  BOOL contains = FALSE;
  webview_->get_ContainsFullScreenElement(&contains);
  const bool wanted = contains != FALSE && page::grants(page::Permission::full_screen);
  if (wanted == full_screen_.has_value()) return;
  if (wanted) {
    FrameBeforeFullScreen before;
    before.style = GetWindowLongPtrW(hwnd, GWL_STYLE);
    before.menu = GetMenu(hwnd);
    before.placement.length = sizeof before.placement;
    GetWindowPlacement(hwnd, &before.placement);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor)) return;
    full_screen_ = before;
    SetMenu(hwnd, nullptr);
    SetWindowLongPtrW(hwnd, GWL_STYLE,
                      (before.style & ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW)) | WS_POPUP);
    const RECT& area = monitor.rcMonitor;
    SetWindowPos(hwnd, HWND_TOP, area.left, area.top, area.right - area.left,
                 area.bottom - area.top, SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  } else {
    const FrameBeforeFullScreen before = *full_screen_;
    full_screen_.reset();
    SetWindowLongPtrW(hwnd, GWL_STYLE, before.style);
    SetMenu(hwnd, before.menu);
    SetWindowPlacement(hwnd, &before.placement);
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  }
  fit_webview();
}

}  // namespace zirorez::desktop::win32
