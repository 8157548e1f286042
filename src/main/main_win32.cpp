// The Windows entry point: a GUI program, so no console window opens. It
// builds the application from its built-in configuration, then runs the
// event loop for the rest of the process.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "config/config.h"
#include "desktop/desktop.h"
#include "shell/shell.h"

namespace {

using namespace zirorez;

// The stack of the thread that builds the configuration.
constexpr SIZE_T configuration_stack_size = 8 * 1024 * 1024;

DWORD WINAPI build_configuration(void* out) {
  auto& builder = *static_cast<desktop::Builder*>(out);
  builder.identifier = std::string(config::identifier);
  builder.product_name = std::string(config::product_name);
  builder.version = std::string(config::version);
  builder.menu = &shell::standard_menu;
  builder.setup = &shell::setup_shell;
  builder.assets = &config::serve_asset;
  return 0;
}

[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

// The configuration is built on a short-lived thread of its own, with a
// stack large enough for it whatever the default, and joined at once.
desktop::Builder materialise_configuration() {
  desktop::Builder builder;
  HANDLE thread = CreateThread(nullptr, configuration_stack_size, &build_configuration, &builder,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) {
    stop("zirorez could not build its configuration (os error " +
         std::to_string(GetLastError()) + ")");
  }
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return builder;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR /*command_line*/,
                    int /*show*/) {
  auto runner = desktop::build(materialise_configuration());
  if (!runner.ok()) stop("zirorez could not open its window: " + runner.error().text);
  const int status = runner.value()->run(&shell::on_run_event);
  // The supervisor thread is detached and may still be winding down; the
  // process ends here without running static destructors under it.
  std::fflush(nullptr);
  std::_Exit(status);
}
