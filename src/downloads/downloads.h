// Saving the page's downloads where the user chooses, through the system's
// Save dialog.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/identity.h"
#include "desktop/desktop.h"

namespace zirorez::downloads {

inline constexpr std::string_view default_file_name = ZIROREZ_PRODUCT_NAME "-export";
inline constexpr std::string_view dialog_title = "Save the export";

// The name put in the dialog's name box for a proposed destination: its last
// component (UTF-8, bad sequences as U+FFFD), or "zirorez-export" when it has
// no ordinary last component.
std::string suggested_name(const std::filesystem::path& destination);

// The sentence that tells the user that the file at `destination` could not
// be saved, and why: "zirorez could not save “export.csv”: there is no space
// left on the disk." The file is named by its last component alone.
std::string save_failure_message(const desktop::SaveFailed& failed);

// The download hook for `app`'s windows: asks for a path for each download
// request through the application's Save dialog; the end report of a
// download that could not be written where the user chose is told in the
// application's message box (save_failure_message), any other end report
// is not. The hook holds no reference that keeps `app` alive; once the
// application is gone, requests are refused.
desktop::DownloadHook download_hook(const desktop::AppHandle& app);

// The same with a chosen dialog and message box, for tests.
using SaveDialog = std::function<std::optional<std::filesystem::path>(
    std::string_view title, std::string_view suggested_name)>;
using Tell = std::function<void(std::string_view message)>;
bool handle_download_asking(desktop::DownloadEvent& event, const SaveDialog& dialog,
                            const Tell& tell);

}  // namespace zirorez::downloads
