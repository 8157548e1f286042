// Between the hand-off and the files from later launches. Private to
// bridge/.
#pragma once

namespace zirorez::bridge {

// Moves the files of later launches collected so far, not yet due, to the
// end of pending_files, so that the first load of the backend's page takes
// them too. Event-loop thread.
void queue_collected_files();

}  // namespace zirorez::bridge
