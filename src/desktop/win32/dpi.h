// DPI on every Windows the webview runs on: per-monitor awareness where the
// system knows it, and a window's DPI and frame for it. Functions that the
// oldest of those systems (Windows 10 1507) lacks are looked up at run
// time, so that the loader never refuses the program for them. Private to
// this folder.
#pragma once

#include <windows.h>

namespace zirorez::desktop::win32 {

// Makes the process as aware of DPI as the system allows: per-monitor v2,
// else per-monitor, else the system's DPI. To be called before any window
// exists and before OLE starts, which may make windows of its own. A process
// whose awareness was set already (by its manifest) keeps it; where none can
// be set, the system scales the windows.
void become_dpi_aware();

// The DPI of `hwnd`'s monitor as the window sees it: the window's own where
// the system tells it, else its monitor's, else the system's, else 96.
UINT dpi_of(HWND hwnd);

// AdjustWindowRectEx at `dpi`: the frame for that DPI where the system can
// tell it, else the frame as the system draws it, at its own DPI.
void adjust_window_rect_for_dpi(RECT& rect, DWORD style, bool has_menu, DWORD ex_style, UINT dpi);

}  // namespace zirorez::desktop::win32
