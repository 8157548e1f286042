#include <optional>
#include <string>
#include <string_view>

#include "page/page.h"
#include "url/url.h"

namespace zirorez::page {

bool allow_navigation(const url::Url& target, const AssetServing& serving,
                      std::optional<std::string_view> backend, BackendLife life,
                      HandOver hand_over) {
  // Once the window has been handed over to the backend's page, the start
  // page would only say "Starting zirorez…" for ever, and whatever the user
  // had in the backend's page would be gone: no way leads back to it.
  // Before that, the window's own first load of the start page is admitted
  // even when the backend was ready first. Once the backend has ended, its
  // page is gone anyway, and the start page is where the shell says so.
  if (is_start_page(target, serving)) {
    const bool handed_over = backend && hand_over == HandOver::made;
    return !handed_over || life == BackendLife::ended;
  }
  // Beyond the start page, a page comes from the backend over http or is
  // made in place, and only from what the page may request: the start
  // page's scheme on other hosts, and the backend's sockets, are no page.
  const std::string& scheme = target.scheme();
  const bool page_scheme =
      scheme == "http" || scheme == "blob" || scheme == "data" || scheme == "about";
  return page_scheme && allows(main_page_addresses(serving, backend), target);
}

}  // namespace zirorez::page
