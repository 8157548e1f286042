// What child processes do alike on every platform: reading a pipe to its
// end. The rest is process_posix.cpp and process_win32.cpp.
#include <span>

#include "process/process.h"

namespace zirorez::process {

void discard_to_end(PipeReader& pipe, std::span<char> buffer) {
  for (;;) {
    const Result<std::size_t> count = pipe.read(buffer);
    if (!count.ok() || count.value() == 0) return;
  }
}

}  // namespace zirorez::process
