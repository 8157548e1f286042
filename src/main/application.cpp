#include "main/application.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "config/config.h"
#include "shell/shell.h"

namespace zirorez::entry {

desktop::Builder make_builder() {
  desktop::Builder builder;
  builder.identifier = std::string(config::identifier);
  builder.product_name = std::string(config::product_name);
  builder.version = std::string(config::version);
  builder.menu = &shell::standard_menu;
  builder.setup = &shell::setup_shell;
  builder.assets = &config::serve_asset;
  return builder;
}

void run_application(desktop::Builder builder) {
  auto runner = desktop::build(std::move(builder));
  if (!runner.ok())
    desktop::fatal_stop(ZIROREZ_PRODUCT_NAME " could not open its window: " + runner.error().text);
  const int status = runner.value()->run(&shell::on_run_event);
  // The supervisor thread is detached and may still be winding down; the
  // process ends here without running static destructors under it.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace zirorez::entry
