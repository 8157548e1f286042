#include "bridge/bridge.h"
#include "desktop/desktop.h"
#include "shell/shell.h"
#include "supervisor/supervisor.h"

namespace zirorez::shell {

// Only the exit event stops the backend: a closed window or an exit request
// that is prevented leaves it running. From the exit request on, a later
// launch is told that its files cannot be taken, so that it runs on its own.
void on_run_event(const desktop::AppHandle&, desktop::RunEvent event) {
  if (event == desktop::RunEvent::exit_requested || event == desktop::RunEvent::exit) {
    bridge::record_closing();
  }
  if (event == desktop::RunEvent::exit) supervisor::stop_backend();
}

}  // namespace zirorez::shell
