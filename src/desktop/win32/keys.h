// The menu's keys while the webview has the keyboard: the webview reports
// the keys that may be shortcuts, and these rules say which the window
// takes (the menu's shortcuts, the menu bar's keyboard access) and which go
// on to the page.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "desktop/desktop.h"

namespace zirorez::desktop::win32 {

// The keys and buttons that the webview does not report while it has the
// keyboard, or that the system takes for itself: Shift (never an
// accelerator key to the runtime), the Windows keys and the mouse buttons.
// Each has a bit in both masks.
struct UnreportedKeys {
  // Held down now.
  unsigned down = 0;
  // The keyboard state's toggle bit, which alternates each time the key is
  // pressed: a change between two readings means the key was pressed in
  // between.
  unsigned toggled = 0;
};

// Those keys as this thread's keyboard state shows them (GetKeyState),
// which it shares with the webview's window.
UnreportedKeys read_unreported_keys();

// One key going down or up, as the webview reports it.
struct KeyEvent {
  UINT key = 0;          // the virtual key
  bool down = true;      // pressed (false: released)
  bool repeat = false;   // pressed again by holding it down
  bool control = false;  // held with the key
  bool shift = false;
  bool alt = false;
  // The unreported keys, read as the key went down or up.
  UnreportedKeys unreported;
};

// Which way F3 goes through the find bar's matches: Shift+F3 backward.
enum class FindDirection { forward, backward };

// What the window does with a key.
struct KeyAnswer {
  // The webview does nothing more with the key: the page does not see it.
  bool handled = false;
  // A menu item to run.
  std::optional<MenuAction> action;
  // The menu to open from the keyboard: 0 for the menu bar itself, ' ' for
  // the window menu, or the (lower-case) access key of a menu.
  std::optional<wchar_t> open_menu;
  // The window is to close, as its close button does.
  bool close = false;
  // The next or the previous match of the find bar's text (F3, Shift+F3).
  std::optional<FindDirection> find_again;
  // A step through the window's history: -1 back, 1 forward, 0 none.
  int history_step = 0;
};

// The shortcut a menu item of `action` shows after its label, as Windows
// menus write it ("Ctrl+W"); empty for an item without one. Each is a key
// that does that item's work while the webview has the keyboard: Ctrl+O,
// Ctrl+W, Ctrl+Q, Ctrl+P, Ctrl+F and the zoom keys through `MenuKeys`, the editing keys in the page
// itself.
std::wstring shortcut_text(MenuAction action);

// The keys of one window's menu.
class MenuKeys {
 public:
  MenuKeys() = default;
  explicit MenuKeys(const Menu& menu);

  // What `event` does; follows the keys pressed so far. Alt alone opens
  // the menu bar when it is released: Alt pressed and released with
  // nothing else in between, no key (reported or not), no mouse button,
  // and no change of the active window or of the keyboard focus.
  KeyAnswer press(const KeyEvent& event);

  // The window was deactivated, or the webview lost the keyboard: an Alt
  // (or F10) down before is no longer alone, whatever comes after.
  void forget();

 private:
  bool has(MenuAction action) const;

  Menu menu_;
  // The access keys of the menu bar's menus, lower case.
  std::wstring access_keys_;
  // Alt, or F10, has gone down and no other key since.
  UINT alone_ = 0;
  // The unreported keys' toggle bits as it went down.
  unsigned alone_toggled_ = 0;
};

}  // namespace zirorez::desktop::win32
