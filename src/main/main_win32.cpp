// The Windows entry point: a GUI program, so no console window opens.
#include <windows.h>

#include <cstdio>
#include <string>
#include <utility>

#include "config/config.h"
#include "desktop/desktop.h"
#include "shell/shell.h"

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR /*command_line*/,
                    int /*show*/) {
  using namespace zirorez;
  desktop::Builder builder;
  builder.identifier = std::string(config::identifier);
  builder.product_name = std::string(config::product_name);
  builder.version = std::string(config::version);
  builder.menu = shell::standard_menu;
  builder.setup = shell::setup_shell;
  builder.assets = config::serve_asset;

  auto runner = desktop::build(std::move(builder));
  if (!runner.ok()) {
    std::fprintf(stderr, "zirorez could not open its window: %s\n",
                 runner.error().text.c_str());
    return 1;
  }
  return runner.value()->run(shell::on_run_event);
}
