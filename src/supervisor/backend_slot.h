// The backend slot: the one running backend, kept so that the exit event
// can stop it. Private to the supervisor.
#pragma once

#include <mutex>
#include <optional>

#include "process/process.h"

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
};
BackendSlot& backend_slot();

// Stores the freshly launched backend in the slot. Once `stop_backend` has
// run, nothing is stored any more: the backend is terminated and waited for
// at once instead, so no backend outlives an exit that came first. Returns
// whether it was stored.
bool store_backend(BackendRecord record);

}  // namespace zirorez::supervisor
