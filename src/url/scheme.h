// Facts about schemes that the parser and the URL's getters share. Private
// to the URL parser.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zirorez::url::detail {

// https://url.spec.whatwg.org/#special-scheme
inline bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// https://url.spec.whatwg.org/#default-port
inline std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

}  // namespace zirorez::url::detail
