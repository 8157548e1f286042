// The test child started with CreateProcessW itself, past the process
// layer: for what the layer does not choose (a command line as the user
// wrote it, a child started without CREATE_NO_WINDOW).
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process/process.h"

namespace zirorez::process {

// The words of the test child's answer, each ended by a zero byte.
inline std::vector<std::string> split_at_zero(const std::string& bytes) {
  std::vector<std::string> words;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
    words.push_back(bytes.substr(start, end - start));
  }
  return words;
}

// The console program that the process tests launch, beside the test.
inline std::wstring test_child_program() {
  return (executable_dir().value() / "zirorez_test_child.exe").wstring();
}

// Runs the command `line` with `flags` (CreateProcessW's creation flags),
// its standard output and error on one inherited pipe; returns what it
// wrote there once it has ended.
inline std::string run_raw(std::wstring line, DWORD flags) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  EXPECT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  PROCESS_INFORMATION created{};
  const bool started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                      nullptr, &startup, &created);
  EXPECT_TRUE(started) << "CreateProcessW failed: " << GetLastError();
  CloseHandle(write_end);
  std::string output;
  char buffer[4096];
  DWORD count = 0;
  while (started && ReadFile(read_end, buffer, sizeof buffer, &count, nullptr) && count > 0) {
    output.append(buffer, count);
  }
  CloseHandle(read_end);
  if (started) {
    WaitForSingleObject(created.hProcess, INFINITE);
    CloseHandle(created.hProcess);
    CloseHandle(created.hThread);
  }
  return output;
}

}  // namespace zirorez::process
