// The application's built-in configuration: identity, the start page and the
// policy it is served under. Nothing here is read from outside at run time.
#pragma once

#include <string_view>

#include "config/identity.h"
#include "desktop/desktop.h"

namespace zirorez::config {

// The identity, from the project's one source (config/identity.h is
// generated from it).
inline constexpr std::string_view product_name = ZIROREZ_PRODUCT_NAME;
inline constexpr std::string_view version = ZIROREZ_VERSION;
inline constexpr std::string_view identifier = ZIROREZ_IDENTIFIER;

// The policy the start page is served under, before the per-response nonce
// is added to its style-src.
inline constexpr std::string_view content_security_policy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

// Answers a request on the application's own scheme. Every path, the empty
// one included, yields the start page, decompressed, with a fresh nonce in
// its style element and in the "Content-Security-Policy" header. Any thread.
desktop::AssetResponse serve_asset(std::string_view path);

}  // namespace zirorez::config
