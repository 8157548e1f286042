#include "bridge/bridge.h"
#include "status/status.h"

namespace zirorez::bridge {

bool allow_navigation_with(const url::Url& target, const desktop::AssetServing& serving,
                           std::optional<std::string_view> backend) {
  const std::string& scheme = target.scheme();
  if (scheme == "http") {
    // User information, path, query and fragment are not part of the
    // origin; a port of 80 is, as no port.
    const std::string origin = target.origin();
    if (serving.http_origin && origin == *serving.http_origin) return true;
    return backend && origin == *backend;
  }
  if (scheme == "blob" || scheme == "data" || scheme == "about") return true;
  if (scheme == serving.scheme) {
    // The host of a URL on our own scheme is kept as written, so
    // "LOCALHOST" is another host.
    return target.serialized_host() == "localhost";
  }
  return false;
}

bool allow_navigation(const url::Url& target) {
  return allow_navigation_with(target, desktop::asset_serving(), status::backend_origin());
}

desktop::NewWindowResponse refuse_new_window(const url::Url&, const desktop::NewWindowFeatures&) {
  return desktop::NewWindowResponse::deny;
}

}  // namespace zirorez::bridge
