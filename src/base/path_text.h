// File-system paths as text for people and pages.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zirorez {

// `path` as UTF-8 text. A path need not be valid Unicode: bytes that are not
// valid UTF-8 (POSIX) and unpaired UTF-16 surrogates (Windows) each become
// U+FFFD, so the result is always valid UTF-8. Pure.
std::string path_text(const std::filesystem::path& path);

// The last component of `path` that names a file or folder, read by this
// platform's rules: trailing separators and "." components do not count.
// Absent when there is none or it is "..": an empty path, a bare root, a
// drive or volume prefix (Windows: "C:", "\\server\share\",
// "\\?\C:\"), a path that ends in "..". Pure.
std::optional<std::filesystem::path> final_component(const std::filesystem::path& path);

}  // namespace zirorez
