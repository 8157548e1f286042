// The system's light or dark app mode, which the window follows: its title
// bar, and the background it shows before the webview draws. The page
// itself learns the mode from the webview: the profile's PreferredColorScheme
// sets the page's prefers-color-scheme, and its default (AUTO) "will follow
// whatever theme the OS is currently set to", so the program leaves it.
#pragma once

#include <windows.h>

namespace zirorez::desktop::win32 {

// Whether the user has chosen dark for apps (Settings › Personalization ›
// Colors): AppsUseLightTheme is 0 under the user's Personalize key. Light
// where the value is absent, as on Windows before dark mode.
bool apps_use_dark_mode();

// Gives `hwnd`'s title bar the app mode where the system can draw it dark:
// DWMWA_USE_IMMERSIVE_DARK_MODE, which dwmapi's documentation gives from
// Windows 11 build 22000 on (Windows 10 from 20H1 takes the same value).
// A system without it refuses the attribute and the title bar stays light;
// dwmapi.dll is loaded when first needed, so nothing else changes there.
void follow_app_mode(HWND hwnd);

// Whether a WM_SETTINGCHANGE with `lparam` may have changed the app mode:
// the system names the change "ImmersiveColorSet".
bool app_mode_changed(LPARAM lparam);

// The start page's background in the app mode, for the window to show
// until the webview draws.
COLORREF start_page_background();

}  // namespace zirorez::desktop::win32
