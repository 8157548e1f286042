// The Save dialog on Windows, as App::ask_save_path shows it. Private to the
// Windows desktop layer and its tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace zirorez::desktop::win32 {

// See App::ask_save_path. Runs the dialog's own modal loop; event-loop
// thread only.
std::optional<std::filesystem::path> ask_save_path(std::string_view title,
                                                   std::string_view suggested_name);

}  // namespace zirorez::desktop::win32
