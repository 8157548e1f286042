// The application menu as a Win32 menu bar, and what its items do.
#pragma once

#include <windows.h>

#include <optional>

#include "desktop/desktop.h"

namespace zirorez::desktop::win32 {

// The command id that a menu item of `action` sends with WM_COMMAND.
UINT command_id(MenuAction action);
// The action of a command id, or none when the id is not a menu item's.
std::optional<MenuAction> action_of(UINT command);

// A menu bar holding `menu`'s submenus and items, labels as given ("&"
// marks the access key), each item followed by its shortcut where it has
// one ("Close\tCtrl+W"). The window that takes it destroys it.
HMENU make_menu_bar(const Menu& menu);

}  // namespace zirorez::desktop::win32
