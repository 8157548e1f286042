// For the tests' own isolation only; the program never calls these.
#pragma once

namespace zirorez::supervisor::testing {

// Forgets the recorded backend origin (the old text is kept alive, since a
// reader may still hold it) and the mark that `stop_backend` has run, and
// stops a backend still in the slot.
void reset_process_state();

// Forgets the recorded backend origin only.
void forget_backend_origin();

}  // namespace zirorez::supervisor::testing
