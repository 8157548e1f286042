// The application's built-in configuration: identity, the start page and the
// policy it is served under. Nothing here is read from outside at run time.
#pragma once

#include <string_view>

#include "desktop/desktop.h"

namespace zirorez::config {

inline constexpr std::string_view product_name = "zirorez";
inline constexpr std::string_view version = "0.1.0";
inline constexpr int version_major = 0;
inline constexpr int version_minor = 1;
inline constexpr int version_patch = 0;
inline constexpr std::string_view identifier = "com.zirorez.desktop";
inline constexpr std::string_view description =
    "zirorez for Mac: bank statements, analyzed offline";
inline constexpr std::string_view package_name = "zirorez";

// The policy the start page is served under, before the per-response nonce
// is added to its style-src.
inline constexpr std::string_view content_security_policy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

// The start page's asset path, as windows name it.
inline constexpr std::string_view start_page = "index.html";

// Answers a request on the application's own scheme. Every path, the empty
// one included, yields the start page, decompressed, with a fresh nonce in
// its style element and in the "Content-Security-Policy" header. Any thread.
desktop::AssetResponse serve_asset(std::string_view path);

}  // namespace zirorez::config
