#include <utility>

#include "bridge/bridge.h"
#include "status/backend.h"
#include "status/status.h"

namespace zirorez::bridge {

bool allow_navigation_with(const url::Url& target, const desktop::AssetServing& serving,
                           std::optional<std::string_view> backend, BackendLife life) {
  // Once the backend's page has been shown, the start page would only say
  // "Starting zirorez…" for ever, and whatever the user had in the
  // backend's page would be gone: no way leads back to it. Once the
  // backend has ended, its page is gone anyway, and the start page is where
  // the shell says so.
  if (status::is_start_page(target, serving)) return !backend || life == BackendLife::ended;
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
    return allow_navigation_with(
        target, serving, status::backend_origin(),
        status::backend_ended() ? BackendLife::ended : BackendLife::running);
  };
}

desktop::NewWindowResponse refuse_new_window(const url::Url&, const desktop::NewWindowFeatures&) {
  return desktop::NewWindowResponse::deny;
}

}  // namespace zirorez::bridge
