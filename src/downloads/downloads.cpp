#include "downloads/downloads.h"

#include <utility>
#include <variant>

#include "base/path_text.h"

namespace zirorez::downloads {

std::string suggested_name(const std::filesystem::path& destination) {
  const auto name = final_component(destination);
  return name ? path_text(*name) : std::string(default_file_name);
}

bool handle_download_asking(desktop::DownloadEvent& event, SaveDialog dialog) {
  auto* request = std::get_if<desktop::DownloadRequested>(&event);
  // The end report of a download asks for nothing.
  if (request == nullptr) return true;
  auto chosen = dialog(dialog_title, suggested_name(request->destination));
  // Cancelled, or the dialog could not be shown: the download is cancelled
  // and the user has nothing more to see.
  if (!chosen) return false;
  request->destination = std::move(*chosen);
  return true;
}

}  // namespace zirorez::downloads
