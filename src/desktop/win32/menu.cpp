#include "desktop/win32/menu.h"

#include <string>

#include "base/wide_win32.h"
#include "desktop/win32/keys.h"

namespace zirorez::desktop::win32 {
namespace {

constexpr UINT first_command = 0x100;
constexpr UINT last_action = static_cast<UINT>(MenuAction::find);

}  // namespace

UINT command_id(MenuAction action) { return first_command + static_cast<UINT>(action); }

std::optional<MenuAction> action_of(UINT command) {
  if (command < first_command || command > first_command + last_action) return std::nullopt;
  return static_cast<MenuAction>(command - first_command);
}

HMENU make_menu_bar(const Menu& menu) {
  HMENU bar = CreateMenu();
  for (const Submenu& submenu : menu.submenus) {
    HMENU popup = CreatePopupMenu();
    for (const MenuItem& item : submenu.items) {
      if (item.action == MenuAction::separator) {
        AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
      } else {
        // A tab sets the shortcut apart; the menu aligns it on the right.
        std::wstring text = wide::from_utf8(item.label);
        if (const std::wstring shortcut = shortcut_text(item.action); !shortcut.empty()) {
          text += L'\t';
          text += shortcut;
        }
        AppendMenuW(popup, MF_STRING, command_id(item.action), text.c_str());
      }
    }
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(popup),
                wide::from_utf8(submenu.label).c_str());
  }
  return bar;
}

}  // namespace zirorez::desktop::win32
