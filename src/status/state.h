// The status display's process-wide state. Private to status/ and to the
// tests' resets (testing.cpp, which the program does not link).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace zirorez::status::state {

// The latest failure text, shown again when the start page finishes
// loading: a failure that comes before the page's elements exist would
// otherwise never be seen.
struct KeptFailure {
  std::mutex mutex;
  std::optional<std::string> text;
  // Said under "zirorez has stopped." rather than "zirorez could not
  // start.": the backend's page was shown, and has been given up.
  bool stopped = false;
};
KeptFailure& kept_failure();

// Written once per backend run by the supervisor thread, read on the
// event-loop thread by every navigation decision. The text is published
// whole through one pointer, so readers never wait and never see a part of
// it; it is never freed (a new run's origin takes its place, the old one is
// kept in `forgotten_origins`), so a view of it stays valid for the rest of
// the process.
std::atomic<const std::string*>& recorded_origin();
// Forgets the recorded origin, keeping its text alive and reachable.
void forget_origin();

// The number of the backend run: 1 for the first backend, one more for
// each start again.
std::atomic<std::uint64_t>& backend_run();

// Set when the backend's page has been given up in this run.
std::atomic<bool>& page_given_up();

// The one record that the backend has ended by itself: set once, by the
// supervisor when it reaps the backend; read by the supervisor's slot, the
// navigation hook and the start page's status display.
std::atomic<bool>& backend_ended();

// Set once, when the main window starts its first navigation to the
// backend; read by the navigation policy.
std::atomic<bool>& handed_over();

}  // namespace zirorez::status::state
