#include <sys/random.h>

#include <cerrno>

#include "base/random.h"

namespace zirorez::random {

bool fill(std::span<unsigned char> out) {
  // getrandom may return fewer bytes than asked for (large requests, or a
  // signal), so keep asking until the span is full.
  while (!out.empty()) {
    const ssize_t got = getrandom(out.data(), out.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out = out.subspan(static_cast<std::size_t>(got));
  }
  return true;
}

}  // namespace zirorez::random
