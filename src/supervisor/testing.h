// For the tests' own isolation only; the program never calls this.
#pragma once

namespace zirorez::supervisor::testing {

// Forgets the recorded backend origin, the backend's end and the hand-over
// (see status::testing), the mark that `stop_backend` has run and that the
// main window has been made, and a held hand-over; stops a backend still in
// the slot.
void reset_process_state();

}  // namespace zirorez::supervisor::testing
