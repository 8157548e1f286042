// Saving the page's downloads where the user chooses, through the system's
// Save dialog.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/desktop.h"

namespace zirorez::downloads {

inline constexpr std::string_view default_file_name = "zirorez-export";
inline constexpr std::string_view dialog_title = "Save the export";

// The system's Save dialog. Shows the dialog titled `title` with the single
// file type "All Files" (*.*) and `suggested_name` in the name box, with no
// owner window, and returns the confirmed path, or absent when the user
// cancels or the dialog cannot be shown. Returns when the dialog closes;
// the event loop runs meanwhile, so the main window stays usable. Event-loop
// thread only. Implemented per platform.
std::optional<std::filesystem::path> ask_save_path(std::string_view title,
                                                   std::string_view suggested_name);

// The name put in the dialog's name box for a proposed destination: its last
// component (UTF-8, bad sequences as U+FFFD), or "zirorez-export" when it has
// no ordinary last component.
std::string suggested_name(const std::filesystem::path& destination);

// The download hook: asks for a path for each download request; the end
// report is ignored.
bool handle_download(desktop::Window& window, desktop::DownloadEvent& event);

// The same with a chosen dialog, for tests.
using SaveDialog = std::function<std::optional<std::filesystem::path>(
    std::string_view title, std::string_view suggested_name)>;
bool handle_download_with(desktop::DownloadEvent& event, SaveDialog dialog);

}  // namespace zirorez::downloads
