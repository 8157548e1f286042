#include "desktop/win32/keys.h"

#include <algorithm>

#include "base/wide_win32.h"

namespace zirorez::desktop::win32 {
namespace {

// The access key of a menu label: the character after a single "&"
// ("&&" stands for "&" itself), lower case; 0 when it has none.
wchar_t access_key(const std::string& label) {
  const std::wstring text = wide::from_utf8(label);
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != L'&') continue;
    if (text[i + 1] == L'&') {
      ++i;
      continue;
    }
    wchar_t key[2] = {text[i + 1], 0};
    CharLowerW(key);
    return key[0];
  }
  return 0;
}

// The keys of UnreportedKeys, a bit each in this order.
constexpr UINT unreported_key_codes[] = {VK_SHIFT,   VK_LWIN,    VK_RWIN,     VK_LBUTTON,
                                         VK_RBUTTON, VK_MBUTTON, VK_XBUTTON1, VK_XBUTTON2};

bool is_alt(UINT key) { return key == VK_MENU || key == VK_LMENU || key == VK_RMENU; }

// The View menu's shortcut that `key` is with Ctrl held, if any: plus (on
// the main keys, with or without Shift, or the keypad), minus and zero.
std::optional<MenuAction> zoom_shortcut(UINT key) {
  switch (key) {
    case VK_OEM_PLUS:
    case VK_ADD:
      return MenuAction::zoom_in;
    case VK_OEM_MINUS:
    case VK_SUBTRACT:
      return MenuAction::zoom_out;
    case '0':
    case VK_NUMPAD0:
      return MenuAction::actual_size;
    default:
      return std::nullopt;
  }
}

}  // namespace

UnreportedKeys read_unreported_keys() {
  UnreportedKeys keys;
  unsigned bit = 1;
  for (const UINT code : unreported_key_codes) {
    const SHORT state = GetKeyState(static_cast<int>(code));
    if (state < 0) keys.down |= bit;
    if ((state & 1) != 0) keys.toggled |= bit;
    bit <<= 1;
  }
  return keys;
}

std::wstring shortcut_text(MenuAction action) {
  switch (action) {
    case MenuAction::open_files:
      return L"Ctrl+O";
    case MenuAction::close_window:
      return L"Ctrl+W";
    case MenuAction::quit:
      return L"Ctrl+Q";
    case MenuAction::undo:
      return L"Ctrl+Z";
    case MenuAction::redo:
      return L"Ctrl+Y";
    case MenuAction::cut:
      return L"Ctrl+X";
    case MenuAction::copy:
      return L"Ctrl+C";
    case MenuAction::paste:
      return L"Ctrl+V";
    case MenuAction::select_all:
      return L"Ctrl+A";
    case MenuAction::zoom_in:
      return L"Ctrl+Plus";
    case MenuAction::zoom_out:
      return L"Ctrl+Minus";
    case MenuAction::actual_size:
      return L"Ctrl+0";
    case MenuAction::print:
      return L"Ctrl+P";
    case MenuAction::find:
      return L"Ctrl+F";
    default:
      return L"";
  }
}

MenuKeys::MenuKeys(const Menu& menu) : menu_(menu) {
  for (const Submenu& submenu : menu_.submenus) {
    if (const wchar_t key = access_key(submenu.label); key != 0) access_keys_ += key;
  }
}

bool MenuKeys::has(MenuAction action) const {
  return std::any_of(menu_.submenus.begin(), menu_.submenus.end(), [action](const Submenu& s) {
    return std::any_of(s.items.begin(), s.items.end(),
                       [action](const MenuItem& item) { return item.action == action; });
  });
}

void MenuKeys::forget() { alone_ = 0; }

