#include "base/path_text.h"

#include "base/utf8.h"

namespace zirorez {

// POSIX paths are bytes; what is not UTF-8 becomes U+FFFD.
std::string path_text(const std::filesystem::path& path) { return utf8::repair(path.native()); }

}  // namespace zirorez
