// Prints what Windows itself holds as the text of the visible top-level
// windows of this desktop and of every control inside them, one JSON line a
// window: {"title": ..., "class": ..., "texts": [...]}. The tests read a
// dialog's words here, through the window manager's own messages
// (GetWindowText, WM_GETTEXT across processes), rather than off the screen,
// so that no installed font changes what they see.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::wstring text_of(HWND hwnd) {
  // WM_GETTEXT with a timeout: a hung window is read as empty rather than
  // holding this program up.
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length)) {
    return {};
  }
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                           SMTO_ABORTIFHUNG, 2000, &copied)) {
    return {};
  }
  text.resize(copied);
  return text;
}

std::wstring class_of(HWND hwnd) {
  wchar_t name[256] = {};
  GetClassNameW(hwnd, name, 256);
  return name;
}

BOOL CALLBACK add_child(HWND child, LPARAM texts) {
  if (IsWindowVisible(child)) {
    const std::wstring text = text_of(child);
    if (!text.empty()) reinterpret_cast<std::vector<std::wstring>*>(texts)->push_back(text);
  }
  return TRUE;
}

BOOL CALLBACK print_window(HWND hwnd, LPARAM) {
  if (!IsWindowVisible(hwnd)) return TRUE;
  std::vector<std::wstring> texts;
  EnumChildWindows(hwnd, add_child, reinterpret_cast<LPARAM>(&texts));
  std::string line = "{\"title\":" + json_string(utf8(text_of(hwnd))) +
                     ",\"class\":" + json_string(utf8(class_of(hwnd))) + ",\"texts\":[";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) line += ',';
    line += json_string(utf8(texts[i]));
  }
  line += "]}\n";
  std::fputs(line.c_str(), stdout);
  return TRUE;
}

}  // namespace

int main() {
  EnumWindows(print_window, 0);
  std::fflush(stdout);
  return 0;
}
