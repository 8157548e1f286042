#include <mutex>
#include <optional>
#include <string>

#include "desktop/desktop.h"
#include "status/status.h"
#include "status/testing.h"

namespace zirorez::status {
namespace {

// The latest failure text, shown again when the start page finishes
// loading: a failure that comes before the page's elements exist would
// otherwise never be seen.
struct KeptFailure {
  std::mutex mutex;
  std::optional<std::string> text;
};

KeptFailure& kept_failure() {
  static KeptFailure kept;
  return kept;
}

std::optional<std::string> latest_failure() {
  auto& kept = kept_failure();
  const std::lock_guard lock(kept.mutex);
  return kept.text;
}

}  // namespace

void show_failure(const desktop::AppHandle& app, std::string_view text) {
  const std::shared_ptr<desktop::Window> window = app->get_window(main_label);
  if (!window) return;
  {
    auto& kept = kept_failure();
    const std::lock_guard lock(kept.mutex);
    kept.text = std::string(text);
  }
  // Fire and forget: a request that cannot be delivered shows nothing.
  (void)window->eval(failure_script(text));
}

void replay_failure(desktop::Window& window, const url::Url& page, desktop::LoadEvent event) {
  if (event != desktop::LoadEvent::finished || backend_origin()) return;
  if (!is_start_page(page, desktop::asset_serving())) return;
  if (const std::optional<std::string> text = latest_failure()) {
    (void)window.eval(failure_script(*text));
  }
}

namespace testing {
void forget_failure() {
  auto& kept = kept_failure();
  const std::lock_guard lock(kept.mutex);
  kept.text.reset();
}
}  // namespace testing

}  // namespace zirorez::status
