// UTF-8 and the UTF-16 text of the Windows API. Windows builds only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zirorez::wide {

// `utf8` as UTF-16; every ill-formed sequence becomes U+FFFD.
std::wstring from_utf8(std::string_view utf8);

// `utf16` as UTF-8; absent when it holds an unpaired surrogate.
std::optional<std::string> to_utf8(std::wstring_view utf16);

// `utf16` as UTF-8 with every unpaired surrogate replaced by U+FFFD.
std::string to_utf8_lossy(std::wstring_view utf16);

}  // namespace zirorez::wide
