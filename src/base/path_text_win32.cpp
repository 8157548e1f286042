#include "base/path_text.h"

#include "base/wide_win32.h"

namespace zirorez {

// Windows paths are UTF-16 units; an unpaired surrogate becomes U+FFFD.
std::string path_text(const std::filesystem::path& path) {
  return wide::to_utf8_lossy(path.native());
}

}  // namespace zirorez
