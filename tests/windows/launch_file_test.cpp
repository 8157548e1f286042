// Opening a launch file on Windows: only a disk file within the largest
// size is read; a device, a pipe or a folder is refused by what was opened.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "bridge/bridge.h"
#include "bridge/launch_file.h"

namespace zirorez::bridge {
namespace {

namespace fs = std::filesystem;

TEST(LaunchFile, OnlyADiskFileWithinTheLargestSizeIsOpened) {
  const fs::path folder =
      fs::temp_directory_path() / ("zirorez-launch-file-" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const auto sized = [&](const char* name, std::uintmax_t size) {
    const fs::path path = folder / name;
    std::ofstream(path, std::ios::binary).put('x');
    fs::resize_file(path, size);
    return path;
  };
  // A pipe that a server of this test listens on.
  const std::wstring pipe_name =
      L"\\\\.\\pipe\\zirorez-launch-file-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE server = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX,
                                         PIPE_TYPE_BYTE | PIPE_WAIT, 4, 0, 0, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);

  struct Case {
    const char* what;
    fs::path path;
    LaunchFileCheck check;
  };
  const Case cases[] = {
      {"a file", sized("file.pdf", 3), LaunchFileCheck::regular},
      {"the largest size exactly", sized("largest.pdf", max_launch_file_size),
       LaunchFileCheck::regular},
      {"one byte over", sized("over.pdf", max_launch_file_size + 1), LaunchFileCheck::too_large},
      {"the null device", L"\\\\.\\NUL", LaunchFileCheck::not_regular},
      {"a named pipe", pipe_name, LaunchFileCheck::not_regular},
      // Without backup semantics a folder does not open.
      {"a folder", folder, LaunchFileCheck::cannot_open},
      {"nothing", folder / "missing.pdf", LaunchFileCheck::cannot_open},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LaunchFile file;
    EXPECT_EQ(file.open(c.path), c.check);
    EXPECT_EQ(file.is_open(), c.check == LaunchFileCheck::regular);
  }
  CloseHandle(server);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace zirorez::bridge
