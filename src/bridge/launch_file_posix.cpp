#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "bridge/bridge.h"
#include "bridge/launch_file.h"

namespace zirorez::bridge {

LaunchFile::~LaunchFile() { close(); }

LaunchFileCheck LaunchFile::open(const std::filesystem::path& path) {
  close();
  // O_NONBLOCK: a FIFO opens without waiting for a writer, and a device
  // without waiting for its line; O_NOCTTY: a terminal does not become
  // this process's controlling terminal.
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return LaunchFileCheck::cannot_open;
  struct stat status {};
  LaunchFileCheck check = LaunchFileCheck::regular;
  if (::fstat(fd, &status) != 0) {
    check = LaunchFileCheck::cannot_open;
  } else if (!S_ISREG(status.st_mode)) {
    check = LaunchFileCheck::not_regular;
  } else if (static_cast<std::uintmax_t>(status.st_size) > max_launch_file_size) {
    check = LaunchFileCheck::too_large;
  }
  if (check != LaunchFileCheck::regular) {
    ::close(fd);
    return check;
  }
  handle_ = fd;
  return check;
}

bool LaunchFile::is_open() const { return handle_ >= 0; }

std::optional<std::size_t> LaunchFile::read(char* buffer, std::size_t size) {
  const int fd = static_cast<int>(handle_);
  ssize_t got = -1;
  do {
    got = ::read(fd, buffer, size);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return std::nullopt;
  return static_cast<std::size_t>(got);
}

void LaunchFile::close() {
  if (handle_ < 0) return;
  // The descriptor is gone whatever close answers; it is not retried.
  (void)::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace zirorez::bridge
