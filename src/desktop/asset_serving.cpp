#include <string>
#include <string_view>

#include "desktop/desktop.h"

namespace zirorez::desktop {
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

}  // namespace zirorez::desktop
