// The backend slot: the one running backend, kept so that the exit event
// can stop it. Private to the supervisor.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "desktop/desktop.h"
#include "process/process.h"
#include "url/url.h"

namespace zirorez::supervisor {

// What stopping the backend needs, and nothing else.
struct BackendRecord {
  process::Process process;
  process::PipeWriter stdin_pipe;
};

// The slot itself, for `stop_backend` and the tests' reset.
struct BackendSlot {
  std::mutex mutex;
  std::optional<BackendRecord> record;
  // Set by the first `stop_backend`: the application is exiting.
  bool stopped = false;
  // Between `begin_launch` and the launch's end: a backend may be starting
  // that the slot does not hold yet.
  bool launching = false;
  std::condition_variable launch_ended;
  // How many backends have been stored, which is also the number of the
  // latest: a watcher acts only on the backend it was started for.
  std::uint64_t backends_stored = 0;
  // Whether the stored backend has ended by itself is status::backend_ended;
  // its record stays until `stop_backend`, which then signals nothing.
  // The main window has been sent to the start page to say so.
  bool told = false;
  // The shell has made the main window (`main_window_made`). The backend
  // starts while the window is being made, so until then the hand-over is
  // not asked of the window but held here, the latest target only.
  bool window_made = false;
  std::optional<url::Url> held_page;
};
BackendSlot& backend_slot();

// How long `stop_backend` waits for a launch in flight to come to its end,
// so that what it started can be stopped too. A launch is normally over in
// milliseconds; the bound only keeps a launch that hangs in the system from
// holding up the exit for ever.
inline constexpr std::chrono::seconds launch_wait{5};

// Marks a launch as in flight, unless `stop_backend` has run: then nothing
// may be launched any more, and it returns false. Every true answer must be
// followed by `store_backend` or `end_launch`.
bool begin_launch();

// Ends a launch that started nothing.
void end_launch();

// Stores the freshly launched backend in the slot and ends the launch. Once
// `stop_backend` has begun, nothing is stored any more: the backend is
// terminated and waited for at once instead, before the exit can go on, so
// no backend outlives an exit that came first. Returns the backend's number
// for `reap_ended_backend`, or absent when it was not stored.
std::optional<std::uint64_t> store_backend(BackendRecord record);

// The watcher's step once backend `number` has ended by itself: unless
// `stop_backend` has begun (the shell is stopping it, and says nothing),
// reaps it at once, records that it has ended, and, if its page has been
// handed over to, sends the main window to the start page, which then says
// that the backend has stopped. Any thread.
void reap_ended_backend(const desktop::AppHandle& app, std::uint64_t number);

// The hand-over to the backend's page at `target`: the main window's page
// may then reach the recorded backend origin, and the window is asked to
// load `target`. When the backend has already ended, the window goes to the
// start page that says so instead: a ready line read after the backend's
// end must not show a dead page. Before the main window is made
// (`main_window_made`), `target` is held and the hand-over is made then.
void show_backend_page(const desktop::AppHandle& app, const url::Url& target);

// Takes the stored backend, if any, out of the slot into `retired`, for a
// start again: unlike stop_backend, a backend may be launched afterwards.
// False, and nothing taken, once stop_backend has begun (the application is
// exiting). The caller stops what it took with `stop_retired`, off the
// event loop: the backend is given a grace to end, which must not hold up
// the window.
bool retire_backend(std::optional<BackendRecord>& retired);

// Asks a retired backend and what it started to stop, ends them after the
// grace, and waits for them. Any thread.
void stop_retired(BackendRecord& record);

// Watches backend `number` on a thread of its own and calls
// `reap_ended_backend` when it ends. Without a thread nothing is watched:
// the backend is then reaped at exit, by `stop_backend`.
void start_watch(const desktop::AppHandle& app, process::ExitWatch watch, std::uint64_t number);

}  // namespace zirorez::supervisor
