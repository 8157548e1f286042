// The start page as the program stores it. Private to the configuration
// subsystem and its tests.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zirorez::config {

// The value of the nonce attribute of the stored page's style element; each
// response replaces it with that response's nonce.
inline constexpr std::string_view style_nonce_placeholder = "__ZIROREZ_STYLE_NONCE__";

// ui/index.html, brotli-compressed at build time (generated source).
std::span<const unsigned char> stored_start_page();

// The stored start page, decompressed; none when the stored bytes are not a
// complete brotli stream.
std::optional<std::string> decompress_start_page();

}  // namespace zirorez::config
