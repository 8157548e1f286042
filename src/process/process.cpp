// What child processes do alike on every platform: moving a Process, and
// reading a pipe to its end. The rest is process_posix.cpp and
// process_win32.cpp.
#include <optional>
#include <utility>

#include "process/process.h"

namespace zirorez::process {

void discard_to_end(PipeReader& pipe, std::span<char> buffer) {
  for (;;) {
    const Result<std::size_t> count = pipe.read(buffer);
    if (!count.ok() || count.value() == 0) return;
  }
}

Process::Process(std::intptr_t process, std::intptr_t second)
    : process_(process), second_(second) {}
Process::~Process() { close(); }
Process::Process(Process&& other) noexcept
    : process_(std::exchange(other.process_, -1)),
      second_(std::move(other.second_)),
      exit_code_(std::exchange(other.exit_code_, std::nullopt)) {}
Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    close();
    process_ = std::exchange(other.process_, -1);
    second_ = std::move(other.second_);
    exit_code_ = std::exchange(other.exit_code_, std::nullopt);
  }
  return *this;
}

}  // namespace zirorez::process
