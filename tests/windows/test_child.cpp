// A small console program that the Windows tests launch as a backend would
// be launched, to see the launch from the child's side. The first argument
// picks what it does; see each branch.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "base/wide_win32.h"
#include "process/process.h"

namespace {

void write_out(HANDLE stream, const std::string& bytes) {
  DWORD written = 0;
  WriteFile(stream, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void write_stdout(const std::string& bytes) { write_out(GetStdHandle(STD_OUTPUT_HANDLE), bytes); }

// CTRL_BREAK, the request to stop: says so and ends with 0.
BOOL WINAPI end_when_asked(DWORD event) {
  if (event != CTRL_BREAK_EVENT) return FALSE;
  write_stdout("asked to stop");
  ExitProcess(0);
}

// CTRL_BREAK is taken and nothing is done.
BOOL WINAPI ignore_when_asked(DWORD event) { return event == CTRL_BREAK_EVENT; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"args") {
    // Every argument after the mode, as this program's own process layer
    // splits the command line, each ended by a zero byte; then the C
    // runtime's split the same way, after a line "--crt--".
    std::string out;
    const auto words = zirorez::process::arguments();
    for (std::size_t i = 1; i < words.size(); ++i) {
      out += zirorez::wide::to_utf8_lossy(words[i].wstring());
      out.push_back('\0');
    }
    out += "--crt--";
    out.push_back('\0');
    for (int i = 2; i < argc; ++i) {
      out += zirorez::wide::to_utf8_lossy(argv[i]);
      out.push_back('\0');
    }
    write_stdout(out);
    return 0;
  }
  if (mode == L"raw-args") {
    // All arguments after the program's own path, each ended by a zero byte.
    std::string out;
    for (const auto& word : zirorez::process::arguments()) {
      out += zirorez::wide::to_utf8_lossy(word.wstring());
      out.push_back('\0');
    }
    write_stdout(out);
    return 0;
  }
  if (mode == L"echo") {
    // Copies standard input to standard output until its end.
    char buffer[4096];
    DWORD count = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &count, nullptr) &&
           count > 0) {
      write_stdout(std::string(buffer, count));
    }
    write_stdout("end of input");
    return 0;
  }
  if (mode == L"streams") {
    // The kind of each standard stream: input, output, error.
    std::string out;
    for (const DWORD stream : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
      if (!out.empty()) out.push_back(' ');
      out += GetFileType(GetStdHandle(stream)) == FILE_TYPE_PIPE ? "pipe" : "other";
    }
    write_stdout(out);
    return 0;
  }
  if (mode == L"console") {
    write_stdout(GetConsoleWindow() == nullptr ? "no console window" : "console window");
    return 0;
  }
  if (mode == L"stderr" && argc > 2) {
    // Writes the given number of bytes to standard error, then "done" to
    // standard output.
    const long total = std::wcstol(argv[2], nullptr, 10);
    const std::string chunk(65536, 'e');
    for (long left = total; left > 0; left -= static_cast<long>(chunk.size())) {
      write_out(GetStdHandle(STD_ERROR_HANDLE),
                chunk.substr(0, static_cast<std::size_t>(std::min<long>(left, 65536))));
    }
    write_stdout("done");
    return 0;
  }
  if (mode == L"exit" && argc > 2) {
    return static_cast<int>(std::wcstol(argv[2], nullptr, 10));
  }
  if (mode == L"sleep") {
    // Waits to be terminated.
    Sleep(INFINITE);
    return 0;
  }
  if (mode == L"graceful" || mode == L"stubborn") {
    // Says "ready", then waits; asked to stop (CTRL_BREAK), "graceful"
    // says "asked to stop" and ends with 0, "stubborn" carries on.
    SetConsoleCtrlHandler(mode == L"graceful" ? end_when_asked : ignore_when_asked, TRUE);
    write_stdout("ready\n");
    Sleep(INFINITE);
    return 0;
  }
  if (mode == L"breakaway") {
    // Starts this program again in mode "sleep" with the flag that asks to
    // leave the job; writes "refused N" with the error when the system
    // refuses, else "started N" with the new process's id, then waits.
    std::wstring line = L"\"" + std::wstring(argv[0]) + L"\" sleep";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                        CREATE_BREAKAWAY_FROM_JOB | CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &created)) {
      write_stdout("refused " + std::to_string(GetLastError()) + "\n");
    } else {
      write_stdout("started " + std::to_string(created.dwProcessId) + "\n");
      CloseHandle(created.hThread);
      CloseHandle(created.hProcess);
    }
    Sleep(INFINITE);
    return 0;
  }
  if (mode == L"ready-then-wait") {
    write_stdout("ZIROREZ_READY http://127.0.0.1:1/\n");
    Sleep(INFINITE);
    return 0;
  }
  if (mode == L"parent") {
    // Starts this program again through the process layer, in mode
    // "ready-then-wait", writes the new process's id as a line and waits
    // to be terminated.
    auto launched = zirorez::process::spawn(
        {zirorez::process::executable_dir().value() / "zirorez_test_child.exe",
         {"ready-then-wait"}});
    if (!launched.ok()) return 2;
    write_stdout(std::to_string(launched.value().process.id()) + "\n");
    Sleep(INFINITE);
    return 0;
  }
  if (mode == L"announce-then-wait" && argc > 2) {
    // Writes its process id to the file named, announces itself ready and
    // waits to be terminated.
    HANDLE file = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    write_out(file, std::to_string(GetCurrentProcessId()));
    CloseHandle(file);
    write_stdout("ZIROREZ_READY http://127.0.0.1:1/\n");
    Sleep(INFINITE);
    return 0;
  }
  if (mode == L"handle" && argc > 2) {
    // Whether the handle whose value is given is open in this process.
    const auto value = static_cast<std::uintptr_t>(std::wcstoull(argv[2], nullptr, 10));
    DWORD flags = 0;
    const bool open = GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != 0;
    write_stdout(open ? "open" : "not open");
    return 0;
  }
  if (mode == L"cwd") {
    wchar_t folder[MAX_PATH];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, folder);
    write_stdout(zirorez::wide::to_utf8_lossy(std::wstring(folder, length)));
    return 0;
  }
  if (mode == L"env" && argc > 2) {
    const auto value =
        zirorez::process::environment_variable(zirorez::wide::to_utf8_lossy(argv[2]));
    write_stdout(value ? "set:" + *value : "unset");
    return 0;
  }
  return 64;
}
