// The fatal stop on GTK: the message goes to the standard error stream,
// where a program started from a terminal or a desktop session's log
// shows it.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "desktop/desktop.h"

namespace zirorez::desktop {

void fatal_stop(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace zirorez::desktop
