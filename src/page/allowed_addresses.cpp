#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page/page.h"
#include "url/url.h"

namespace zirorez::page {
namespace {

// The origin of the WebSocket URLs that reach the server of `origin`, an
// http origin: the same host and port under "ws" ("ws://127.0.0.1:8765").
// A socket's handshake is an http request to that server; its secure form
// ("wss") would be https, and so is not allowed.
std::optional<std::string> socket_origin(std::string_view origin) {
  const std::optional<url::Url> server = url::parse(origin);
  if (!server || server->scheme() != "http") return std::nullopt;
  std::string socket = "ws://" + server->serialized_host().value_or("");
  if (const auto port = server->port_number()) socket += ":" + std::to_string(*port);
  return socket;
}

}  // namespace

bool allows(const AllowedAddresses& allowed, const url::Url& target) {
  if (std::ranges::find(allowed.schemes, target.scheme()) != allowed.schemes.end()) return true;
  // Opaque origins serialize as "null", which no list names.
  const std::string origin = target.origin();
  return std::ranges::find(allowed.origins, origin) != allowed.origins.end();
}

AllowedAddresses main_page_addresses(const AssetServing& serving,
                                     std::optional<std::string_view> backend) {
  AllowedAddresses allowed;
  allowed.schemes = {serving.scheme, "data", "blob", "about"};
  if (serving.http_origin) allowed.origins.push_back(*serving.http_origin);
  if (backend) {
    allowed.origins.emplace_back(*backend);
    if (auto socket = socket_origin(*backend)) allowed.origins.push_back(std::move(*socket));
  }
  return allowed;
}

std::vector<std::uint16_t> loopback_ports(const AllowedAddresses& allowed) {
  std::vector<std::uint16_t> ports;
  for (const std::string& origin : allowed.origins) {
    const std::optional<url::Url> parsed = url::parse(origin);
    if (!parsed || parsed->serialized_host() != "127.0.0.1") continue;
    const std::string& scheme = parsed->scheme();
    const bool secure = scheme == "https" || scheme == "wss";
    if (!secure && scheme != "http" && scheme != "ws") continue;
    const std::uint16_t port = parsed->port_number().value_or(secure ? 443 : 80);
    if (std::ranges::find(ports, port) == ports.end()) ports.push_back(port);
  }
  return ports;
}

}  // namespace zirorez::page
