#include <mutex>
#include <optional>
#include <string>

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

}  // namespace

bool start_failed() { return latest_failure().has_value(); }

void show_failure(const desktop::AppHandle& app, std::string_view text) {
  // Kept first: the backend starts while the main window is being made, so
  // a failure may come before there is a window or a start page to show it
  // in; the start page's load then shows it (show_start_page_status).
  {
    auto& kept = kept_failure();
    const std::lock_guard lock(kept.mutex);
    kept.text = std::string(text);
  }
  const std::shared_ptr<desktop::Window> window = app->get_window(main_label);
  if (!window) return;
  // Fire and forget: a request that cannot be delivered shows nothing.
  (void)window->eval(failure_script(text));
}

void show_start_page_status(desktop::Window& window, const url::Url& page, desktop::LoadEvent event,
                            const page::AssetServing& serving) {
  if (event != desktop::LoadEvent::finished || !page::is_start_page(page, serving)) return;
  if (backend_origin()) {
    if (backend_ended()) (void)window.eval(ended_script());
    return;
  }
  if (const std::optional<std::string> text = latest_failure()) {
    (void)window.eval(failure_script(*text));
  }
}

}  // namespace zirorez::status
