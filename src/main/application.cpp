#include "main/application.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "bridge/bridge.h"
#include "config/config.h"
#include "process/process.h"
#include "shell/shell.h"
#include "supervisor/supervisor.h"

namespace zirorez::entry {
namespace {

// This launch's files, as a running instance would need them.
std::vector<std::filesystem::path> launch_files_here() {
  std::error_code error;
  std::filesystem::path here = std::filesystem::current_path(error);
  return shell::files_to_hand_over(process::arguments(), here);
}

}  // namespace

desktop::Builder make_builder() {
  desktop::Builder builder;
  builder.identifier = std::string(config::identifier);
  builder.product_name = std::string(config::product_name);
  builder.version = std::string(config::version);
  builder.menu = &shell::standard_menu;
  builder.setup = &shell::setup_shell;
  builder.assets = &config::serve_asset;
  // Later launches' files, and those dropped on the window or chosen with
  // File › Open…, all go the one way to the page.
  builder.on_hand_over = &shell::receive_later_launch;
  builder.takes_files = &bridge::takes_files;
  builder.document_extensions = bridge::document_extensions();
  builder.burst_held = &bridge::collected_size;
  return builder;
}

void run_application(desktop::Builder builder) {
  // Before anything else, and so before any window or backend: a later
  // launch hands its files to the user's running instance and ends here.
  desktop::InstanceClaim claim = desktop::claim_instance(builder.identifier, launch_files_here());
  if (claim.handed_over) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
  builder.instance = std::move(claim.channel);
  // This is the instance that runs: its backend starts now, and its start
  // overlaps the making of the application and its window.
  supervisor::launch_backend_early();
  auto runner = desktop::build(std::move(builder));
  if (!runner.ok()) {
    supervisor::stop_backend();
    desktop::fatal_stop(ZIROREZ_PRODUCT_NAME " could not open its window: " + runner.error().text);
  }
  const int status = runner.value()->run(&shell::on_run_event);
  // The supervisor thread is detached and may still be winding down; the
  // process ends here without running static destructors under it.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace zirorez::entry
