// DPI awareness and a window's DPI, each with the fallback the system's
// documentation gives for the versions without the newer function.
#include "desktop/win32/dpi.h"

namespace zirorez::desktop::win32 {
namespace {

// shcore.dll's PROCESS_DPI_AWARENESS and MONITOR_DPI_TYPE values.
constexpr int process_per_monitor_dpi_aware = 2;
constexpr int monitor_effective_dpi = 0;

using SetProcessDpiAwarenessContextFn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
using SetProcessDpiAwarenessFn = HRESULT(WINAPI*)(int);
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);

template <typename Function>
Function find(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

HMODULE user32() {
  static const HMODULE module = GetModuleHandleW(L"user32.dll");
  return module;
}

// shcore.dll (Windows 8.1 on), from the system folder only.
HMODULE shcore() {
  static const HMODULE module =
      LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return module;
}

// The system's DPI, as a screen device context reports it.
UINT system_dpi() {
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return USER_DEFAULT_SCREEN_DPI;
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

}  // namespace

void become_dpi_aware() {
  // Each call fails with "access denied" where the awareness was set
  // already, by the manifest or an earlier call: that one stays, and the
  // window code reads the DPI that it gives.
  if (const auto set_context =
          find<SetProcessDpiAwarenessContextFn>(user32(), "SetProcessDpiAwarenessContext")) {
    if (set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) ||
        GetLastError() == ERROR_ACCESS_DENIED) {
      return;
    }
  }
  if (const auto set_awareness =
          find<SetProcessDpiAwarenessFn>(shcore(), "SetProcessDpiAwareness")) {
    const HRESULT set = set_awareness(process_per_monitor_dpi_aware);
    if (SUCCEEDED(set) || set == E_ACCESSDENIED) return;
  }
  // Where even this fails the system scales the windows' bitmaps: blurred
  // on a high-DPI monitor, but usable, so the program goes on.
  SetProcessDPIAware();
}

UINT dpi_of(HWND hwnd) {
  if (hwnd != nullptr) {
    if (const auto for_window = find<GetDpiForWindowFn>(user32(), "GetDpiForWindow")) {
      if (const UINT dpi = for_window(hwnd); dpi != 0) return dpi;
    }
    if (const auto for_monitor = find<GetDpiForMonitorFn>(shcore(), "GetDpiForMonitor")) {
      UINT x = 0;
      UINT y = 0;
      const HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
      if (SUCCEEDED(for_monitor(monitor, monitor_effective_dpi, &x, &y)) && x != 0) return x;
    }
  }
  return system_dpi();
}

void adjust_window_rect_for_dpi(RECT& rect, DWORD style, bool has_menu, DWORD ex_style, UINT dpi) {
  if (const auto for_dpi = find<AdjustWindowRectExForDpiFn>(user32(), "AdjustWindowRectExForDpi")) {
    if (for_dpi(&rect, style, has_menu ? TRUE : FALSE, ex_style, dpi)) return;
  }
  // Without it the system is Windows 10 1507 or older, where per-monitor
  // awareness (v1) scales the client area only: the frame is drawn at the
  // system's DPI on every monitor, as AdjustWindowRectEx measures it.
  AdjustWindowRectEx(&rect, style, has_menu ? TRUE : FALSE, ex_style);
}

}  // namespace zirorez::desktop::win32
