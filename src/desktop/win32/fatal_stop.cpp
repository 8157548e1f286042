// The fatal stop on Windows. A GUI program has no console, so the message is
// shown in a message box as well as written to the standard error stream.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/wide_win32.h"
#include "desktop/desktop.h"

namespace zirorez::desktop {
namespace {

// The box is titled with the program's own name, that of its executable.
std::wstring program_name() {
  wchar_t path[MAX_PATH] = L"";
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name(path, length);
  const std::size_t slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  const std::size_t dot = name.rfind(L'.');
  if (dot != std::wstring::npos && dot > 0) name.erase(dot);
  return name;
}

}  // namespace

// The message on the standard error stream and in a box that waits for the
// user, then the end of the process with a failure status.
void fatal_stop(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  const std::wstring text = wide::from_utf8(message);
  MessageBoxW(nullptr, text.c_str(), program_name().c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace zirorez::desktop
