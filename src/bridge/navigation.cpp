#include <utility>

#include "bridge/bridge.h"
#include "status/backend.h"
#include "status/status.h"

namespace zirorez::bridge {

bool allow_navigation_with(const url::Url& target, const desktop::AssetServing& serving,
                           std::optional<std::string_view> backend, BackendLife life,
                           HandOver hand_over) {
  // Once the window has been handed over to the backend's page, the start
  // page would only say "Starting zirorez…" for ever, and whatever the user
  // had in the backend's page would be gone: no way leads back to it.
  // Before that, the window's own first load of the start page is admitted
  // even when the backend was ready first. Once the backend has ended, its
  // page is gone anyway, and the start page is where the shell says so.
  if (status::is_start_page(target, serving)) {
    const bool handed_over = backend && hand_over == HandOver::made;
    return !handed_over || life == BackendLife::ended;
  }
  // Beyond the start page, a page comes from the backend over http or is
  // made in place, and only from what the page may reach: the start page's
  // scheme on other hosts, and the backend's sockets, are no page.
  const std::string& scheme = target.scheme();
  const bool page_scheme =
      scheme == "http" || scheme == "blob" || scheme == "data" || scheme == "about";
  return page_scheme && desktop::reaches(status::page_reach(serving, backend), target);
}

desktop::NavigationHook navigation_hook(desktop::AssetServing serving) {
  return [serving = std::move(serving)](const url::Url& target) {
    const std::optional<std::string_view> backend = status::backend_origin();
    const bool admitted =
        allow_navigation_with(target, serving, backend,
                              status::backend_ended() ? BackendLife::ended : BackendLife::running,
                              status::handed_over() ? HandOver::made : HandOver::pending);
    // The hand-over is made when the window starts the supervisor's
    // navigation to the backend, the first that leads there, and not when
    // the supervisor asks for it: the webview decides on its own first load
    // of the start page later than it was asked for it, and may decide on
    // it only after the supervisor's request (a ready line that came while
    // the window was being made).
    if (admitted && backend && target.scheme() == "http" && target.origin() == *backend) {
      status::record_hand_over();
    }
    return admitted;
  };
}

desktop::NewWindowResponse refuse_new_window(const url::Url&, const desktop::NewWindowFeatures&) {
  return desktop::NewWindowResponse::deny;
}

}  // namespace zirorez::bridge
