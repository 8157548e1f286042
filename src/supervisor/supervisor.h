// The backend supervisor: launches the backend, reads its announcement,
// hands the main window over to it, and stops it at exit.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/desktop.h"
#include "process/process.h"

namespace zirorez::supervisor {

inline constexpr std::string_view backend_variable = "ZIROREZ_BACKEND";
inline constexpr std::string_view ready_marker = "ZIROREZ_READY ";
inline constexpr std::string_view failed_marker = "ZIROREZ_FAILED ";

// How long the backend and what it started have, once asked to stop at
// exit (or when this program is killed), to end by themselves before they
// are ended: enough for a server to finish a write and close its files,
// short enough that a quit never hangs about noticeably. The window is
// gone before this begins.
inline constexpr std::chrono::seconds backend_stop_grace{3};

// Launches the backend before the application exists, so that the
// backend's own start (often seconds) runs while the window and its
// webview are made. Nothing is shown yet: the launch, or why there is
// none, waits for `supervise_backend`. Main thread, at most once, before
// the supervisor thread starts.
void launch_backend_early();

// The body of the supervisor thread: takes the backend launched early, or
// finds and launches it now, then reads its standard output until the
// handshake ends. Failures are shown on the start page. Runs once, on its
// own thread.
void supervise_backend(desktop::AppHandle app);

// How a backend process is started: `process::spawn` in the program.
using Spawn = std::function<Result<process::Child>(const process::Command&)>;

// `supervise_backend` with the backend started by `spawn`.
void supervise_backend_spawned_by(desktop::AppHandle app, const Spawn& spawn);

// What to run: from ZIROREZ_BACKEND (split at white space) when it is set,
// otherwise the default backend beside the executable. The error is the
// sentence for the user.
Result<process::Command> choose_backend(const desktop::AppHandle& app);

// Reads the backend's standard output and acts on its ready and failure
// lines until the output ends or a line ends the handshake; after such a
// line it reads the rest of the output to its end and discards it, so the
// backend's writes never fail. With `backend_end`, a watch of the
// backend's end, the output counts as ended once the backend has ended and
// what it wrote has been read, though a process it started may hold the
// pipe open. Returns at the end of the output, and closes `output`.
void run_handshake(const desktop::AppHandle& app, process::PipeReader output,
                   const process::ExitWatch* backend_end = nullptr);

// Says that the main window has been made on the start page: a hand-over
// that a ready line asked for while the window was being made is made now
// (see show_backend_page in backend_slot.h); later ones are made at once.
// Event-loop thread, once, right after the window's creation.
void main_window_made(const desktop::AppHandle& app);

// Starts the backend again, for a later launch after the backend has
// ended, failed to start or had its page given up: begins a new backend
// run (what the shell knew of the old backend is forgotten), sends the main
// window back to the start page, and then, on a new supervisor thread,
// stops the old backend if it still runs (its grace included) and finds,
// launches and supervises a new one, as the first was. Returns without
// waiting for the old backend. Nothing happens once the exit has begun.
// Event-loop thread.
void start_backend_again(const desktop::AppHandle& app);

// Asks the backend and everything it started to stop, ends them after
// `backend_stop_grace` if they have not ended, and waits until they have
// (a short bound past the grace at most); a launch in flight is waited for
// (up to a bound) and what it started is stopped too. Afterwards no backend
// is stored and none is launched. Event-loop thread, at exit, once the
// windows are gone.
void stop_backend();

}  // namespace zirorez::supervisor
