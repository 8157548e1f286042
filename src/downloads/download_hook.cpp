// The download hook as the main window uses it, with the system's Save
// dialog. Kept apart from the rest of the folder because the dialog comes
// with the platform's desktop layer.
#include "downloads/downloads.h"

namespace zirorez::downloads {

bool handle_download(desktop::Window&, desktop::DownloadEvent& event) {
  return handle_download_with(event, ask_save_path);
}

}  // namespace zirorez::downloads
