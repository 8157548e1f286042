// The status display's process-wide state. Private to status/ and to the
// tests' resets (testing.cpp, which the program does not link).
#pragma once

#include <atomic>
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
};
KeptFailure& kept_failure();

// Written once by the supervisor thread, read on the event-loop thread by
// every navigation decision. The text is published whole through one
// pointer, so readers never wait and never see a part of it; once set it is
// never freed, so a view of it stays valid for the rest of the process.
std::atomic<const std::string*>& recorded_origin();

// The one record that the backend has ended by itself: set once, by the
// supervisor when it reaps the backend; read by the supervisor's slot, the
// navigation hook and the start page's status display.
std::atomic<bool>& backend_ended();

// Set once, when the main window starts its first navigation to the
// backend; read by the navigation policy.
std::atomic<bool>& handed_over();

}  // namespace zirorez::status::state
