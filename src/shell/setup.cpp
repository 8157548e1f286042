#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "bridge/bridge.h"
#include "downloads/downloads.h"
#include "page/page.h"
#include "process/process.h"
#include "shell/shell.h"
#include "status/backend.h"
#include "status/status.h"
#include "supervisor/supervisor.h"

namespace zirorez::shell {
namespace {

// The hand-over's first load of the backend's page has failed: no
// connection, or the response cut off. A later load that fails (the user's
// own, in a page that was shown) leaves the page where it was.
bool first_backend_load_failed(const url::Url& page, desktop::LoadEvent event) {
  if (event != desktop::LoadEvent::failed || bridge::backend_page_was_shown()) return false;
  const auto backend = status::backend_origin();
  return backend && status::handed_over() && page.scheme() == "http" && page.origin() == *backend;
}

// The page-load hook hands the launch files to the backend's page, shows a
// failure again once the start page has loaded, and gives the backend's
// page up when it cannot be loaded.
desktop::PageLoadHook page_load_hook(const desktop::AppHandle& app) {
  return [weak = std::weak_ptr<desktop::App>(app), serving = app->asset_serving()](
             desktop::Window& window, const url::Url& page, desktop::LoadEvent event) {
    if (const desktop::AppHandle held = weak.lock()) {
      bridge::hand_off_launch_files(held, page, event);
    }
    status::show_start_page_status(window, page, event, serving);
    if (!first_backend_load_failed(page, event)) return;
    if (const desktop::AppHandle owner = weak.lock()) {
      status::give_up_backend_page(owner, status::PageLoss::not_loaded);
    }
  };
}

// A page whose web process ends again soon after it was reloaded is given
// up (page::CrashPolicy); each backend run starts with a fresh count.
desktop::PageCrashHook page_crash_hook(const desktop::AppHandle& app) {
  struct Count {
    page::CrashPolicy policy;
    std::uint64_t run = 0;
  };
  return [weak = std::weak_ptr<desktop::App>(app), count = std::make_shared<Count>()](
             desktop::Window&, desktop::PageCrash crash) {
    if (count->run != status::backend_run()) *count = Count{{}, status::backend_run()};
    if (count->policy.after_crash(page::CrashPolicy::Clock::now()) == page::AfterCrash::reload) {
      return desktop::CrashAnswer::reload;
    }
    if (const desktop::AppHandle owner = weak.lock()) {
      status::give_up_backend_page(owner, crash == desktop::PageCrash::out_of_memory
                                              ? status::PageLoss::out_of_memory
                                              : status::PageLoss::crashed);
    }
    return desktop::CrashAnswer::leave;
  };
}

// The hooks hold what they need of `app`, and no reference that keeps it
// alive: the application owns the window, and the window its hooks.
desktop::WindowOptions main_window_options(const desktop::AppHandle& app) {
  desktop::WindowOptions options;
  options.label = std::string(status::main_label);
  options.title = std::string(window_title);
  options.inner_size = {1280, 860};
  options.min_inner_size = {900, 600};
  options.content = desktop::AppPage{std::string(page::start_page_path)};
  options.browser_arguments = std::string(browser_arguments);
  options.private_mode = true;
  // Until the backend's origin is recorded, only the start page's own.
  options.allowed_addresses =
      page::main_page_addresses(app->asset_serving(), status::backend_origin());
  options.on_navigation = bridge::navigation_hook(app->asset_serving());
  options.on_page_load = page_load_hook(app);
  options.on_page_crash = page_crash_hook(app);
  options.on_download = downloads::download_hook(app);
  options.on_new_window = bridge::refuse_new_window;
  return options;
}

// Without the supervisor no backend would ever run: the error ends the
// setup, and with it the process, before any window is made.
Result<void> start_supervisor(const desktop::AppHandle& app) {
  try {
    std::thread(supervisor::supervise_backend, app).detach();
  } catch (const std::system_error& error) {
    return Error{std::string("no thread for the backend supervisor: ") + error.what()};
  }
  return {};
}

}  // namespace

desktop::HandOverAnswer receive_later_launch(const desktop::AppHandle& app,
                                             std::vector<std::filesystem::path> files) {
  if (bridge::starts_backend_again(bridge::backend_stage())) {
    bridge::forget_backend_page_shown();
    supervisor::start_backend_again(app);
  }
  return bridge::receive_files(app, std::move(files));
}

Result<void> setup_shell(const desktop::AppHandle& app) {
  // Queued before the window exists, so its page-load hook finds them.
  bridge::queue_pending_files(select_launch_files(process::arguments()));
  // The backend has been launched before the application was made (in
  // the program, by the entry point); its supervisor starts before the
  // window is made, so that its own start (often seconds) runs while the
  // window and its webview are made rather than after. What it says
  // meanwhile is kept: a failure is shown when the start page has loaded,
  // the hand-over made once the window exists.
  if (Result<void> started = start_supervisor(app); !started.ok()) {
    supervisor::stop_backend();
    return started;
  }
  Result<std::shared_ptr<desktop::Window>> window = app->create_window(main_window_options(app));
  if (!window.ok()) {
    // The error ends the process; on Windows only once the user has read
    // it. The backend started for the window goes first.
    supervisor::stop_backend();
    return window.error();
  }
  supervisor::main_window_made(app);
  return {};
}

}  // namespace zirorez::shell
