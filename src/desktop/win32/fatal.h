// How the program reports, on Windows, that it cannot go on (the fatal
// stop itself is `desktop::fatal_stop`). A GUI program has
// no console, so the message is shown in a message box as well as written
// to the standard error stream.
#pragma once

#include <string_view>

namespace zirorez::desktop::win32 {

// Writes `message` to the standard error stream and shows it in a message
// box titled with the program's name (that of its executable), waiting
// until the user closes the box.
void report_fatal(std::string_view message);

}  // namespace zirorez::desktop::win32
