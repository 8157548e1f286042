// What the shell knows of its backend: the origin the main window has been
// handed over to, and whether the backend process has ended by itself. The
// supervisor writes both; the navigation policy, the hand-off and the start
// page's replay read them. Any thread; nothing here blocks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zirorez::status {

// The recorded backend origin ("http://127.0.0.1:8765"), absent until the
// first accepted ready line. The view stays valid for the rest of the
// process.
std::optional<std::string_view> backend_origin();
// Records `origin` unless one is recorded already. Returns whether it did.
bool record_backend_origin(std::string origin);

// Whether the backend process has ended by itself (it crashed, was killed
// or quit) and has been reaped; false before, and when the shell stopped it
// at exit. Once true it stays true.
bool backend_ended();
// Records that the backend process has ended.
void record_backend_ended();

}  // namespace zirorez::status
