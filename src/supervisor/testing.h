// For the tests only; the program never calls these.
#pragma once

#include <optional>

#include "url/url.h"

namespace zirorez::supervisor::testing {

// Forgets the recorded backend origin, the backend's end and the hand-over
// (see status::testing), the mark that `stop_backend` has run and that the
// main window has been made, a held hand-over and whether the backend's end
// was told; stops a backend still in the slot.
void reset_process_state();

// The backend's page that waits for the main window to be made: the
// latest ready line's, once the supervisor has acted on it.
std::optional<url::Url> held_backend_page();

// Whether the supervisor has acted on the backend's end after its ready
// line (the main window, once made, stays on the start page, which says
// so). The end and the ready line are read on two threads, in either order.
bool backend_end_told();

}  // namespace zirorez::supervisor::testing
