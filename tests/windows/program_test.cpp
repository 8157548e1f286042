// zirorez.exe end to end: started with a backend named by ZIROREZ_BACKEND,
// it opens its window titled "zirorez" with the application menu and starts
// the backend; closing the window ends the program and terminates the
// backend with exit code 1.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "process/process.h"

namespace zirorez {
namespace {

std::filesystem::path build_dir() {
  // This test sits in tests/windows of the build folder.
  return process::executable_dir().value().parent_path().parent_path();
}

// Waits (at most a minute) until `found` gives a value.
template <typename Find>
auto wait_for(Find found) {
  for (int attempt = 0; attempt < 600; ++attempt) {
    if (auto value = found()) return value;
    Sleep(100);
  }
  return decltype(found())();
}

TEST(Program, OpensItsWindowStartsTheBackendAndStopsItAtExit) {
  const std::filesystem::path pid_file =
      std::filesystem::temp_directory_path() / "zirorez-program-test-backend.pid";
  std::filesystem::remove(pid_file);
  const std::filesystem::path child = process::executable_dir().value() / "zirorez_test_child.exe";
  const std::wstring backend = child.wstring() + L" announce-then-wait " + pid_file.wstring();
  ASSERT_TRUE(SetEnvironmentVariableW(L"ZIROREZ_BACKEND", backend.c_str()));

  // No WebView2 Runtime runs under Wine: the program runs from a folder of
  // its own with the stand-in WebView2 loader beside it.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / "zirorez-program-test";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const auto overwrite = std::filesystem::copy_options::overwrite_existing;
  std::filesystem::copy_file(build_dir() / "src" / "main" / "zirorez.exe", folder / "zirorez.exe",
                             overwrite);
  std::filesystem::copy_file(
      build_dir() / "tests" / "windows" / "webview2_standin" / "WebView2Loader.dll",
      folder / "WebView2Loader.dll", overwrite);
  auto program = process::spawn(process::Command{folder / "zirorez.exe", {}});
  SetEnvironmentVariableW(L"ZIROREZ_BACKEND", nullptr);
  ASSERT_TRUE(program.ok()) << program.error().text;

  HWND window = wait_for([] { return FindWindowW(L"zirorez_window", L"zirorez"); });
  ASSERT_NE(window, nullptr);
  // The menu's items belong to the program's process; they are read in
  // the desktop layer's own test.
  EXPECT_NE(GetMenu(window), nullptr);

  const DWORD backend_id = wait_for([&]() -> DWORD {
    std::ifstream in(pid_file);
    DWORD id = 0;
    in >> id;
    return id;
  });
  ASSERT_NE(backend_id, 0u);
  HANDLE backend_process =
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, backend_id);
  ASSERT_NE(backend_process, nullptr);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(backend_process, &code));
  EXPECT_EQ(code, STILL_ACTIVE);

  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(program.value().process.wait().has_value());
  // The program waited for its backend before it ended.
  EXPECT_EQ(WaitForSingleObject(backend_process, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeProcess(backend_process, &code));
  EXPECT_EQ(code, 1u);
  CloseHandle(backend_process);
  std::filesystem::remove(pid_file);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace
}  // namespace zirorez
