#include <optional>
#include <string>
#include <string_view>

#include "page/page.h"
#include "url/url.h"

namespace zirorez::page {
namespace {

// The application's own scheme, the one name every platform serves its
// built-in pages under.
constexpr std::string_view app_scheme = "zirorez";

}  // namespace

AssetServing AssetServing::under_scheme() { return {std::string(app_scheme), std::nullopt}; }

AssetServing AssetServing::over_http() {
  return {std::string(app_scheme), "http://" + std::string(app_scheme) + ".localhost"};
}

std::string AssetServing::page_address(std::string_view path) const {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  const std::string origin = http_origin.value_or(scheme + "://localhost");
  return origin + "/" + std::string(path);
}

std::optional<url::Url> start_page_address(const AssetServing& serving) {
  return url::parse(serving.page_address(start_page_path));
}

bool is_start_page(const url::Url& page, const AssetServing& serving) {
  if (page.scheme() == serving.scheme) {
    // The host of a URL on our own scheme is kept as written, so
    // "LOCALHOST" is another host.
    return page.serialized_host() == "localhost";
  }
  // User information, path, query and fragment are not part of the origin;
  // a port of 80 is, as no port.
  return serving.http_origin && page.origin() == *serving.http_origin;
}

}  // namespace zirorez::page
