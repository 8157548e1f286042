#include "downloads/downloads.h"

#include <utility>
#include <variant>

#include "base/path_text.h"
#include "config/identity.h"

namespace zirorez::downloads {

std::string suggested_name(const std::filesystem::path& destination) {
  const auto name = final_component(destination);
  return name ? path_text(*name) : std::string(default_file_name);
}

namespace {

std::string_view reason_text(desktop::SaveFailure reason) {
  switch (reason) {
    case desktop::SaveFailure::no_space:
      return "there is no space left on the disk.";
    case desktop::SaveFailure::not_allowed:
      return "you are not allowed to write in that folder.";
    case desktop::SaveFailure::folder_gone:
      return "that folder is not there any more.";
    case desktop::SaveFailure::disk_error:
      break;
    case desktop::SaveFailure::broken_off:
      return "the analysis engine stopped sending it before it was complete.";
  }
  return "the disk could not be written.";
}

}  // namespace

std::string save_failure_message(const desktop::SaveFailed& failed) {
  std::string message = ZIROREZ_PRODUCT_NAME " could not save \u201C";
  message += suggested_name(failed.destination);
  message += "\u201D: ";
  message += reason_text(failed.reason);
  return message;
}

bool handle_download_asking(desktop::DownloadEvent& event, const SaveDialog& dialog,
                            const Tell& tell) {
  auto* request = std::get_if<desktop::DownloadRequested>(&event);
  // The end report asks for nothing; the user hears of it only when the
  // file they chose a place for is not there.
  if (request == nullptr) {
    const auto& finished = std::get<desktop::DownloadFinished>(event);
    if (finished.failed) tell(save_failure_message(*finished.failed));
    return true;
  }
  auto chosen = dialog(dialog_title, suggested_name(request->destination));
  // Cancelled, or the dialog could not be shown: the download is cancelled
  // and the user has nothing more to see.
  if (!chosen) return false;
  request->destination = std::move(*chosen);
  return true;
}

}  // namespace zirorez::downloads
