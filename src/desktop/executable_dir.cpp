#include <filesystem>

#include "desktop/desktop.h"
#include "process/process.h"

namespace zirorez::desktop {

Result<std::filesystem::path> App::executable_dir() {
  if (auto folder = process::executable_dir()) return *folder;
  return Error{"unknown path"};
}

}  // namespace zirorez::desktop
