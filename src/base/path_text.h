// File-system paths as text for people and pages.
#pragma once

#include <filesystem>
#include <string>

namespace zirorez {

// `path` as UTF-8 text. A path need not be valid Unicode: bytes that are not
// valid UTF-8 (POSIX) and unpaired UTF-16 surrogates (Windows) each become
// U+FFFD, so the result is always valid UTF-8. Pure.
std::string path_text(const std::filesystem::path& path);

}  // namespace zirorez
