#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "bridge/bridge.h"

namespace zirorez::bridge {
namespace {

// The launch files waiting for the backend's page: filled at setup, and
// with the files of later launches until the page's first load takes the
// list whole; all of this runs on the event-loop thread, so the lock is
// never contended, but it keeps the list safe from any thread.
struct PendingFiles {
  std::mutex mutex;
  std::vector<std::filesystem::path> paths;
};

PendingFiles& pending_files() {
  static PendingFiles pending;
  return pending;
}

}  // namespace

void queue_pending_files(std::vector<std::filesystem::path> files) {
  auto& pending = pending_files();
  const std::lock_guard lock(pending.mutex);
  pending.paths.insert(pending.paths.end(), std::make_move_iterator(files.begin()),
                       std::make_move_iterator(files.end()));
}

std::vector<std::filesystem::path> take_pending_files() {
  auto& pending = pending_files();
  const std::lock_guard lock(pending.mutex);
  return std::exchange(pending.paths, {});
}

}  // namespace zirorez::bridge
