// What both entry points share: the application's built-in configuration,
// the fatal stop, and running the application to the end of the process.
// Each platform's entry point only decides how the configuration's thread
// is made.
#pragma once

#include <cstddef>
#include <string>

#include "desktop/desktop.h"

namespace zirorez::entry {

// The stack of the thread that builds the configuration.
inline constexpr std::size_t configuration_stack_size = 8 * 1024 * 1024;

// The application's configuration: identity, menu, setup hook and assets.
desktop::Builder make_builder();

// The platform's fatal stop: writes `message` to the standard error stream
// (and on Windows, which gives a GUI program no console, shows it in a
// message box) and ends the process with a failure status. Defined beside
// each platform's entry point.
[[noreturn]] void stop(const std::string& message);

// Builds the application from `builder` and runs its event loop; ends the
// process when the loop ends. Never returns.
[[noreturn]] void run_application(desktop::Builder builder);

}  // namespace zirorez::entry
