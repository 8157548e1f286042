#include "supervisor/backend_slot.h"

#include <mutex>
#include <optional>
#include <utility>

#include "supervisor/supervisor.h"

namespace zirorez::supervisor {

BackendSlot& backend_slot() {
  static BackendSlot slot;
  return slot;
}

namespace {

// Termination comes first and needs no cooperation from the backend; its
// standard input is closed only afterwards. Nothing here can fail in a way
// that matters: a backend that has already ended is simply reaped.
void stop(BackendRecord& record) {
  record.process.terminate();
  record.stdin_pipe.close();
  (void)record.process.wait();
  record.process.close();
}

}  // namespace

bool store_backend(BackendRecord record) {
  auto& slot = backend_slot();
  {
    const std::lock_guard lock(slot.mutex);
    if (!slot.stopped) {
      slot.record = std::move(record);
      return true;
    }
  }
  // The exit event came between the launch and this point: nobody would
  // stop this backend later, so it is stopped now.
  stop(record);
  return false;
}

void stop_backend() {
  auto& slot = backend_slot();
  const std::lock_guard lock(slot.mutex);
  slot.stopped = true;
  std::optional<BackendRecord> record = std::exchange(slot.record, std::nullopt);
  if (!record) return;
  stop(*record);
}

}  // namespace zirorez::supervisor
