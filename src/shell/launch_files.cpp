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

std::vector<std::filesystem::path> files_to_hand_over(
    const std::vector<std::filesystem::path>& arguments,
    const std::filesystem::path& working_folder) {
  std::vector<std::filesystem::path> files = select_launch_files(arguments);
  // The running instance has a working folder of its own: a relative path
  // means what it means here.
  for (auto& file : files) {
    if (!file.is_absolute()) file = working_folder / file;
  }
  return files;
}

}  // namespace zirorez::shell
