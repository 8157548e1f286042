#include "supervisor/backend_slot.h"

#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "page/page.h"
#include "status/backend.h"
#include "status/status.h"
#include "supervisor/supervisor.h"

namespace zirorez::supervisor {

BackendSlot& backend_slot() {
  static BackendSlot slot;
  return slot;
}

namespace {

// The backend and what it started are asked to stop and get a short grace
// (backend_stop_grace) to end, then are ended; its standard input is closed
// only afterwards. Nothing here can fail in a way that matters: a backend
// that has already ended is simply reaped.
void stop(BackendRecord& record) {
  record.process.stop();
  record.stdin_pipe.close();
  (void)record.process.wait();
  record.process.close();
}

// Sends the main window to the start page, once; the start page's load
// then shows that the backend has stopped (status::show_start_page_status). Called
// with the slot's lock held, so that no hand-over can be asked for after
// it.
void tell_backend_ended(const desktop::AppHandle& app, BackendSlot& slot) {
  if (slot.told) return;
  slot.told = true;
  // A window still being made opens on the start page, which says so.
  if (!slot.window_made) return;
  const std::optional<url::Url> start_page = page::start_page_address(app->asset_serving());
  const std::shared_ptr<desktop::Window> window = app->get_window(status::main_label);
  if (start_page && window) (void)window->navigate(*start_page);
}

// The page may reach the backend before it is asked to go there. Called
// with the slot's lock held, so that the hand-over and the news of the
// backend's end come in the order in which they happened.
void hand_over(const desktop::AppHandle& app, const url::Url& target) {
  const std::shared_ptr<desktop::Window> window = app->get_window(status::main_label);
  if (!window) return;
  (void)window->set_allowed_addresses(
      page::main_page_addresses(app->asset_serving(), status::backend_origin()));
  (void)window->navigate(target);
}

void watch(desktop::AppHandle app, process::ExitWatch exit_watch, std::uint64_t number) {
  if (!exit_watch.wait().ok()) return;
  reap_ended_backend(app, number);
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

std::optional<std::uint64_t> store_backend(BackendRecord record) {
  auto& slot = backend_slot();
  const std::lock_guard lock(slot.mutex);
  slot.launching = false;
  slot.launch_ended.notify_all();
  if (!slot.stopped) {
    slot.record = std::move(record);
    slot.told = false;
    return ++slot.backends_stored;
  }
  // The exit came while this backend was starting: nobody would stop it
  // later, so it is stopped now. The lock is held meanwhile, so an exit
  // waiting for this launch goes on only once the backend has ended.
  stop(record);
  return std::nullopt;
}

void reap_ended_backend(const desktop::AppHandle& app, std::uint64_t number) {
  auto& slot = backend_slot();
  const std::lock_guard lock(slot.mutex);
  // Once `stop_backend` has begun, the process is its to reap; a record of
  // another number is a later backend's.
  if (slot.stopped || !slot.record || slot.backends_stored != number || status::backend_ended()) {
    return;
  }
  // It has ended, so this returns at once. The record remembers the reap:
  // `stop_backend` then signals nothing, as the id may be another's by now.
  (void)slot.record->process.wait();
  status::record_backend_ended();
  // Before the hand-over the handshake says why the backend did not
  // start; after it, the page shown is dead.
  if (status::backend_origin()) tell_backend_ended(app, slot);
}

void show_backend_page(const desktop::AppHandle& app, const url::Url& target) {
  auto& slot = backend_slot();
  const std::lock_guard lock(slot.mutex);
  // The start page says why the page was given up, until the user starts
  // the program again.
  if (status::page_given_up()) return;
  if (status::backend_ended()) {
    tell_backend_ended(app, slot);
    return;
  }
  if (!slot.window_made) {
    slot.held_page = target;
    return;
  }
  hand_over(app, target);
}

void main_window_made(const desktop::AppHandle& app) {
  auto& slot = backend_slot();
  const std::lock_guard lock(slot.mutex);
  slot.window_made = true;
  std::optional<url::Url> held = std::exchange(slot.held_page, std::nullopt);
  // A backend that has ended meanwhile is not shown: the start page, where
  // the window is, says that it has stopped.
  if (held && !status::backend_ended() && !status::page_given_up()) hand_over(app, *held);
}

bool retire_backend(std::optional<BackendRecord>& retired) {
  auto& slot = backend_slot();
  std::unique_lock lock(slot.mutex);
  if (slot.stopped) return false;
  // A launch in flight (none is, but for a launch that failed in the
  // system) is waited for as at exit, so that its backend is the one
  // retired.
  (void)slot.launch_ended.wait_for(lock, launch_wait, [&slot] { return !slot.launching; });
  slot.held_page.reset();
  slot.told = false;
  // Its watcher then finds no record and does nothing; one that has ended
  // and was reaped is not signalled (the record remembers the reap).
  retired = std::exchange(slot.record, std::nullopt);
  return true;
}

void stop_retired(BackendRecord& record) { stop(record); }

void start_watch(const desktop::AppHandle& app, process::ExitWatch exit_watch,
                 std::uint64_t number) {
  try {
    std::thread(watch, app, std::move(exit_watch), number).detach();
  } catch (const std::system_error&) {
  }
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
