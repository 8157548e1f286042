#include <utility>

#include "bridge/bridge.h"
#include "page/page.h"
#include "status/backend.h"

namespace zirorez::bridge {

desktop::NavigationHook navigation_hook(page::AssetServing serving) {
  return [serving = std::move(serving)](const url::Url& target) {
    const std::optional<std::string_view> backend = status::backend_origin();
    const bool admitted = page::allow_navigation(
        target, serving, backend,
        status::backend_ended() || status::page_given_up() ? page::BackendLife::ended
                                                           : page::BackendLife::running,
        status::handed_over() ? page::HandOver::made : page::HandOver::pending);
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
