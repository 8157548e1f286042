#include "desktop/win32/verbatim_path.h"

#include <windows.h>

#include <array>
#include <cwctype>

namespace zirorez::desktop::win32 {
namespace {

constexpr std::wstring_view verbatim_prefix = L"\\\\?\\";

bool is_drive_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// Win32 path parsing opens a device for these names, extension or not.
bool is_device_name(std::wstring_view component) {
  const std::wstring_view stem = component.substr(0, component.find(L'.'));
  std::wstring upper;
  for (const wchar_t c : stem) upper.push_back(static_cast<wchar_t>(std::towupper(c)));
  static constexpr std::array<std::wstring_view, 4> fixed{L"CON", L"PRN", L"AUX", L"NUL"};
  for (const auto name : fixed) {
    if (upper == name) return true;
  }
  return upper.size() == 4 && (upper.starts_with(L"COM") || upper.starts_with(L"LPT")) &&
         upper[3] >= L'1' && upper[3] <= L'9';
}

// A component that Win32 path parsing keeps exactly as it is.
bool is_ordinary(std::wstring_view component) {
  if (component.empty() || component == L"." || component == L"..") return false;
  if (component.back() == L'.' || component.back() == L' ') return false;
  return !is_device_name(component);
}

}  // namespace

std::wstring without_verbatim_prefix(std::wstring_view path) {
  if (!path.starts_with(verbatim_prefix)) return std::wstring(path);
  const std::wstring_view rest = path.substr(verbatim_prefix.size());
  const bool drive_absolute =
      rest.size() >= 3 && is_drive_letter(rest[0]) && rest[1] == L':' && rest[2] == L'\\';
  if (!drive_absolute || rest.size() >= MAX_PATH || rest.find(L'/') != std::wstring_view::npos) {
    return std::wstring(path);
  }
  // The components after "C:\"; a root alone has none and stays as it is.
  std::wstring_view components = rest.substr(3);
  if (components.empty()) return std::wstring(path);
  while (true) {
    const std::size_t separator = components.find(L'\\');
    if (!is_ordinary(components.substr(0, separator))) return std::wstring(path);
    if (separator == std::wstring_view::npos) break;
    components.remove_prefix(separator + 1);
  }
  return std::wstring(rest);
}

}  // namespace zirorez::desktop::win32
