// What the shell knows of its backend: its origin, whether the main window
// has been handed over to it, and whether the backend process has ended by
// itself. The supervisor and the navigation hook write them; the navigation
// policy, the hand-off and the start page's replay read them. Any thread;
// nothing here blocks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zirorez::status {

// Each backend the shell starts, the first and each one the user starts
// again, is one run; what is recorded here is the current run's, and a new
// run (status::begin_backend_run) forgets it all. The run's number: 1 for
// the first.
std::uint64_t backend_run();

// The current run's backend origin ("http://127.0.0.1:8765"), absent until
// its first accepted ready line. The view stays valid for the rest of the
// process.
std::optional<std::string_view> backend_origin();
// Records `origin` unless one is recorded already in this run. Returns
// whether it did.
bool record_backend_origin(std::string origin);

// Whether the backend process has ended by itself (it crashed, was killed
// or quit) and has been reaped; false before, and when the shell stopped it
// at exit. Once true it stays true.
bool backend_ended();
// Records that the backend process has ended.
void record_backend_ended();

// Whether the main window has been handed over to the backend: it has
// started a navigation to the recorded origin. The origin is recorded at
// the ready line, which may come while the window is still being made and
// has not yet loaded its start page; the hand-over is the later moment from
// which the start page would only take the user away from the backend's
// page. Once true it stays true.
bool handed_over();
// Records that the main window has started a navigation to the backend.
// Event-loop thread (the navigation hook).
void record_hand_over();

// Whether the backend's page has been given up in this run (see
// status::give_up_backend_page): the window is on the start page, which
// says why, and stays there. Once true it stays true for the run.
bool page_given_up();

}  // namespace zirorez::status
