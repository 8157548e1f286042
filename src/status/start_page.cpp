#include "desktop/desktop.h"
#include "status/status.h"
#include "url/url.h"

namespace zirorez::status {

bool is_start_page(const url::Url& page, const desktop::AssetServing& serving) {
  if (page.scheme() == serving.scheme) {
    // The host of a URL on our own scheme is kept as written, so
    // "LOCALHOST" is another host.
    return page.serialized_host() == "localhost";
  }
  // User information, path, query and fragment are not part of the origin;
  // a port of 80 is, as no port.
  return serving.http_origin && page.origin() == *serving.http_origin;
}

}  // namespace zirorez::status
