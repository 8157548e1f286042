#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "bridge/bridge.h"
#include "config/config.h"
#include "downloads/downloads.h"
#include "process/process.h"
#include "shell/shell.h"
#include "status/status.h"
#include "supervisor/supervisor.h"

namespace zirorez::shell {
namespace {

// The page-load hook hands the launch files to the backend's page, and
// shows a failure again once the start page has loaded.
void on_page_load(desktop::Window& window, const url::Url& page, desktop::LoadEvent event) {
  bridge::hand_off_launch_files(window, page, event);
  status::replay_failure(window, page, event);
}

desktop::WindowOptions main_window_options() {
  desktop::WindowOptions options;
  options.label = std::string(status::main_label);
  options.title = std::string(window_title);
  options.inner_size = {1280, 860};
  options.min_inner_size = {900, 600};
  options.content = desktop::AppPage{std::string(config::start_page)};
  options.browser_arguments = std::string(browser_arguments);
  options.private_mode = true;
  options.on_navigation = bridge::allow_navigation;
  options.on_page_load = on_page_load;
  options.on_download = downloads::handle_download;
  options.on_new_window = bridge::refuse_new_window;
  return options;
}

// Without the supervisor no backend would ever run: the process ends.
void start_supervisor(const desktop::AppHandle& app) {
  try {
    std::thread(supervisor::supervise_backend, app).detach();
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "zirorez could not start its backend supervisor: %s\n", error.what());
    std::exit(EXIT_FAILURE);
  }
}

}  // namespace

Result<void> setup_shell(const desktop::AppHandle& app) {
  // Queued before the window exists, so its page-load hook finds them.
  bridge::queue_pending_files(select_launch_files(process::arguments()));
  Result<std::shared_ptr<desktop::Window>> window = app->create_window(main_window_options());
  if (!window.ok()) return window.error();
  start_supervisor(app);
  return {};
}

}  // namespace zirorez::shell
