#include "base/system_error_win32.h"

#include <windows.h>

#include "base/wide_win32.h"

namespace zirorez::system_error {

std::string message(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring sentence;
  if (length != 0 && buffer != nullptr) sentence.assign(buffer, length);
  if (buffer != nullptr) LocalFree(buffer);
  while (!sentence.empty() && (sentence.back() == L'\n' || sentence.back() == L'\r')) {
    sentence.pop_back();
  }
  return wide::to_utf8_lossy(sentence);
}

std::string code_note(unsigned long code) { return " (os error " + std::to_string(code) + ")"; }

std::string text(unsigned long code) {
  const std::string sentence = message(code);
  return (sentence.empty() ? "unknown error" : sentence) + code_note(code);
}

}  // namespace zirorez::system_error
