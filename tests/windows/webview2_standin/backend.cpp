// A backend for the tests of zirorez.exe with the stand-in webview. Its one
// argument names a file: it writes its process id to that file's name with
// ".pid" added, then the file's bytes, exactly, to its standard output, and
// then waits until it is terminated. With a further argument "exit" it ends
// after writing instead; with "after=N" it waits N milliseconds after
// writing its process id before it writes the file's bytes, as a backend
// that loads its libraries first; with "more" it then waits for the file's
// name with ".more" added to appear and writes its bytes too, so that a
// test says when the later lines come.
#include <windows.h>

#include <string>

namespace {

// Copies the bytes of the file `name` to `out`, exactly, and flushes them.
void write_file(const std::wstring& name, HANDLE out) {
  HANDLE in = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  if (in != INVALID_HANDLE_VALUE) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      DWORD written = 0;
      WriteFile(out, buffer, got, &written, nullptr);
    }
    CloseHandle(in);
  }
  FlushFileBuffers(out);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const std::wstring script = argv[1];
  HANDLE pid = CreateFileW((script + L".pid").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (pid != INVALID_HANDLE_VALUE) {
    const std::string id = std::to_string(GetCurrentProcessId()) + "\n";
    DWORD written = 0;
    WriteFile(pid, id.data(), static_cast<DWORD>(id.size()), &written, nullptr);
    CloseHandle(pid);
  }
  bool exit_after_writing = false;
  bool more = false;
  for (int i = 2; i < argc; ++i) {
    const std::wstring option = argv[i];
    if (option == L"exit") exit_after_writing = true;
    if (option == L"more") more = true;
    if (option.rfind(L"after=", 0) == 0) Sleep(static_cast<DWORD>(_wtoi(option.c_str() + 6)));
  }
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  write_file(script, out);
  if (more) {
    const std::wstring later = script + L".more";
    while (GetFileAttributesW(later.c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(20);
    write_file(later, out);
  }
  if (exit_after_writing) return 0;
  Sleep(INFINITE);
  return 0;
}
