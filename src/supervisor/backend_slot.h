// The backend slot: the one running backend, kept so that the exit event
// can stop it. Private to the supervisor.
#pragma once

#include <chrono>
#include <condition_variable>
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
  // Between `begin_launch` and the launch's end: a backend may be starting
  // that the slot does not hold yet.
  bool launching = false;
  std::condition_variable launch_ended;
};
BackendSlot& backend_slot();

// How long `stop_backend` waits for a launch in flight to come to its end,
// so that what it started can be stopped too. A launch is normally over in
// milliseconds; the bound only keeps a launch that hangs in the system from
// holding up the exit for ever.
inline constexpr std::chrono::seconds launch_wait{5};

// Marks a launch as in flight, unless `stop_backend` has run: then nothing
// may be launched any more, and it returns false. Every true answer must be
// followed by `store_backend` or `end_launch`.
bool begin_launch();

// Ends a launch that started nothing.
void end_launch();

// Stores the freshly launched backend in the slot and ends the launch. Once
// `stop_backend` has begun, nothing is stored any more: the backend is
// terminated and waited for at once instead, before the exit can go on, so
// no backend outlives an exit that came first. Returns whether it was
// stored.
bool store_backend(BackendRecord record);

}  // namespace zirorez::supervisor
