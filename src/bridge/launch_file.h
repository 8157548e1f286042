// A launch file opened for the hand-off to read, per platform. Private to
// bridge/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace zirorez::bridge {

// What opening a launch file found.
enum class LaunchFileCheck {
  regular,      // a regular file within the largest size: it is open
  cannot_open,  // gone, access denied, or a socket
  not_regular,  // a FIFO, a device, a directory, or another special file
  too_large,    // larger than max_launch_file_size
};

// A launch file open for reading. Opening never waits for anything: not for
// a FIFO's writer, a device, or a terminal (which never becomes the
// program's own); and the file is judged by what was opened, not by its
// path, so that a file replaced after it was examined is read only if
// what took its place is still a regular file of at most
// max_launch_file_size bytes. Reading may still wait on the file system (a
// network or user-space file system that stalls): the hand-off reads off
// the event-loop thread. One thread at a time; closed by its destructor.
class LaunchFile {
 public:
  LaunchFile() = default;
  LaunchFile(const LaunchFile&) = delete;
  LaunchFile& operator=(const LaunchFile&) = delete;
  ~LaunchFile();

  // Opens `path`, links followed, and checks what was opened; it stays
  // open only when the answer is `regular`. A file open before is closed.
  [[nodiscard]] LaunchFileCheck open(const std::filesystem::path& path);
  bool is_open() const;
  // Reads up to `size` bytes into `buffer`: how many were read, 0 at the
  // end of the file; absent when reading failed (a read that would wait
  // counts as failed).
  [[nodiscard]] std::optional<std::size_t> read(char* buffer, std::size_t size);
  void close();

 private:
  // The descriptor (POSIX) or handle (Windows); -1 when closed.
  std::intptr_t handle_ = -1;
};

}  // namespace zirorez::bridge
