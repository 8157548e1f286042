// The download hook as the main window uses it, with the application's Save
// dialog.
#include <memory>

#include "downloads/downloads.h"

namespace zirorez::downloads {

desktop::DownloadHook download_hook(const desktop::AppHandle& app) {
  // Weak: the application owns its windows, and a window its hooks.
  return
      [weak = std::weak_ptr<desktop::App>(app)](desktop::Window&, desktop::DownloadEvent& event) {
        const desktop::AppHandle owner = weak.lock();
        if (!owner) return false;
        return handle_download_asking(
            event,
            [&owner](std::string_view title, std::string_view suggested_name) {
              return owner->ask_save_path(title, suggested_name);
            },
            [&owner](std::string_view message) { owner->tell(message); });
      };
}

}  // namespace zirorez::downloads
