// Paths that WebView2 is given to write a download to. Private to this
// folder.
#pragma once

#include <string>
#include <string_view>

namespace zirorez::desktop::win32 {

// `path` without its leading verbatim prefix ("\\?\") when the path still
// names the same file without it: a drive-absolute path ("C:\...") shorter
// than MAX_PATH whose components are all ordinary names (not empty, not "."
// or "..", not ending in a dot or a space, no "/", no device name such as
// NUL or COM1). Any other path, with or without the prefix, is returned
// unchanged.
std::wstring without_verbatim_prefix(std::wstring_view path);

}  // namespace zirorez::desktop::win32
