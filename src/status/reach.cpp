#include <optional>
#include <string>
#include <string_view>

#include "desktop/desktop.h"
#include "status/status.h"
#include "url/url.h"

namespace zirorez::status {
namespace {

// The origin of the WebSocket URLs that reach the server of `origin`, an
// http origin: the same host and port under "ws" ("ws://127.0.0.1:8765").
// A socket's handshake is an http request to that server; its secure form
// ("wss") would be https, and so is not reached.
std::optional<std::string> socket_origin(std::string_view origin) {
  const std::optional<url::Url> server = url::parse(origin);
  if (!server || server->scheme() != "http") return std::nullopt;
  std::string socket = "ws://" + server->serialized_host().value_or("");
  if (const auto port = server->port_number()) socket += ":" + std::to_string(*port);
  return socket;
}

}  // namespace

desktop::Reach page_reach(const desktop::AssetServing& serving,
                          std::optional<std::string_view> backend) {
  desktop::Reach reach;
  reach.schemes = {serving.scheme, "data", "blob", "about"};
  if (serving.http_origin) reach.origins.push_back(*serving.http_origin);
  if (backend) {
    reach.origins.emplace_back(*backend);
    if (auto socket = socket_origin(*backend)) reach.origins.push_back(std::move(*socket));
  }
  return reach;
}

}  // namespace zirorez::status
