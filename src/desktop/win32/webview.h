// What the pieces of a window's webview share (webview.cpp,
// resource_filter.cpp, downloads.cpp, application_window_behaviour.cpp). Private to this
// folder; event-loop thread only.
#pragma once

#include <optional>
#include <string>

#include "url/url.h"

namespace zirorez::desktop::win32 {

// The address that the runtime hands over as text, parsed; absent when it
// is empty or no URL.
std::optional<url::Url> parse_wide(const std::wstring& text);

}  // namespace zirorez::desktop::win32
