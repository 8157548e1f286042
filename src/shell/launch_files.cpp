#include <filesystem>
#include <system_error>
#include <vector>

#include "shell/shell.h"

namespace zirorez::shell {

std::vector<std::filesystem::path> select_launch_files(
    const std::vector<std::filesystem::path>& arguments) {
  std::vector<std::filesystem::path> files;
  for (const auto& argument : arguments) {
    std::error_code error;
    // Links are followed; whatever cannot be examined is dropped silently.
    const std::filesystem::file_status status = std::filesystem::status(argument, error);
    if (error || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) {
      continue;
    }
    files.push_back(argument);
  }
  return files;
}

}  // namespace zirorez::shell