KeyAnswer MenuKeys::press(const KeyEvent& event) {
  KeyAnswer answer;
  const UINT key = is_alt(event.key) ? VK_MENU : event.key;
  if (!event.down) {
    // Alt or F10 let go with no other key pressed meanwhile: the menu bar,
    // as the system's own windows do. What the webview does not report
    // shows in the keyboard state: Shift or a Windows key still held, or
    // one of them or a mouse button pressed since (Alt+Shift, the usual
    // switch of keyboard layout, and Alt+click).
    const bool alone = alone_ != 0 && key == alone_ && event.unreported.down == 0 &&
                       event.unreported.toggled == alone_toggled_;
    if (alone && !menu_.submenus.empty()) {
      answer.handled = true;
      answer.open_menu = L'\0';
    }
    alone_ = 0;
    return answer;
  }
  const auto arm = [this, &event](UINT alone) {
    alone_ = event.control || event.shift || event.unreported.down != 0 ? 0 : alone;
    alone_toggled_ = event.unreported.toggled;
  };
  if (key == VK_MENU) {
    // Held down, Alt repeats; it stays alone until another key comes.
    if (!event.repeat) arm(VK_MENU);
    return answer;
  }
  alone_ = 0;

  // The history keys, as a browser has them (the runtime's own are off
  // with its other browser keys): Alt+Left and Alt+Right, and the
  // keyboard's Back and Forward keys. The page does not see them.
  const bool alt_arrow =
      event.alt && !event.control && !event.shift && (key == VK_LEFT || key == VK_RIGHT);
  if (alt_arrow || key == VK_BROWSER_BACK || key == VK_BROWSER_FORWARD) {
    answer.handled = true;
    if (!event.repeat) answer.history_step = key == VK_LEFT || key == VK_BROWSER_BACK ? -1 : 1;
    return answer;
  }

  if (event.alt && !event.control) {
    if (key == VK_F4) {
      answer.handled = true;
      answer.close = !event.repeat;
    } else if (key == VK_SPACE) {
      answer.handled = true;
      if (!event.repeat) answer.open_menu = L' ';
    } else {
      wchar_t letter[2] = {static_cast<wchar_t>(MapVirtualKeyW(key, MAPVK_VK_TO_CHAR) & 0xffff), 0};
      CharLowerW(letter);
      // Only the menu's own access keys: others stay the page's (its
      // access keys are Alt+letter too).
      if (letter[0] != 0 && access_keys_.find(letter[0]) != std::wstring::npos) {
        answer.handled = true;
        if (!event.repeat) answer.open_menu = letter[0];
      }
    }
    return answer;
  }
  // F3 and Shift+F3 go on through the find bar's matches, wherever the
  // keyboard is, as the Find item's companions.
  if (key == VK_F3 && !event.control && !event.alt && has(MenuAction::find)) {
    answer.handled = true;
    answer.find_again = event.shift ? FindDirection::backward : FindDirection::forward;
    return answer;
  }
  if (key == VK_F10 && !event.control && !event.shift && !menu_.submenus.empty()) {
    answer.handled = true;
    if (!event.repeat) arm(VK_F10);
    return answer;
  }
  if (!event.control || event.alt) return answer;

  // Ctrl shortcuts. The editing keys (Ctrl+Z, Y, X, C, V, A, Shift+Z) are
  // left to the webview: it carries them out in the page after the page's
  // own handlers and dialogs have had them.
  std::optional<MenuAction> action;
  bool repeats = false;
  if (key == 'O' && !event.shift) {
    action = MenuAction::open_files;
  } else if (key == 'W' && !event.shift) {
    action = MenuAction::close_window;
  } else if (key == 'Q' && !event.shift) {
    action = MenuAction::quit;
  } else if (key == 'P' && !event.shift) {
    action = MenuAction::print;
  } else if (key == 'F' && !event.shift) {
    action = MenuAction::find;
  } else if (const auto zoom = zoom_shortcut(key)) {
    action = zoom;
    // Held down, zoom goes on step by step.
    repeats = true;
  }
  if (!action || !has(*action)) return answer;
  answer.handled = true;
  if (!event.repeat || repeats) answer.action = action;
  return answer;
}

}  // namespace zirorez::desktop::win32
