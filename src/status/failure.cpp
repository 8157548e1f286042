#include <mutex>
#include <optional>
#include <string>

#include "config/identity.h"
#include "desktop/desktop.h"
#include "status/backend.h"
#include "status/state.h"
#include "status/status.h"

namespace zirorez::status {

state::KeptFailure& state::kept_failure() {
  static KeptFailure kept;
  return kept;
}

namespace {

using state::kept_failure;

std::optional<std::string> latest_failure() {
  auto& kept = kept_failure();
  const std::lock_guard lock(kept.mutex);
  return kept.text;
}

// The script that says the kept reason under its heading; absent when none
// is kept.
std::optional<std::string> kept_script() {
  auto& kept = kept_failure();
  const std::lock_guard lock(kept.mutex);
  if (!kept.text) return std::nullopt;
  return kept.stopped ? stopped_script(*kept.text) : failure_script(*kept.text);
}

void keep(std::string_view text, bool stopped) {
  auto& kept = kept_failure();
  const std::lock_guard lock(kept.mutex);
  kept.text = std::string(text);
  kept.stopped = stopped;
}

constexpr std::string_view not_loaded = "The backend's page could not be loaded.";
constexpr std::string_view crashed =
    "The page stopped working twice in a short time. Start " ZIROREZ_PRODUCT_NAME
    " again to go on.";
constexpr std::string_view out_of_memory =
    "The page ran out of memory twice in a short time. Start " ZIROREZ_PRODUCT_NAME
    " again to go on.";

}  // namespace

bool start_failed() { return latest_failure().has_value(); }

void show_failure(const desktop::AppHandle& app, std::string_view text) {
  // Kept first: the backend starts while the main window is being made, so
  // a failure may come before there is a window or a start page to show it
  // in; the start page's load then shows it (show_start_page_status).
  keep(text, false);
  const std::shared_ptr<desktop::Window> window = app->get_window(main_label);
  if (!window) return;
  // Fire and forget: a request that cannot be delivered shows nothing.
  (void)window->eval(failure_script(text));
}

void show_start_page_status(desktop::Window& window, const url::Url& page, desktop::LoadEvent event,
                            const page::AssetServing& serving) {
  if (event != desktop::LoadEvent::finished || !page::is_start_page(page, serving)) return;
  if (backend_origin() && !page_given_up()) {
    if (backend_ended()) (void)window.eval(ended_script());
    return;
  }
  if (const std::optional<std::string> script = kept_script()) (void)window.eval(*script);
}

std::string page_loss_text(PageLoss loss) {
  switch (loss) {
    case PageLoss::not_loaded:
      return std::string(not_loaded);
    case PageLoss::crashed:
      break;
    case PageLoss::out_of_memory:
      return std::string(out_of_memory);
  }
  return std::string(crashed);
}

void give_up_backend_page(const desktop::AppHandle& app, PageLoss loss) {
  state::page_given_up().store(true, std::memory_order_release);
  keep(page_loss_text(loss), loss != PageLoss::not_loaded);
  const std::shared_ptr<desktop::Window> window = app->get_window(main_label);
  const std::optional<url::Url> start_page = page::start_page_address(app->asset_serving());
  if (!window || !start_page) return;
  // The start page's load shows the kept reason (show_start_page_status).
  (void)window->set_allowed_addresses(
      page::main_page_addresses(app->asset_serving(), std::nullopt));
  (void)window->navigate(*start_page);
}

std::uint64_t begin_backend_run() {
  // The number first: a supervisor of the run before that is still winding
  // down sees that its run is over before it finds anything forgotten.
  const std::uint64_t run = state::backend_run().fetch_add(1, std::memory_order_acq_rel) + 1;
  state::forget_origin();
  state::backend_ended().store(false, std::memory_order_release);
  state::handed_over().store(false, std::memory_order_release);
  state::page_given_up().store(false, std::memory_order_release);
  auto& kept = kept_failure();
  const std::lock_guard lock(kept.mutex);
  kept.text.reset();
  kept.stopped = false;
  return run;
}

}  // namespace zirorez::status
