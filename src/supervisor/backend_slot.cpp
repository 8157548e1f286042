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

bool begin_launch() {
  auto& slot = backend_slot();
  const std::lock_guard lock(slot.mutex);
  if (slot.stopped) return false;
  slot.launching = true;
  return true;
}

void end_launch() {
  auto& slot = backend_slot();
  const std::lock_guard lock(slot.mutex);
  slot.launching = false;
  slot.launch_ended.notify_all();
}

bool store_backend(BackendRecord record) {
  auto& slot = backend_slot();
  const std::lock_guard lock(slot.mutex);
  slot.launching = false;
  slot.launch_ended.notify_all();
  if (!slot.stopped) {
    slot.record = std::move(record);
    return true;
  }
  // The exit came while this backend was starting: nobody would stop it
  // later, so it is stopped now. The lock is held meanwhile, so an exit
  // waiting for this launch goes on only once the backend has ended.
  stop(record);
  return false;
}

void stop_backend() {
  auto& slot = backend_slot();
  std::unique_lock lock(slot.mutex);
  slot.stopped = true;
  // A launch in flight stores its backend, or stops it, when it ends.
  (void)slot.launch_ended.wait_for(lock, launch_wait, [&slot] { return !slot.launching; });
  std::optional<BackendRecord> record = std::exchange(slot.record, std::nullopt);
  if (!record) return;
  stop(*record);
}

}  // namespace zirorez::supervisor
