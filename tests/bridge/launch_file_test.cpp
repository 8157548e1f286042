// Opening a launch file: what was opened is checked by its descriptor, and
// nothing but a regular file within the largest size is read; opening
// never waits.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "bridge/bridge.h"
#include "bridge/launch_file.h"

namespace zirorez::bridge {
namespace {

namespace fs = std::filesystem;

// A Unix socket bound at `path`; the descriptor stays open for the test.
bool bind_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd < 0 || path.native().size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

struct Kind {
  const char* what;
  // Makes the thing at `path`.
  std::function<bool(const fs::path& path)> make;
  LaunchFileCheck check;
};

TEST(LaunchFile, OnlyARegularFileWithinTheLargestSizeIsOpened) {
  // Short, for the socket's address.
  const fs::path dir = fs::path("/tmp") / ("zr-open-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const auto link_to = [](const fs::path& target) {
    return [target](const fs::path& path) {
      fs::create_symlink(target, path);
      return true;
    };
  };
  const auto fifo = [](const fs::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; };
  const auto sized = [](std::uintmax_t size) {
    return [size](const fs::path& path) {
      std::ofstream(path, std::ios::binary).put('x');
      fs::resize_file(path, size);
      return true;
    };
  };
  const Kind kinds[] = {
      {"a regular file", sized(1), LaunchFileCheck::regular},
      {"an empty file", sized(0), LaunchFileCheck::regular},
      {"the largest size exactly", sized(max_launch_file_size), LaunchFileCheck::regular},
      {"one byte over", sized(max_launch_file_size + 1), LaunchFileCheck::too_large},
      // Opened without waiting for a writer, then refused.
      {"a FIFO", fifo, LaunchFileCheck::not_regular},
      {"a character device that reads nothing", link_to("/dev/null"), LaunchFileCheck::not_regular},
      {"a character device that never ends", link_to("/dev/zero"), LaunchFileCheck::not_regular},
      {"a directory", [](const fs::path& path) { return fs::create_directory(path); },
       LaunchFileCheck::not_regular},
      {"a socket", bind_socket, LaunchFileCheck::cannot_open},
      {"a link to a FIFO",
       [&](const fs::path& path) {
         return fifo(dir / "fifo-target") && (link_to(dir / "fifo-target")(path));
       },
       LaunchFileCheck::not_regular},
      {"a link to a directory", link_to("/"), LaunchFileCheck::not_regular},
      {"a link to nothing", link_to(dir / "nowhere"), LaunchFileCheck::cannot_open},
      {"nothing", [](const fs::path&) { return true; }, LaunchFileCheck::cannot_open},
  };
  int n = 0;
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.what);
    const fs::path path = dir / std::to_string(++n);
    ASSERT_TRUE(kind.make(path));
    LaunchFile file;
    EXPECT_EQ(file.open(path), kind.check);
    EXPECT_EQ(file.is_open(), kind.check == LaunchFileCheck::regular);
  }
  fs::remove_all(dir);
}

TEST(LaunchFile, ReadsTheFileToItsEnd) {
  const fs::path path = fs::temp_directory_path() / ("zr-read-" + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary) << "statement";
  LaunchFile file;
  ASSERT_EQ(file.open(path), LaunchFileCheck::regular);
  char buffer[16];
  EXPECT_EQ(file.read(buffer, 4), 4u);
  EXPECT_EQ(file.read(buffer + 4, sizeof buffer - 4), 5u);
  EXPECT_EQ(std::string(buffer, 9), "statement");
  EXPECT_EQ(file.read(buffer, sizeof buffer), 0u);
  file.close();
  EXPECT_FALSE(file.is_open());
  fs::remove(path);
}

}  // namespace
}  // namespace zirorez::bridge
