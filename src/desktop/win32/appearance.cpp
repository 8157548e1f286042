#include "desktop/win32/appearance.h"

#include <string_view>

namespace zirorez::desktop::win32 {
namespace {

// DWMWA_USE_IMMERSIVE_DARK_MODE's value in dwmapi.h of the SDKs that have
// it; older MinGW-w64 headers lack the name.
constexpr DWORD immersive_dark_mode_attribute = 20;

using SetWindowAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);

SetWindowAttribute set_window_attribute() {
  // Looked up once; dwmapi.dll stays loaded for the process's life.
  static const SetWindowAttribute found = [] {
    HMODULE dwm = LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (dwm == nullptr) return SetWindowAttribute{};
    return reinterpret_cast<SetWindowAttribute>(
        reinterpret_cast<void*>(GetProcAddress(dwm, "DwmSetWindowAttribute")));
  }();
  return found;
}

}  // namespace

bool apps_use_dark_mode() {
  DWORD light = 1;
  DWORD size = sizeof(light);
  const LSTATUS read = RegGetValueW(
      HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
      L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  return read == ERROR_SUCCESS && light == 0;
}

void follow_app_mode(HWND hwnd) {
  const SetWindowAttribute set = set_window_attribute();
  if (set == nullptr || hwnd == nullptr) return;
  // A system without the attribute refuses it, and the title bar stays as
  // the system draws it.
  const BOOL dark = apps_use_dark_mode() ? TRUE : FALSE;
  set(hwnd, immersive_dark_mode_attribute, &dark, sizeof(dark));
}

bool app_mode_changed(LPARAM lparam) {
  const auto* area = reinterpret_cast<const wchar_t*>(lparam);
  return area != nullptr && std::wstring_view(area) == L"ImmersiveColorSet";
}

COLORREF start_page_background() {
  // As ui/index.html's backgrounds: #fff, and #161618 when dark.
  return apps_use_dark_mode() ? RGB(0x16, 0x16, 0x18) : RGB(0xff, 0xff, 0xff);
}

}  // namespace zirorez::desktop::win32
