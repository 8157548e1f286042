#include "desktop/desktop.h"
#include "shell/shell.h"
#include "supervisor/supervisor.h"

namespace zirorez::shell {

// Only the exit event stops the backend: a closed window or an exit request
// that is prevented leaves it running.
void on_run_event(const desktop::AppHandle&, desktop::RunEvent event) {
  if (event == desktop::RunEvent::exit) supervisor::stop_backend();
}

}  // namespace zirorez::shell
